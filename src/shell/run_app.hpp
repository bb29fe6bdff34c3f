#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "shell/app_context.hpp"
#include "shell/services/services.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"

namespace velkor_tarvo::shell {

class Application;

// Set to "1" to make building the configuration break down, as a faulty build would.
inline constexpr const char* kFailConfigurationVariable = "VELKOR_TEST_FAIL_CONFIGURATION";

// The updater's seed: the first eight bytes of a version-4 UUID read big-endian.
std::uint64_t update_seed(const support::uuid::Bytes& uuid);

// The application with its nine managed states registered in order.
std::shared_ptr<Application> create_application(services::Services services,
                                                std::shared_ptr<support::runtime::Runtime> runtime);

void on_page_loaded(Application& app, const std::shared_ptr<platform::Webview>& webview,
                    const platform::PageLoadEvent& event);
platform::Result<void> setup_app(Application& app);

struct Started {
  std::shared_ptr<Application> application;
  std::shared_ptr<platform::App> app;
};

// Start-up up to the event loop: TLS set-up, states, services, hooks, the configuration (from
// `build_context`) and the built application. The error is the start-up failure text.
std::expected<Started, std::string> start_application(platform::Backend& backend, services::Services services,
                                                      std::shared_ptr<support::runtime::Runtime> runtime,
                                                      const std::function<AppContext()>& build_context);

// Runs build_app_context on a thread with an 8 MiB stack. Ends the process with code 101 when the
// thread cannot be created or the building breaks down.
AppContext build_configuration_on_thread(std::shared_ptr<const platform::AssetSource> assets);

// The program: starts, runs the event loop and ends the process with its exit code.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace velkor_tarvo::shell
