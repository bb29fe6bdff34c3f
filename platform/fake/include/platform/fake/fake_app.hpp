#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace platform::fake {

// What the fake recorded, in one journal per kind. Labels are webview labels for evaluations and
// navigations, window labels for geometry and window actions.
struct Evaluation {
  std::string webview;
  std::string script;
};

enum class GeometryKind { position, size, webview_position, webview_size };
struct GeometryChange {
  std::string label;
  GeometryKind kind;
  double a = 0;  // x or width
  double b = 0;  // y or height
};

struct Navigation {
  std::string webview;
  std::string url;
  bool allowed = false;
  bool new_window = false;
};

// show, hide, focus, close_requested, destroy, always_on_top, not_always_on_top, created,
// webview_created, webview_show, webview_hide, webview_focus, webview_close.
struct WindowAction {
  std::string label;
  std::string action;
};

// The answer a page call got, if any yet.
struct Reply {
  bool answered = false;
  bool ok = false;
  support::json::Value value;
  // The reply's JSON text as the responder was handed it, when it was resolved from text.
  std::optional<std::string> text;
};

class FakeApp;

// How long a wait on the fake app lasts by default on an idle machine: as long as a test waits for
// anything; a busy machine stretches it as it stretches the tests' own waits.
inline constexpr std::chrono::milliseconds kFakeAppPatience{30'000};

// A pending page call made through FakeApp::invoke.
class PendingCall {
 public:
  // Whether an answer arrived; never blocks.
  std::optional<Reply> reply() const;
  // Runs main-thread work on the calling thread while waiting for the answer, for up to `limit`.
  std::optional<Reply> wait(FakeApp& app, std::chrono::milliseconds limit = kFakeAppPatience) const;

  struct State {
    mutable std::mutex mutex;
    Reply reply;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

class FakeWindow;
class FakeWebview;

// A headless, deterministic application. run_on_main queues work that the test runs on its own
// thread with run_pending(); nothing happens behind the test's back.
class FakeApp final : public App, public std::enable_shared_from_this<FakeApp> {
 public:
  explicit FakeApp(AppOptions options);
  ~FakeApp() override;

  // App
  Result<void> run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::shared_ptr<Webview> webview(std::string_view label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> monitors() const override;
  GlobalShortcuts* global_shortcuts() override;
  UpdaterService* updater() override;
  void exit(int code) override;
  bool exiting() const override;
  Result<void> restart() override;
  // Starts the program for real (so a test sees it run) and records it, or fails as scripted.
  Result<void> start_replacement(std::string program, std::vector<std::string> args) override;
  int run() override;

  // Runs queued main-thread work (including work queued while running) on the calling thread, which
  // becomes the main thread; returns how many items ran.
  std::size_t run_pending();
  // Runs main-thread work as it arrives until `done` holds or `limit` passes; returns `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kFakeAppPatience);

  // Page and user actions.
  // A page call from the webview `webview_label`, with the caller taken from that view.
  PendingCall invoke(std::string_view webview_label, std::string command, InvokeBody body);
  // As above with a caller address other than the view's own (a page of another origin).
  PendingCall invoke_as(std::string_view webview_label, std::string command, InvokeBody body,
                        std::string url);
  // A navigation of the view: asks its handler; when allowed the view's address changes and the
  // page-load events follow. Returns whether it was allowed. Creating a view loads nothing by
  // itself: tests send its first page-load events with page_load().
  bool navigate(std::string_view webview_label, std::string url);
  // A request for a new window from the page; always refused.
  void request_new_window(std::string_view webview_label, std::string url);
  // Sends the page-load event of `phase` for the view's current address.
  void page_load(std::string_view webview_label, PageLoadPhase phase);
  // Delivers a window event; returns whether a handler prevented a close request. An unprevented
  // close request destroys the window.
  bool window_event(std::string_view window_label, WindowEventKind kind);
  void second_instance(std::vector<std::string> args, std::string working_directory = "/");
  // Reports a press (or release) of a registered hot key; false when it is not registered.
  bool press_shortcut(const HotKey& hot_key, ShortcutState state = ShortcutState::pressed);

  // The chooser open on a window, and the user's answer to it (false when none is open).
  std::optional<ChooserRequest> chooser(std::string_view window_label) const;
  bool answer_chooser(std::string_view window_label, ChooserAnswer answer);

  // Scripted answers.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  void fail_monitor_queries(std::optional<std::string> error);
  void fail_window_creation(std::optional<std::string> error);
  // Hot keys "taken by another program": registering them fails.
  void set_taken_hot_keys(std::vector<HotKey> taken);

  // Journals.
  std::vector<Evaluation> evaluations() const;
  std::vector<Evaluation> evaluations_in(std::string_view webview_label) const;
  std::vector<GeometryChange> geometry() const;
  std::vector<Navigation> navigations() const;
  std::vector<WindowAction> actions() const;
  std::vector<HotKey> registered_hot_keys() const;
  std::optional<int> exit_code() const;
  int restarts() const;
  // Every program start_replacement was asked for, the program first.
  std::vector<std::vector<std::string>> replacements() const;
  void fail_replacements(std::optional<std::string> error);
  // The icon the window was given (its own or the app's default); none for no such window.
  std::shared_ptr<const WindowIcon> window_icon(std::string_view label) const;
  // The services the app was built with, in the order the desktop backend sets them up:
  // "single-instance", "plugin:<name>" for each plugin, "global-shortcut", "updater".
  const std::vector<std::string>& services() const { return services_; }
  const AppOptions& options() const { return options_; }

  // Internal to the fake.
  struct Shared;
  std::shared_ptr<Shared> shared() const { return shared_; }

 private:
  AppOptions options_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<UpdaterService> updater_;
  std::vector<std::string> services_;
};

// Builds FakeApps: creates the configured windows and runs setup like the desktop backend.
class FakeBackend final : public Backend {
 public:
  Result<std::shared_ptr<App>> build(AppOptions options) override;
  // The app most recently built.
  std::shared_ptr<FakeApp> app() const { return app_; }

 private:
  std::shared_ptr<FakeApp> app_;
};

}  // namespace platform::fake
