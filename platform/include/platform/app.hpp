#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/assets.hpp"
#include "platform/bridge.hpp"
#include "platform/page_menu.hpp"
#include "platform/shortcut.hpp"
#include "platform/types.hpp"
#include "platform/updater.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"
#include "support/write_lease.hpp"

namespace platform {

class App;

// Runs on the main thread of the first instance, once per later launch.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string working_directory)>;
using PageLoadHandler =
    std::function<void(const std::shared_ptr<Webview>& webview, const PageLoadEvent& event)>;
// Runs once while the app is built, after its configured windows exist; an error fails the build.
using SetupHandler = std::function<Result<void>(App& app)>;

struct AppOptions {
  // Names the per-user single-instance socket, e.g. "dev.velkor.tarvo".
  std::string identifier;
  // Windows created while the app is built, in order.
  std::vector<WindowConfig> windows;
  // The icon of every window that names none of its own.
  std::shared_ptr<const WindowIcon> default_window_icon;
  // Pages under the app's origin, and the policy their HTML is sent with.
  std::shared_ptr<const AssetSource> assets;
  std::string content_security_policy;
  // Their scripts run in every page before the page's own, after the bridge script.
  std::vector<Plugin> plugins;
  // Set: only one instance runs; a later launch hands its arguments over and exits with code 0, once
  // this instance took them on its main thread, where the handler then runs.
  SecondInstanceHandler on_second_instance;
  // Set: the writes to the app's data folder, which go with the instance: the lease is closed first
  // wherever the instance is let go, so that no write still under way lands once the next one owns it.
  support::files::WriteLease* data_folder_lease = nullptr;
  // Set: the global-shortcut service is available and reports presses here.
  ShortcutHandler on_shortcut;
  // Set: the updater service is available with these settings.
  std::optional<UpdaterSettings> updater;
  PageLoadHandler on_page_load;
  CommandAuthorizer authorize_command;  // empty: every command reaches the handler
  CommandHandler on_command;            // empty: every command is "not found"
  SetupHandler setup;
  std::size_t max_message_bytes = kDefaultMaxMessageBytes;
};

// The running application. Every member may be called from any thread.
class App {
 public:
  virtual ~App() = default;

  // Queues work for the main thread; fails once the event loop has ended.
  virtual Result<void> run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  // Any webview by label: a window's own or a child.
  virtual std::shared_ptr<Webview> webview(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  // Fails when the label is taken.
  virtual Result<std::shared_ptr<Window>> create_window(WindowConfig config) = 0;

  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;

  // Present only when AppOptions::on_shortcut was set.
  virtual GlobalShortcuts* global_shortcuts() = 0;
  // Present only when AppOptions::updater was set.
  virtual UpdaterService* updater() = 0;

  // Ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  // Whether the end was asked for (exit, or a restart under way): nothing new starts from then on.
  virtual bool exiting() const = 0;
  // Starts a new process of the program with the same arguments and ends this one with code 0; fails,
  // and this one keeps running, when the new process cannot be started.
  virtual Result<void> restart() = 0;
  // Starts `program` with `args` (an argument vector, never a shell); once it runs, lets go of the
  // instance whole (the hot keys, the single-instance socket and its lock) for it, and the caller quits.
  // When the program cannot start nothing was let go, and this one keeps running.
  virtual Result<void> start_replacement(std::string program, std::vector<std::string> args) = 0;
  // Runs the event loop on the calling (main) thread until exit; returns the exit code.
  virtual int run() = 0;
};

// Builds applications on one kind of framework (the desktop one, or a test double).
class Backend {
 public:
  virtual ~Backend() = default;
  // Performs the single-instance hand-over (a second launch ends here with code 0), creates the
  // configured windows and runs the setup handler.
  virtual Result<std::shared_ptr<App>> build(AppOptions options) = 0;
};

// The GTK/WebKitGTK backend; `args` are the program's arguments (for hand-over and restart).
std::unique_ptr<Backend> make_desktop_backend(std::vector<std::string> args);

}  // namespace platform
