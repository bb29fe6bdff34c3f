#include "test_instructions.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "shell/application.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::shell {
namespace {

std::optional<std::string> take(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return text.str();
}

void follow(const std::weak_ptr<Application>& application, const std::filesystem::path& folder) {
  if (auto script = take(folder / "setup-page-script")) {
    auto app = application.lock();
    auto page = app && app->attached() ? app->platform().webview("main") : nullptr;
    if (page) {
      support::log::get("velkor_tarvo::shell")->info("the test's script runs in the setup page");
      (void)page->evaluate_script(*script);
    }
  }
  if (auto origin = take(folder / "write-console-address")) {
    // From this thread, as a command still in flight during the exit work would write it.
    auto app = application.lock();
    if (app) {
      auto written = app->services().company->write_console_address(*origin);
      support::log::get("velkor_tarvo::shell")
          ->info("the test's write of the console address: {}", written ? "written" : "not written");
    }
  }
  if (auto hold = take(folder / "hold-main-thread")) {
    int milliseconds = 0;
    std::from_chars(hold->data(), hold->data() + hold->size(), milliseconds);
    auto app = application.lock();
    if (app && app->attached()) {
      (void)app->platform().run_on_main([milliseconds] {
        support::log::get("velkor_tarvo::shell")->info("the main thread is held for {} ms", milliseconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        support::log::get("velkor_tarvo::shell")->info("the main thread goes on");
      });
    }
  }
}

}  // namespace

void follow_test_instructions(const std::weak_ptr<Application>& application, std::filesystem::path folder) {
  std::thread([application, folder = std::move(folder)] {
    while (!application.expired()) {
      follow(application, folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }).detach();
}

}  // namespace velkor_tarvo::shell
