#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "support/start_trace.hpp"

namespace platform::linux_backend {
namespace {

using WeakWindow = std::weak_ptr<LinuxWindow>;

void free_weak(gpointer data, GClosure*) {
  delete static_cast<WeakWindow*>(data);
}

std::shared_ptr<LinuxWindow> lock(gpointer data) {
  return static_cast<WeakWindow*>(data)->lock();
}

PhysicalRect scaled(const GdkRectangle& rect, int scale) {
  return PhysicalRect{rect.x * scale, rect.y * scale,
                      static_cast<std::uint32_t>(std::max(rect.width, 0) * scale),
                      static_cast<std::uint32_t>(std::max(rect.height, 0) * scale)};
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto window = lock(data);
  return window && window->dispatch(WindowEventKind::close_requested) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  if (auto window = lock(data)) {
    window->gone();
  }
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  if (auto window = lock(data)) {
    window->dispatch(event->in ? WindowEventKind::focused : WindowEventKind::unfocused);
  }
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto window = lock(data);
  if (!window) {
    return FALSE;
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  const PhysicalRect frame = scaled(GdkRectangle{event->x, event->y, event->width, event->height}, scale);
  const PhysicalRect last = window->last_frame;
  window->last_frame = frame;
  if (frame.x != last.x || frame.y != last.y) {
    window->dispatch(WindowEventKind::moved);
  }
  if (frame.width != last.width || frame.height != last.height) {
    window->dispatch(WindowEventKind::resized);
  }
  return FALSE;
}

void on_scale(GtkWidget* widget, GParamSpec*, gpointer data) {
  auto window = lock(data);
  if (window && gtk_widget_get_scale_factor(widget) != window->last_scale) {
    window->last_scale = gtk_widget_get_scale_factor(widget);
    window->dispatch(WindowEventKind::scale_changed);
  }
}

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback,
             const std::shared_ptr<LinuxWindow>& window) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WeakWindow(window), free_weak,
                        GConnectFlags{});
}

// Size the content, not only the window: a window that is not resizable takes its content's size.
void apply_size(GtkWindow* window, GtkOverlay* overlay, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  gtk_widget_set_size_request(GTK_WIDGET(overlay), width, height);
  gtk_window_resize(window, width, height);
}

}  // namespace

Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.bounds = scaled(geometry, scale);
  out.work_area = scaled(work_area, scale);
  out.scale_factor = scale;
  return out;
}

std::optional<Monitor> primary_monitor_on_main() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    return std::nullopt;
  }
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) {
    return std::nullopt;
  }
  return describe_monitor(monitor);
}

LinuxWindow::LinuxWindow(std::shared_ptr<Shared> shared, std::string label)
    : shared_(std::move(shared)), label_(std::move(label)) {}

template <class T>
Result<T> LinuxWindow::on_main(std::function<Result<T>(GtkWindow*)> action) const {
  auto self = std::const_pointer_cast<LinuxWindow>(shared_from_this());
  return shared_->queue->call<T>([self, action = std::move(action)]() -> Result<T> {
    if (!self->window_) {
      return fail("window " + self->label_ + " is gone");
    }
    return action(self->window_);
  });
}

std::shared_ptr<Webview> LinuxWindow::webview() const {
  std::lock_guard lock(mutex_);
  for (const auto& webview : webviews_) {
    if (!webview->child()) {
      return webview;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<Webview>> LinuxWindow::webviews() const {
  std::lock_guard lock(mutex_);
  return {webviews_.begin(), webviews_.end()};
}

void LinuxWindow::add_webview(std::shared_ptr<LinuxWebview> webview) {
  std::lock_guard lock(mutex_);
  webviews_.push_back(std::move(webview));
}

void LinuxWindow::remove_webview(const LinuxWebview& webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(webviews_, [&](const auto& held) { return held.get() == &webview; });
}

Result<std::shared_ptr<Webview>> LinuxWindow::add_child_webview(WebviewConfig config,
                                                                LogicalPosition position) {
  auto self = shared_from_this();
  auto shared = shared_;
  return shared_->queue->call<std::shared_ptr<Webview>>(
      [self, shared, config = std::move(config), position]() -> Result<std::shared_ptr<Webview>> {
        if (!self->window_) {
          return fail("window " + self->label_ + " is gone");
        }
        auto created = create_webview_on_main(shared, self, config.label, config.options, true);
        if (!created) {
          return std::unexpected(created.error());
        }
        GtkWidget* widget = GTK_WIDGET((*created)->view());
        // Filled from the overlay's allocation, which GTK gives at every configure of the window:
        // no size is fixed here, so none can be stale.
        gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
        gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
        gtk_widget_set_margin_start(widget, static_cast<gint>(std::lround(position.x)));
        gtk_widget_set_margin_top(widget, static_cast<gint>(std::lround(position.y)));
        gtk_overlay_add_overlay(self->overlay_, widget);
        gtk_widget_show(widget);
        return std::shared_ptr<Webview>(*created);
      });
}

Result<void> LinuxWindow::show() {
  return on_main<void>([](GtkWindow* window) -> Result<void> {
    support::start_trace::mark("window-shown");
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Result<void> LinuxWindow::hide() {
  return on_main<void>([](GtkWindow* window) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  });
}

Result<void> LinuxWindow::focus() {
  return on_main<void>([shared = shared_](GtkWindow* window) -> Result<void> {
    const std::uint32_t pressed = shared->user_time.load();
    gtk_window_present_with_time(window, pressed != 0 ? pressed : gtk_get_current_event_time());
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
      gdk_window_raise(gdk);
    }
    return {};
  });
}

Result<void> LinuxWindow::close() {
  return on_main<void>([](GtkWindow* window) -> Result<void> {
    gtk_window_close(window);
    return {};
  });
}

Result<void> LinuxWindow::destroy() {
  return on_main<void>([](GtkWindow* window) -> Result<void> {
    gtk_widget_destroy(GTK_WIDGET(window));
    return {};
  });
}

Result<bool> LinuxWindow::is_visible() const {
  return on_main<bool>(
      [](GtkWindow* window) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(window)); });
}

Result<PhysicalPosition> LinuxWindow::outer_position() const {
  return on_main<PhysicalPosition>([](GtkWindow* window) -> Result<PhysicalPosition> {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gint x = 0;
    gint y = 0;
    gtk_window_get_position(window, &x, &y);
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> LinuxWindow::inner_size() const {
  return on_main<PhysicalSize>([](GtkWindow* window) -> Result<PhysicalSize> {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window, &width, &height);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                        static_cast<std::uint32_t>(std::max(height, 0) * scale)};
  });
}

Result<double> LinuxWindow::scale_factor() const {
  return on_main<double>([](GtkWindow* window) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  });
}

Result<void> LinuxWindow::set_position(PhysicalPosition position) {
  return on_main<void>([position](GtkWindow* window) -> Result<void> {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    gtk_window_move(window, position.x / scale, position.y / scale);
    return {};
  });
}

Result<void> LinuxWindow::set_size(PhysicalSize size) {
  auto self = shared_from_this();
  return on_main<void>([self, size](GtkWindow* window) -> Result<void> {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    apply_size(window, self->overlay_, static_cast<int>(size.width) / scale,
               static_cast<int>(size.height) / scale);
    return {};
  });
}

Result<void> LinuxWindow::set_always_on_top(bool on_top) {
  return on_main<void>([on_top](GtkWindow* window) -> Result<void> {
    gtk_window_set_keep_above(window, on_top);
    return {};
  });
}

Result<std::optional<Monitor>> LinuxWindow::current_monitor() const {
  return on_main<std::optional<Monitor>>([](GtkWindow* window) -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    if (surface) {
      monitor = gdk_display_get_monitor_at_window(display, surface);
    } else {
      gint x = 0;
      gint y = 0;
      gtk_window_get_position(window, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (!monitor) {
      return std::optional<Monitor>();
    }
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Result<std::optional<Monitor>> LinuxWindow::primary_monitor() const {
  return on_main<std::optional<Monitor>>(
      [](GtkWindow*) -> Result<std::optional<Monitor>> { return primary_monitor_on_main(); });
}

void LinuxWindow::on_event(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::make_shared<WindowEventHandler>(std::move(handler)));
}

bool LinuxWindow::dispatch(WindowEventKind kind) {
  std::vector<std::shared_ptr<WindowEventHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  WindowEvent event(kind);
  for (const auto& handler : handlers) {
    (*handler)(event);
  }
  return event.close_prevented();
}

void LinuxWindow::gone() {
  if (!window_) {
    return;
  }
  window_ = nullptr;
  overlay_ = nullptr;
  dispatch(WindowEventKind::destroyed);
  // GTK destroys the window's views only after this handler: they leave with the window, in one step,
  // so that no thread finds the window gone and one of its views still registered or taking scripts.
  std::vector<std::shared_ptr<LinuxWebview>> views;
  {
    std::lock_guard lock(mutex_);
    views = webviews_;
  }
  for (const auto& view : views) {
    view->detach();
  }
  std::lock_guard lock(shared_->registry_mutex);
  for (const auto& view : views) {
    auto held = shared_->webviews.find(view->label());
    if (held != shared_->webviews.end() && held->second == view) {
      shared_->webviews.erase(held);
    }
  }
  auto found = shared_->windows.find(label_);
  if (found != shared_->windows.end() && found->second.get() == this) {
    shared_->windows.erase(found);
    std::erase(shared_->window_order, label_);
  }
}

namespace {

// Sets _NET_WM_ICON; an icon whose pixels do not fill its size is left out.
void set_icon(GtkWindow* window, const std::shared_ptr<const WindowIcon>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4) {
    return;
  }
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

Result<std::shared_ptr<LinuxWindow>> create_window_on_main(const std::shared_ptr<Shared>& shared,
                                                           WindowConfig config) {
  {
    std::lock_guard lock(shared->registry_mutex);
    if (shared->windows.contains(config.label)) {
      return fail("a window labelled " + config.label + " already exists");
    }
    if (shared->webviews.contains(config.label)) {
      return fail("a webview labelled " + config.label + " already exists");
    }
  }
  auto window = std::make_shared<LinuxWindow>(shared, config.label);
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk = GTK_WINDOW(widget);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(widget), overlay);
  window->attach(gtk, GTK_OVERLAY(overlay));

  gtk_window_set_title(gtk, config.title.c_str());
  set_icon(gtk, config.icon ? config.icon : shared->options.default_window_icon);
  gtk_window_set_resizable(gtk, config.resizable);
  gtk_window_set_decorated(gtk, config.decorations);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar);
  if (config.sticky) {
    gtk_window_stick(gtk);
  }
  gtk_window_set_accept_focus(gtk, config.focusable);
  gtk_window_set_focus_on_map(gtk, config.focus && config.focusable);
  if (config.transparent) {
    // Only a compositor blends an alpha visual with what lies below; without one (plain X11, Xvfb)
    // the window keeps an opaque visual and the clear page paints black, the notch's own colour.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    GdkVisual* visual = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (visual) {
      gtk_widget_set_visual(widget, visual);
    }
    gtk_widget_set_app_paintable(widget, TRUE);
    config.webview.transparent = true;
  }
  const int width = static_cast<int>(std::lround(config.width));
  const int height = static_cast<int>(std::lround(config.height));
  // A fixed-size window takes its content's size; a default size would stay as its minimum.
  if (config.resizable) {
    gtk_window_set_default_size(gtk, std::max(width, 1), std::max(height, 1));
  } else {
    gtk_widget_set_size_request(overlay, std::max(width, 1), std::max(height, 1));
  }
  if (config.x && config.y) {
    gtk_window_move(gtk, static_cast<gint>(std::lround(*config.x)),
                    static_cast<gint>(std::lround(*config.y)));
  } else if (config.center) {
    gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  }

  connect(widget, "delete-event", on_delete, window);
  connect(widget, "destroy", on_destroy, window);
  connect(widget, "focus-in-event", on_focus, window);
  connect(widget, "focus-out-event", on_focus, window);
  connect(widget, "configure-event", on_configure, window);
  connect(widget, "notify::scale-factor", on_scale, window);

  {
    std::lock_guard lock(shared->registry_mutex);
    shared->windows.emplace(config.label, window);
    shared->window_order.push_back(config.label);
  }
  auto webview = create_webview_on_main(shared, window, config.label, config.webview, false);
  if (!webview) {
    gtk_widget_destroy(widget);
    return std::unexpected(webview.error());
  }
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET((*webview)->view()));
  gtk_widget_show_all(overlay);
  if (config.visible) {
    gtk_widget_show(widget);
  }
  return window;
}

}  // namespace platform::linux_backend
