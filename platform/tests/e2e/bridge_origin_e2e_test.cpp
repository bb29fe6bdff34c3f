#include <gtest/gtest.h>

#include <mutex>

#include "desktop_test_support.hpp"

namespace {

using support::json::Value;

// A document of another origin loaded in the top frame of an app view: it reports, by leaving for
// an app address, whether it was handed the bridge or could post to the message handler.
constexpr const char* kOutsidePage =
    "data:text/html,<script>"
    "location.href = 'velkor://localhost/report?bridge=' + (window.__VELKOR_IPC__ !== undefined);"
    "</script>";

TEST(DesktopBridge, ADocumentOfAnotherOriginGetsNoBridge) {
  platform_e2e::require_display();
  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<std::string> commands;
  platform::App* running = nullptr;

  platform::AppOptions options;
  options.identifier = "dev.velkor.tarvo.test-bridge-origin";
  options.content_security_policy = platform_e2e::kPolicy;
  options.on_command = [&](platform::Invoke invoke) {
    std::lock_guard lock(mutex);
    commands.push_back(invoke.command);
    invoke.responder->resolve(nullptr);
    return true;
  };
  platform::WindowConfig main;
  main.label = "main";
  main.width = 300;
  main.height = 200;
  main.webview.url = kOutsidePage;
  main.webview.on_navigation = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    asked.push_back(url);
    if (url.starts_with("velkor://localhost/report")) {
      running->exit(0);
      return false;
    }
    return true;
  };
  options.windows.push_back(main);

  auto app = platform::make_desktop_backend({"bridge-origin-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  running = app->get();
  ASSERT_EQ(platform_e2e::run_with_watchdog(**app), 0);

  std::lock_guard lock(mutex);
  EXPECT_TRUE(commands.empty());
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "velkor://localhost/report?bridge=false");
}

}  // namespace
