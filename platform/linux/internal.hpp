#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_queue.hpp"
#include "platform/app.hpp"

namespace platform::linux_backend {

class LinuxWindow;
class LinuxWebview;
class SingleInstanceService;
class KeybinderShortcuts;

// State shared by the app and every handle. GTK objects are touched on the main thread only.
struct Shared {
  AppOptions options;
  std::vector<std::string> args;
  std::shared_ptr<MainQueue> queue;
  WebKitWebContext* context = nullptr;

  mutable std::mutex registry_mutex;
  std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<LinuxWebview>, std::less<>> webviews;
  std::vector<std::string> window_order;

  // The X server time of the last hot-key press: bringing a window forward with it is a request the
  // window manager's focus-stealing prevention honours.
  std::atomic<std::uint32_t> user_time{0};

  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  bool loop_running = false;  // main thread only

  std::unique_ptr<SingleInstanceService> single_instance;
  std::unique_ptr<KeybinderShortcuts> shortcuts;
  std::unique_ptr<UpdaterService> updater;
  std::weak_ptr<App> app;
};

Result<std::shared_ptr<LinuxWindow>> create_window_on_main(const std::shared_ptr<Shared>& shared,
                                                           WindowConfig config);
Result<std::shared_ptr<LinuxWebview>> create_webview_on_main(const std::shared_ptr<Shared>& shared,
                                                             const std::shared_ptr<LinuxWindow>& window,
                                                             std::string label, WebviewOptions options,
                                                             bool child);

// Monitors in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);
std::optional<Monitor> primary_monitor_on_main();

class LinuxWebview final : public Webview, public std::enable_shared_from_this<LinuxWebview> {
 public:
  LinuxWebview(std::shared_ptr<Shared> shared, std::weak_ptr<LinuxWindow> window, std::string label,
               WebviewOptions options, std::string token, bool child);

  const std::string& label() const override { return label_; }
  std::string window_label() const override;
  std::shared_ptr<Window> window() const override;
  std::string url() const override;
  Result<void> evaluate_script(std::string script) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> close() override;
  Result<void> set_position(LogicalPosition position) override;
  Result<void> set_size(LogicalSize size) override;

  // Main thread.
  void attach(WebKitWebView* view) { view_ = view; }
  WebKitWebView* view() const { return view_; }
  void detach();
  const WebviewOptions& options() const { return options_; }
  const std::string& token() const { return token_; }
  bool child() const { return child_; }
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  Result<void> on_main(std::function<Result<void>(WebKitWebView*)> action);

  std::shared_ptr<Shared> shared_;
  std::weak_ptr<LinuxWindow> window_;
  std::string label_;
  WebviewOptions options_;
  std::string token_;
  bool child_;
  WebKitWebView* view_ = nullptr;  // main thread only; null once gone
  std::atomic<bool> gone_{false};
  mutable std::mutex url_mutex_;
  std::string url_;

  friend void note_url(LinuxWebview& webview, std::string url);
};

void note_url(LinuxWebview& webview, std::string url);

class LinuxWindow final : public Window, public std::enable_shared_from_this<LinuxWindow> {
 public:
  LinuxWindow(std::shared_ptr<Shared> shared, std::string label);

  const std::string& label() const override { return label_; }
  std::shared_ptr<Webview> webview() const override;
  std::vector<std::shared_ptr<Webview>> webviews() const override;
  Result<std::shared_ptr<Webview>> add_child_webview(WebviewConfig config, LogicalPosition position) override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> close() override;
  Result<void> destroy() override;
  Result<bool> is_visible() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<void> set_position(PhysicalPosition position) override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<std::optional<Monitor>> current_monitor() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  void on_event(WindowEventHandler handler) override;
  Result<void> open_chooser(ChooserRequest request, ChooserHandler on_answer) override;

  // Main thread.
  void attach(GtkWindow* window, GtkOverlay* overlay) {
    window_ = window;
    overlay_ = overlay;
  }
  GtkWindow* gtk_window() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  void add_webview(std::shared_ptr<LinuxWebview> webview);
  void remove_webview(const LinuxWebview& webview);
  // Runs the handlers; returns whether a close request was prevented.
  bool dispatch(WindowEventKind kind);
  void gone();
  // Physical geometry last seen, to tell moves from resizes.
  PhysicalRect last_frame;
  int last_scale = 1;

 private:
  template <class T>
  Result<T> on_main(std::function<Result<T>(GtkWindow*)> action) const;

  std::shared_ptr<Shared> shared_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // main thread only; null once gone
  GtkOverlay* overlay_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<LinuxWebview>> webviews_;
  std::vector<std::shared_ptr<WindowEventHandler>> handlers_;
};

}  // namespace platform::linux_backend
