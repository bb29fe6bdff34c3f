#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/page_menu.hpp"
#include "shell/app_context.hpp"
#include "shell/run_app.hpp"
#include "shell/services.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::shell {

class Application;

// Writes `text` as the start-up failure and ends the process with code 101.
[[noreturn]] void fail_start(const std::string& text);

// The updater's seed: the first eight bytes of a version-4 UUID read big-endian.
std::uint64_t update_seed(const support::uuid::Bytes& uuid);

// The application with its nine managed states made in order and the services built from them.
std::shared_ptr<Application> create_application(const ServiceFactory& make_services,
                                                std::shared_ptr<support::runtime::Runtime> runtime);

void on_page_loaded(Application& app, const std::shared_ptr<platform::Webview>& webview,
                    const platform::PageLoadEvent& event);
platform::Result<void> setup_app(Application& app);

struct Started {
  std::shared_ptr<Application> application;
  std::shared_ptr<platform::App> app;
};

// The script every page gets at its start that gives the pages' own time-outs (the setup page's
// wait for the console, the workspace page's compatibility check) `room` times their own time; none
// when `room` is not a finite number above 1. Only a test build hands the pages one: the shipped
// program's pages keep their own times.
std::optional<platform::Plugin> timeout_room_plugin(double room);

// Start-up up to the event loop: TLS set-up, states, services, hooks, the configuration (from
// `build_context`) and the built application, its pages' time-outs given `page_timeout_room` (see
// timeout_room_plugin). The error is the start-up failure text.
std::expected<Started, std::string> start_application(platform::Backend& backend,
                                                      const ServiceFactory& make_services,
                                                      std::shared_ptr<support::runtime::Runtime> runtime,
                                                      const std::function<AppContext()>& build_context,
                                                      double page_timeout_room = 1);

// Runs the event loop to its end (a quit, the main window's close), lets the page commands sent before
// it end (within one stop's time-out) and the desktop bridge's reports and stops to the company that
// are under way finish within their own time-out, and ends the process with the loop's exit code.
// `exit_work_begins` runs first, once the loop has ended.
[[noreturn]] void run_to_end(const Started& started, const std::function<void()>& exit_work_begins = {});

// Runs build_app_context on a thread with an 8 MiB stack. Ends the process with code 101 when the
// thread cannot be created or the building breaks down.
AppContext build_configuration_on_thread(std::shared_ptr<const platform::AssetSource> assets,
                                         TestSeams seams = {});

}  // namespace velkor_tarvo::shell
