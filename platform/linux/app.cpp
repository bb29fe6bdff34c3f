#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal.hpp"
#include "shortcuts.hpp"
#include "single_instance_service.hpp"
#include "support/log.hpp"
#include "support/start_trace.hpp"

extern char** environ;

namespace platform::linux_backend {

void register_asset_scheme(const std::shared_ptr<Shared>& shared);

namespace {

// How long a launch waits to be taken by the running instance, or to become the instance once the
// running one lets go: the running one may be starting under load, busy for seconds, or ending.
constexpr auto kClaimPatience = std::chrono::seconds(60);

// Becomes the listening instance, or hands this launch to the running one (nullptr).
Result<std::unique_ptr<SingleInstanceService>> claim_single_instance(const std::shared_ptr<Shared>& shared) {
  InstanceMessage launch;
  launch.args = shared->args;
  std::error_code ignored;
  launch.working_directory = std::filesystem::current_path(ignored).string();
  std::weak_ptr<Shared> weak = shared;
  return SingleInstanceService::claim(
      shared->options.identifier, launch,
      [weak](InstanceMessage message) -> std::shared_ptr<HandOver> {
        auto held = weak.lock();
        // Once the quit has begun the launch is not taken: it becomes the next instance.
        if (!held || held->exit_requested.load()) {
          return nullptr;
        }
        auto handing = std::make_shared<HandOver>();
        held->queue->post(
            [weak, handing, message = std::move(message)]() mutable {
              auto state = weak.lock();
              auto app = state ? state->app.lock() : nullptr;
              if (!app || state->exit_requested.load() || !handing->take()) {
                handing->refuse();
                return;
              }
              state->options.on_second_instance(*app, std::move(message.args),
                                                std::move(message.working_directory));
            },
            [handing] { handing->refuse(); });
        return handing;
      },
      kClaimPatience);
}

// How long the hand-over waits for a write to the data folder that is being put in place: a disk that
// stalls it must not keep the next instance waiting, and the write, when it comes back, is not published.
constexpr auto kDataFolderWritesPatience = std::chrono::seconds(2);

// Closes the data folder's lease (first, before the socket and its lock go).
void close_data_folder(Shared& shared) {
  if (shared.options.data_folder_lease != nullptr &&
      !shared.options.data_folder_lease->close(kDataFolderWritesPatience)) {
    support::log::get("platform")->warn("a write to the data folder is still under way as the instance goes");
  }
}

// Main thread: the instance that ends shows nothing more, at once: its windows would stay frozen on
// screen through the exit work (nothing serves them any more), beside the window of a launch meanwhile.
void take_windows_off_screen(Shared& shared) {
  std::vector<std::shared_ptr<LinuxWindow>> windows;
  {
    std::lock_guard lock(shared.registry_mutex);
    for (const auto& [label, window] : shared.windows) {
      windows.push_back(window);
    }
  }
  for (const auto& window : windows) {
    if (auto* gtk = window->gtk_window()) {
      gtk_widget_hide(GTK_WIDGET(gtk));
    }
  }
  // The loop that would send the unmapping to the display has ended.
  if (auto* display = gdk_display_get_default()) {
    gdk_display_flush(display);
  }
}

// Main thread: lets go of what only one instance may hold, all in this one place and the lock last, so
// that the instance after this one, which starts once it holds the lock, finds the data folder's writes
// ended and the hot keys free.
void let_go_of_instance(Shared& shared) {
  take_windows_off_screen(shared);
  close_data_folder(shared);
  if (shared.shortcuts) {
    shared.shortcuts->release_all();
  }
  if (shared.single_instance) {
    shared.single_instance->release();
  }
}

class LinuxApp final : public App {
 public:
  explicit LinuxApp(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  ~LinuxApp() override {
    // The handlers of the windows belong to this app: its windows go with it.
    if (shared_->queue->on_main()) {
      for (const auto& window : windows()) {
        if (auto* gtk = std::static_pointer_cast<LinuxWindow>(window)->gtk_window()) {
          gtk_widget_destroy(GTK_WIDGET(gtk));
        }
      }
    }
    shared_->queue->close();
    if (shared_->queue->on_main()) {
      let_go_of_instance(*shared_);
    } else {
      close_data_folder(*shared_);
      if (shared_->single_instance) {
        shared_->single_instance->release();
      }
    }
  }

  Result<void> run_on_main(std::function<void()> work) override {
    if (!shared_->queue->post(std::move(work))) {
      return fail("the event loop has ended");
    }
    return {};
  }

  bool on_main_thread() const override { return shared_->queue->on_main(); }

  std::shared_ptr<Window> window(std::string_view label) const override {
    std::lock_guard lock(shared_->registry_mutex);
    auto found = shared_->windows.find(label);
    return found == shared_->windows.end() ? nullptr : found->second;
  }

  std::shared_ptr<Webview> webview(std::string_view label) const override {
    std::lock_guard lock(shared_->registry_mutex);
    auto found = shared_->webviews.find(label);
    return found == shared_->webviews.end() ? nullptr : found->second;
  }

  std::vector<std::shared_ptr<Window>> windows() const override {
    std::lock_guard lock(shared_->registry_mutex);
    std::vector<std::shared_ptr<Window>> out;
    for (const auto& label : shared_->window_order) {
      out.push_back(shared_->windows.at(label));
    }
    return out;
  }

  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override {
    auto shared = shared_;
    return shared_->queue->call<std::shared_ptr<Window>>(
        [shared, config = std::move(config)]() -> Result<std::shared_ptr<Window>> {
          auto created = create_window_on_main(shared, config);
          if (!created) {
            return std::unexpected(created.error());
          }
          return std::shared_ptr<Window>(*created);
        });
  }

  Result<std::optional<Monitor>> primary_monitor() const override {
    return shared_->queue->call<std::optional<Monitor>>(
        []() -> Result<std::optional<Monitor>> { return primary_monitor_on_main(); });
  }

  Result<std::vector<Monitor>> monitors() const override {
    return shared_->queue->call<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
      std::vector<Monitor> out;
      GdkDisplay* display = gdk_display_get_default();
      if (!display) {
        return fail("no display");
      }
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
      }
      return out;
    });
  }

  GlobalShortcuts* global_shortcuts() override { return shared_->shortcuts.get(); }
  UpdaterService* updater() override { return shared_->updater.get(); }

  bool exiting() const override { return shared_->exit_requested.load(); }

  void exit(int code) override {
    shared_->exit_code = code;
    shared_->exit_requested = true;
    auto shared = shared_;
    shared_->queue->post([shared] {
      if (shared->loop_running) {
        gtk_main_quit();
      }
    });
  }

  Result<void> restart() override {
    auto shared = shared_;
    return shared_->queue->call<void>([shared, this]() -> Result<void> {
      std::vector<char*> argv;
      static char self[] = "/proc/self/exe";
      if (shared->args.empty()) {
        argv.push_back(self);
      }
      for (auto& arg : shared->args) {
        argv.push_back(arg.data());
      }
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (const int spawned = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ);
          spawned != 0) {
        // Without a new process this one keeps running.
        const std::string message = std::string("cannot start the new process: ") + std::strerror(spawned);
        support::log::get("platform")->error("restart failed: {}", message);
        return fail(message);
      }
      // The new process exists (the spawn returns once it runs the program): it waits for the instance,
      // which goes to it whole while it is still starting up.
      let_go_of_instance(*shared);
      exit(0);
      return {};
    });
  }

  Result<void> start_replacement(std::string program, std::vector<std::string> args) override {
    auto shared = shared_;
    return shared_->queue->call<void>([shared, program = std::move(program),
                                       args = std::move(args)]() mutable -> Result<void> {
      std::vector<char*> argv{program.data()};
      for (auto& arg : args) {
        argv.push_back(arg.data());
      }
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
          spawned != 0) {
        // Nothing was let go: this instance stays whole.
        const std::string message = std::string("cannot start the new program: ") + std::strerror(spawned);
        support::log::get("platform")->error("replacement failed: {}", message);
        return fail(message);
      }
      // The new program waits for the instance as it starts (a launch it hands over meanwhile is refused
      // as this one lets go): it goes to it whole.
      let_go_of_instance(*shared);
      return {};
    });
  }

  int run() override {
    if (!shared_->exit_requested) {
      shared_->loop_running = true;
      support::start_trace::mark("event-loop");
      gtk_main();
      shared_->loop_running = false;
    }
    shared_->queue->close();
    // The quit has begun: the next launch becomes the instance, whole, while this one does its exit work.
    let_go_of_instance(*shared_);
    return shared_->exit_code;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class DesktopBackend final : public Backend {
 public:
  explicit DesktopBackend(std::vector<std::string> args) : args_(std::move(args)) {}

  Result<std::shared_ptr<App>> build(AppOptions options) override {
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    shared->args = args_;
    shared->queue = std::make_shared<MainQueue>();

    // The notch needs to place its own windows and grab keys: X11 (or XWayland) only.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      return fail("cannot open the display");
    }
    support::start_trace::mark("display");

    if (shared->options.on_second_instance) {
      auto claimed = claim_single_instance(shared);
      if (!claimed) {
        return std::unexpected(claimed.error());
      }
      if (!*claimed) {
        // Ends at once: the caller's worker threads may be running, so no static destructor runs.
        std::fflush(nullptr);
        std::_Exit(0);
      }
      shared->single_instance = std::move(*claimed);
      support::start_trace::mark("single-instance");
    }

    shared->context = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(shared->context, TRUE);
    register_asset_scheme(shared);
    support::start_trace::mark("web-context");

    if (shared->options.on_shortcut) {
      shared->shortcuts = std::make_unique<KeybinderShortcuts>(shared.get());
    }
    if (shared->options.updater) {
      shared->updater = std::make_unique<UpdaterService>(*shared->options.updater);
    }

    support::start_trace::mark("framework-services");
    auto app = std::make_shared<LinuxApp>(shared);
    shared->app = app;
    for (const auto& config : shared->options.windows) {
      auto window = create_window_on_main(shared, config);
      if (!window) {
        return std::unexpected(window.error());
      }
    }
    support::start_trace::mark("windows");
    if (shared->options.setup) {
      auto set_up = shared->options.setup(*app);
      if (!set_up) {
        return std::unexpected(set_up.error());
      }
    }
    support::start_trace::mark("setup");
    return std::shared_ptr<App>(app);
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Backend> make_desktop_backend(std::vector<std::string> args) {
  return std::make_unique<DesktopBackend>(std::move(args));
}

}  // namespace platform::linux_backend
