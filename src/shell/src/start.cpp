#include "shell/start.hpp"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "build_settings/build_settings.hpp"
#include "connection/company_access.hpp"
#include "connection/connection_state.hpp"
#include "notch/notch.hpp"
#include "notch/shortcut.hpp"
#include "platform/page_menu.hpp"
#include "shell/application.hpp"
#include "shell/dispatcher.hpp"
#include "shell/second_instance.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/start_trace.hpp"
#include "updater/installer.hpp"

namespace velkor_tarvo::shell {
namespace {

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

struct ConfigurationJob {
  std::shared_ptr<const platform::AssetSource> assets;
  TestSeams seams;
  std::optional<AppContext> context;
};

void* build_configuration(void* raw) {
  auto* job = static_cast<ConfigurationJob*>(raw);
  try {
    if (job->seams.fail_configuration) {
      throw std::runtime_error("configuration failure requested");
    }
    job->context.emplace(build_app_context(job->assets));
  } catch (const std::exception& error) {
    // The builder has no error result: a breakdown here ends the process at once.
    std::fprintf(stderr, "creating the generated configuration failed: %s\n", error.what());
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return nullptr;
}

}  // namespace

void fail_start(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

std::uint64_t update_seed(const support::uuid::Bytes& uuid) {
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    seed = (seed << 8) | uuid[i];
  }
  return seed;
}

std::shared_ptr<Application> create_application(const ServiceFactory& make_services,
                                                std::shared_ptr<support::runtime::Runtime> runtime) {
  const bool key_valid = updater::is_update_key_valid(build_settings::kUpdatePublicKey);
  const auto start = std::chrono::steady_clock::now();
  const auto seed = update_seed(support::uuid::v4_bytes());
  States states(updater::new_update_runtime(std::string(build_settings::kVersion), key_valid,
                                            updater::running_appimage().has_value(), start, seed));
  return Application::create(std::move(states), make_services, std::move(runtime));
}

void on_page_loaded(Application& app, const std::shared_ptr<platform::Webview>& webview,
                    const platform::PageLoadEvent& event) {
  if (event.phase != platform::PageLoadPhase::finished || !webview) {
    return;
  }
  support::log::get("velkor_tarvo::shell")->debug("page loaded in {} {}", webview->label(), webview->url());
  auto window = webview->window();
  const bool visible = window && window->is_visible().value_or(false);
  (void)webview->evaluate_script(
      std::string(visible ? notch::kShownAnnouncement : notch::kHiddenAnnouncement));
  if (webview->label() != "notch") {
    return;
  }
  if (auto notch_window = app.platform().window("notch")) {
    (void)notch::push_width_limit(*notch_window);
    app.services().updater->publish_update_state();
  }
}

platform::Result<void> setup_app(Application& app) {
  // The HTTPS layer loads and sets up its TLS on a thread of its own while the first page loads:
  // loading it beside the display and window set-up would hold their own library loads back.
  // Every client waits for it at its first use.
  app.services().company->ensure_tls_provider();
  (void)shortcut::set_global_shortcut(app, shortcut::kDefaultShortcut);
  auto main = app.platform().window("main");
  if (!main) {
    return {};
  }
  if (auto placed = notch::place_setup_notch(app, *main, false, true); !placed) {
    return placed;
  }
  std::weak_ptr<Application> weak = app.weak_from_this();
  main->on_event([weak](platform::WindowEvent& event) {
    if (auto application = weak.lock()) {
      notch::on_main_window_event(*application, event);
    }
  });
  return {};
}

std::optional<platform::Plugin> timeout_room_plugin(double room) {
  if (!std::isfinite(room) || room <= 1) {
    return std::nullopt;
  }
  return platform::Plugin{
      "timeout-room",
      {"Object.defineProperty(window,'__VELKOR_TIMEOUT_ROOM',{value:" +
       support::json::write_compact(support::json::Value(room)) + ",writable:false,configurable:false});"}};
}

std::expected<Started, std::string> start_application(platform::Backend& backend,
                                                      const ServiceFactory& make_services,
                                                      std::shared_ptr<support::runtime::Runtime> runtime,
                                                      const std::function<AppContext()>& build_context,
                                                      double page_timeout_room) {
  auto application = create_application(make_services, std::move(runtime));
  support::start_trace::mark("services");
  std::weak_ptr<Application> weak = application;

  platform::AppOptions options;
  options.identifier = std::string(build_settings::kIdentifier);
  options.data_folder_lease = &connection::data_folder_lease();
  // Called on the main thread once the launch was taken there: acted on in the same turn, not queued
  // again behind a quit that could drop it after the launch was told it was taken.
  options.on_second_instance = [weak](platform::App&, std::vector<std::string>, std::string) {
    if (auto self = weak.lock()) {
      on_second_instance(*self);
    }
  };
  options.plugins.push_back(platform::page_menu_blocker());
  if (auto room = timeout_room_plugin(page_timeout_room)) {
    options.plugins.push_back(std::move(*room));
  }
  options.on_shortcut = [weak](platform::App&, const platform::HotKey& hot_key,
                               platform::ShortcutState state) {
    if (auto self = weak.lock()) {
      shortcut::on_global_shortcut(*self, hot_key, state);
    }
  };
  options.updater = platform::UpdaterSettings{std::string(build_settings::kUpdatePublicKey)};
  options.on_page_load = [weak](const std::shared_ptr<platform::Webview>& webview,
                                const platform::PageLoadEvent& event) {
    if (auto self = weak.lock()) {
      on_page_loaded(*self, webview, event);
    }
  };
  options.on_command = [weak](platform::Invoke invoke) {
    auto self = weak.lock();
    return self && dispatch_invoke(self, std::move(invoke));
  };
  options.setup = [weak](platform::App& app) -> platform::Result<void> {
    auto self = weak.lock();
    if (!self) {
      return platform::fail("the application is gone");
    }
    self->attach(app);
    return setup_app(*self);
  };

  auto context = std::make_shared<const AppContext>(build_context());
  support::start_trace::mark("configuration");
  application->set_context(context);
  options.assets = context->assets;
  options.default_window_icon =
      std::shared_ptr<const platform::WindowIcon>(context, &context->default_window_icon);
  options.content_security_policy = context->configuration.content_security_policy;
  for (const auto& record : context->configuration.windows) {
    const auto create = std::ranges::find(record, std::string("create"), &WindowRecord::value_type::first);
    if (create != record.end() && create->second == true) {
      options.windows.push_back(to_window_config(record));
    }
  }
  options.authorize_command = [context](const platform::Invoke& invoke) {
    const bool allowed = is_command_allowed(context->access_control.resolved, invoke.command, invoke.caller);
    if (!allowed) {
      support::log::get("velkor_tarvo::shell")
          ->debug("command {} refused for {} in {}", invoke.command, invoke.caller.webview_label,
                  invoke.caller.window_label);
    }
    return allowed;
  };

  auto built = backend.build(std::move(options));
  if (!built) {
    return std::unexpected("the Velkor console client could not start: " + built.error().message);
  }
  application->adopt(*built);
  return Started{application, *built};
}

void run_to_end(const Started& started, const std::function<void()>& exit_work_begins) {
  // The loop's end has let the single-instance socket go: a launch from now on runs on its own.
  const int code = started.app->run();
  if (exit_work_begins) {
    exit_work_begins();
  }
  const auto& desktop = started.application->services().desktop;
  // Nothing new starts once the person has quit: the bridge admits no request and asks the driver for
  // nothing, while the commands below may still decide a stop.
  desktop->close_for_exit();
  started.application->commands().on_end([](std::size_t left) {
    support::log::get("velkor_tarvo::shell")->debug("a command ended with the app; {} still under way", left);
  });
  // The commands sent before the quit end first, so that a stop one of them decides is still made; the
  // quit waits for them no longer than for a stop.
  if (!started.application->commands().settle(std::chrono::steady_clock::now() + desktop->exit_bound())) {
    support::log::get("velkor_tarvo::shell")->warn("the app ends with commands still under way");
  }
  // A result the driver has produced, and a stop already made, reach the company before the process goes.
  desktop->end_for_exit();
  std::fflush(nullptr);
  std::_Exit(code);
}

AppContext build_configuration_on_thread(std::shared_ptr<const platform::AssetSource> assets,
                                         TestSeams seams) {
  ConfigurationJob job{std::move(assets), seams, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_configuration, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
  }
  pthread_setname_np(thread, "velkor-config");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace velkor_tarvo::shell
