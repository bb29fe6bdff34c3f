#include "shell/run_app.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/start.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/start_trace.hpp"
#include "test_instructions.hpp"

// The program's entry, the one place that makes the desktop backend: apart from the rest of start-up,
// so that a program linking the shell for its start-up parts does not load the GTK and WebKitGTK
// backend as well.

namespace velkor_tarvo::shell {

void run_app(int argc, char** argv, TestSeams seams) {
  support::start_trace::mark("main");
  (void)support::log::configure_from_env();
  auto backend = platform::make_desktop_backend(std::vector<std::string>(argv, argv + argc));
  auto runtime = std::make_shared<support::runtime::Runtime>();
  auto started = start_application(
      *backend, make_services, runtime,
      [seams] { return build_configuration_on_thread(embedded_web_assets(), seams); },
      seams.page_timeout_room);
  if (!started) {
    fail_start(started.error());
  }
  if (seams.instructions != nullptr) {
    follow_test_instructions(started->application, seams.instructions);
  }
  std::function<void()> exit_work_begins;
  if (seams.hold_exit_until != nullptr) {
    auto long_enough = seams.hold_exit_long_enough;
    if (!long_enough) {
      long_enough = [deadline = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
        deadline = deadline.value_or(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        return std::chrono::steady_clock::now() >= *deadline;
      };
    }
    exit_work_begins = [path = std::filesystem::path(seams.hold_exit_until), long_enough] {
      support::log::get("velkor_tarvo::shell")->info("the exit work waits for {}", path.string());
      std::error_code ignored;
      while (!std::filesystem::exists(path, ignored) && !long_enough()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
  }
  run_to_end(*started, exit_work_begins);
}

}  // namespace velkor_tarvo::shell
