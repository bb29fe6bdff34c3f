#include <cstring>
#include <string>
#include <utility>

#include "internal.hpp"
#include "platform/bridge.hpp"
#include "support/crypto.hpp"
#include "support/start_trace.hpp"

namespace platform::linux_backend {
namespace {

constexpr const char* kMessageHandler = "velkorIpc";

std::string new_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  auto bytes = support::crypto::random_bytes(16);
  std::string token;
  if (bytes) {
    for (auto byte : *bytes) {
      token += kHex[byte >> 4];
      token += kHex[byte & 15];
    }
  }
  return token;
}

// Answers one page message. The reply object belongs to the main thread; every answer is carried
// there.
class LinuxResponder final : public Responder {
 public:
  LinuxResponder(std::shared_ptr<MainQueue> queue, WebKitScriptMessageReply* reply, JSCContext* context)
      : queue_(std::move(queue)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~LinuxResponder() override {
    if (!answered_.exchange(true)) {
      release(nullptr);
    }
  }

  void resolve(support::json::Value value) override { answer(true, value); }
  void reject(support::json::Value error) override { answer(false, error); }
  void resolve_json_text(std::string text) override {
    if (answered_.exchange(true)) {
      return;
    }
    release(std::make_shared<std::string>(bridge_reply_with_text(std::move(text))));
  }

 private:
  void answer(bool ok, const support::json::Value& value) {
    if (answered_.exchange(true)) {
      return;
    }
    release(std::make_shared<std::string>(bridge_reply(ok, value)));
  }

  void release(std::shared_ptr<std::string> text) {
    auto* reply = reply_;
    auto* context = context_;
    auto unref = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Once the loop has ended there is no page to answer, but the references are still ours.
    queue_->post(
        [reply, context, text, unref] {
          if (text) {
            JSCValue* value = jsc_value_new_string(context, text->c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
          }
          unref();
        },
        unref);
  }

  std::shared_ptr<MainQueue> queue_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

using WeakWebview = std::weak_ptr<LinuxWebview>;

void free_weak(gpointer data, GClosure*) {
  delete static_cast<WeakWebview*>(data);
}

std::shared_ptr<LinuxWebview> lock(gpointer data) {
  return static_cast<WeakWebview*>(data)->lock();
}

void reject_now(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& text) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value),
                                          bridge_reply(false, support::json::Value(text)).c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto webview = lock(data);
  if (!webview || !webview->view()) {
    return FALSE;
  }
  if (!jsc_value_is_string(value)) {
    reject_now(reply, value, "malformed IPC message: not a string");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  const std::string text(raw);
  g_free(raw);

  auto shared = webview->shared();
  auto message = parse_bridge_message(text, shared->options.max_message_bytes);
  if (!message) {
    reject_now(reply, value, message.error().message);
    return TRUE;
  }
  // A message without this view's token did not come from the bridge script of its top frame.
  if (message->token != webview->token()) {
    reject_now(reply, value, "IPC message from an unknown script");
    return TRUE;
  }

  if (support::start_trace::enabled()) {
    support::start_trace::mark("command-" + message->command);
  }
  Invoke invoke;
  invoke.command = std::move(message->command);
  invoke.body = std::move(message->body);
  invoke.caller.window_label = webview->window_label();
  invoke.caller.webview_label = webview->label();
  const gchar* uri = webkit_web_view_get_uri(webview->view());
  invoke.caller.url = uri ? uri : "";
  invoke.webview = webview;
  invoke.responder = std::make_shared<LinuxResponder>(shared->queue, reply, jsc_value_get_context(value));

  auto responder = invoke.responder;
  const std::string command = invoke.command;
  if (shared->options.authorize_command && !shared->options.authorize_command(invoke)) {
    responder->reject(support::json::Value(command_not_allowed_text(command)));
    return TRUE;
  }
  if (!shared->options.on_command || !shared->options.on_command(std::move(invoke))) {
    responder->reject(support::json::Value(command_not_found_text(command)));
  }
  return TRUE;
}

std::string request_uri(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto webview = lock(data);
  if (!webview) {
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    const auto uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    webkit_policy_decision_ignore(decision);
    if (webview->options().on_new_window) {
      webview->options().on_new_window(uri);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && webview->options().on_navigation) {
    const auto uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (!webview->options().on_navigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Scripts that open a window arrive here rather than as a new-window decision; no window is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto webview = lock(data);
  if (webview && webview->options().on_new_window) {
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    webview->options().on_new_window(uri ? uri : "");
  }
  return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  static constexpr std::string_view kLoadMilestones[] = {"load-started", "load-redirected", "load-committed",
                                                         "load-finished"};
  support::start_trace::mark(kLoadMilestones[event]);
  auto webview = lock(data);
  if (!webview || (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)) {
    return;
  }
  auto shared = webview->shared();
  const gchar* uri = webkit_web_view_get_uri(view);
  note_url(*webview, uri ? uri : "");
  if (shared->options.on_page_load) {
    PageLoadEvent page_event;
    page_event.phase = event == WEBKIT_LOAD_STARTED ? PageLoadPhase::started : PageLoadPhase::finished;
    page_event.url = uri ? uri : "";
    shared->options.on_page_load(webview, page_event);
  }
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  if (auto webview = lock(data)) {
    const gchar* uri = webkit_web_view_get_uri(view);
    note_url(*webview, uri ? uri : "");
  }
}

template <class Callback>
void connect(gpointer instance, const char* signal, Callback callback,
             const std::shared_ptr<LinuxWebview>& webview) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WeakWebview(webview), free_weak,
                        GConnectFlags{});
}

}  // namespace

LinuxWebview::LinuxWebview(std::shared_ptr<Shared> shared, std::weak_ptr<LinuxWindow> window,
                           std::string label, WebviewOptions options, std::string token, bool child)
    : shared_(std::move(shared)),
      window_(std::move(window)),
      label_(std::move(label)),
      options_(std::move(options)),
      token_(std::move(token)),
      child_(child) {}

std::string LinuxWebview::window_label() const {
  auto window = window_.lock();
  return window ? window->label() : std::string();
}

std::shared_ptr<Window> LinuxWebview::window() const {
  return window_.lock();
}

std::string LinuxWebview::url() const {
  std::lock_guard lock(url_mutex_);
  return url_;
}

void note_url(LinuxWebview& webview, std::string url) {
  std::lock_guard lock(webview.url_mutex_);
  webview.url_ = std::move(url);
}

void LinuxWebview::detach() {
  view_ = nullptr;
  gone_ = true;
  note_url(*this, "");
}

Result<void> LinuxWebview::on_main(std::function<Result<void>(WebKitWebView*)> action) {
  auto self = shared_from_this();
  return shared_->queue->call<void>([self, action = std::move(action)]() -> Result<void> {
    if (!self->view_) {
      return fail("webview " + self->label_ + " is gone");
    }
    return action(self->view_);
  });
}

Result<void> LinuxWebview::evaluate_script(std::string script) {
  auto self = shared_from_this();
  auto run = [self, script = std::move(script)] {
    if (self->view_) {
      webkit_web_view_evaluate_javascript(self->view_, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  };
  if (shared_->queue->on_main()) {
    if (!view_) {
      return fail("webview " + label_ + " is gone");
    }
    run();
    return {};
  }
  if (gone_) {
    return fail("webview " + label_ + " is gone");
  }
  if (!shared_->queue->post(std::move(run))) {
    return fail("the event loop has ended");
  }
  return {};
}

Result<void> LinuxWebview::show() {
  return on_main([](WebKitWebView* view) -> Result<void> {
    gtk_widget_show(GTK_WIDGET(view));
    return {};
  });
}

Result<void> LinuxWebview::hide() {
  return on_main([](WebKitWebView* view) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(view));
    return {};
  });
}

Result<void> LinuxWebview::focus() {
  return on_main([](WebKitWebView* view) -> Result<void> {
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
  });
}

Result<void> LinuxWebview::close() {
  auto self = shared_from_this();
  return on_main([self](WebKitWebView* view) -> Result<void> {
    // The destroy handler takes the view out of its window and the registry.
    gtk_widget_destroy(GTK_WIDGET(view));
    return {};
  });
}

Result<void> LinuxWebview::set_position(LogicalPosition position) {
  if (!child_) {
    return fail("a window's own webview follows its window");
  }
  return on_main([position](WebKitWebView* view) -> Result<void> {
    gtk_widget_set_margin_start(GTK_WIDGET(view), static_cast<gint>(position.x));
    gtk_widget_set_margin_top(GTK_WIDGET(view), static_cast<gint>(position.y));
    return {};
  });
}

Result<void> LinuxWebview::set_size(LogicalSize size) {
  if (!child_) {
    return fail("a window's own webview follows its window");
  }
  return on_main([size](WebKitWebView* view) -> Result<void> {
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<gint>(size.width),
                                static_cast<gint>(size.height));
    return {};
  });
}

Result<std::shared_ptr<LinuxWebview>> create_webview_on_main(const std::shared_ptr<Shared>& shared,
                                                             const std::shared_ptr<LinuxWindow>& window,
                                                             std::string label, WebviewOptions options,
                                                             bool child) {
  {
    std::lock_guard lock(shared->registry_mutex);
    if (shared->webviews.contains(label)) {
      return fail("a webview labelled " + label + " already exists");
    }
  }
  auto webview = std::make_shared<LinuxWebview>(shared, window, label, options, new_token(), child);
  if (webview->token().empty()) {
    return fail("no random source for the webview's bridge");
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> scripts{bridge_script(webview->token())};
  for (const auto& plugin : shared->options.plugins) {
    scripts.insert(scripts.end(), plugin.initialization_scripts.begin(), plugin.initialization_scripts.end());
  }
  scripts.insert(scripts.end(), options.initialization_scripts.begin(), options.initialization_scripts.end());
  for (const auto& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
  connect(content, "script-message-with-reply-received::velkorIpc", on_message, webview);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  // Scripted window.open requests must reach the new-window handler, which refuses every one.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The pages are small chrome (at most 800x620): painted on the CPU they show at once, where the
  // GPU path first sets up GL in the web process and compiles its shaders (on a software renderer
  // that alone held the first paint back by most of a second).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared->context,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (options.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  webview->attach(view);

  if (support::start_trace::enabled()) {
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                             support::start_trace::mark("webview-drawn");
                             return FALSE;
                           }),
                           nullptr);
  }
  connect(view, "decide-policy", on_decide_policy, webview);
  connect(view, "create", on_create, webview);
  connect(view, "load-changed", on_load_changed, webview);
  connect(view, "notify::uri", on_uri_changed, webview);
  g_signal_connect_data(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto gone = lock(data);
                          if (!gone) {
                            return;
                          }
                          gone->detach();
                          auto shared_state = gone->shared();
                          {
                            std::lock_guard lock(shared_state->registry_mutex);
                            auto found = shared_state->webviews.find(gone->label());
                            if (found != shared_state->webviews.end() && found->second == gone) {
                              shared_state->webviews.erase(found);
                            }
                          }
                          if (auto owner = std::static_pointer_cast<LinuxWindow>(gone->window())) {
                            owner->remove_webview(*gone);
                          }
                        }),
                        new WeakWebview(webview), free_weak, GConnectFlags{});

  {
    std::lock_guard lock(shared->registry_mutex);
    shared->webviews.emplace(label, webview);
  }
  window->add_webview(webview);
  webkit_web_view_load_uri(view, app_url(options.url).c_str());
  return webview;
}

}  // namespace platform::linux_backend
