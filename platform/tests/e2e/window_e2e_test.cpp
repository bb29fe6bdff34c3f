#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop_test_support.hpp"
#include "eventually.hpp"

namespace {

using platform::Invoke;
using support::json::Value;

platform::WindowConfig page_window(std::string label, std::string url, bool visible) {
  platform::WindowConfig config;
  config.label = std::move(label);
  config.title = "Probe";
  config.width = 360;
  config.height = 106;
  config.decorations = false;
  config.resizable = false;
  config.visible = visible;
  config.webview.url = std::move(url);
  return config;
}

// A window created hidden still loads its page and runs its scripts before it is ever shown.
TEST(DesktopWindow, HiddenWindowLoadsItsPageAndAnswersItsCalls) {
  platform_e2e::require_display();
  std::mutex mutex;
  std::vector<std::string> loaded;
  bool called = false;
  platform::App* running = nullptr;

  platform::AppOptions options;
  options.assets = std::make_shared<platform_e2e::MemoryAssets>(std::map<std::string, std::string>{
      {"/index.html", "<!doctype html><script src=\"/ready.js\"></script>"},
      {"/ready.js", "window.__VELKOR_IPC__.invoke('ready', {});"},
  });
  options.content_security_policy = platform_e2e::kPolicy;
  options.on_page_load = [&](const std::shared_ptr<platform::Webview>& webview,
                             const platform::PageLoadEvent& event) {
    if (event.phase == platform::PageLoadPhase::finished) {
      std::lock_guard lock(mutex);
      loaded.push_back(webview->label() + " " + event.url);
    }
  };
  options.on_command = [&](Invoke invoke) {
    std::lock_guard lock(mutex);
    called = invoke.command == "ready";
    invoke.responder->resolve(nullptr);
    running->exit(0);
    return true;
  };
  options.windows.push_back(page_window("main", "index.html", false));

  auto app = platform::make_desktop_backend({"window-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  running = app->get();
  EXPECT_EQ((*app)->window("main")->is_visible(), false);
  ASSERT_EQ(platform_e2e::run_with_watchdog(**app), 0);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(called);
}

}  // namespace

namespace {

// Waits (with the shared patience) until the window reports the expected geometry, as configure
// events arrive; the last geometry it reported.
template <class Read, class T>
T settle(Read read, const T& expected) {
  T last{};
  (void)velkor_test::eventually(
      [&] {
        if (auto value = read()) {
          last = *value;
        }
        return last == expected;
      },
      velkor_test::kPatience, std::chrono::milliseconds(20));
  return last;
}

TEST(DesktopWindow, MovesAndSizesInPhysicalPixelsOnTheMonitorItReports) {
  platform_e2e::require_display();
  platform::AppOptions options;
  options.assets = std::make_shared<platform_e2e::MemoryAssets>(
      std::map<std::string, std::string>{{"/index.html", "<!doctype html><p>notch</p>"}});
  options.windows.push_back(page_window("main", "index.html", false));
  auto app = platform::make_desktop_backend({"window-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;

  std::optional<platform::Monitor> primary;
  std::optional<platform::Monitor> current;
  platform::PhysicalPosition position;
  platform::PhysicalSize size;
  platform::PhysicalSize grown;
  bool visible = false;
  std::thread scenario([&] {
    auto window = (*app)->window("main");
    primary = (*app)->primary_monitor().value_or(std::nullopt);
    (void)window->set_position({832, 0});
    (void)window->set_size({256, 32});
    (void)window->show();
    visible = window->is_visible().value_or(false);
    position = settle([&] { return window->outer_position(); }, platform::PhysicalPosition{832, 0});
    size = settle([&] { return window->inner_size(); }, platform::PhysicalSize{256, 32});
    (void)window->set_size({656, 274});
    grown = settle([&] { return window->inner_size(); }, platform::PhysicalSize{656, 274});
    current = window->current_monitor().value_or(std::nullopt);
    (*app)->exit(0);
  });
  const int code = platform_e2e::run_with_watchdog(**app);
  scenario.join();
  ASSERT_EQ(code, 0);

  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->bounds, (platform::PhysicalRect{0, 0, 1920, 1080}));
  EXPECT_EQ(primary->scale_factor, 1.0);
  EXPECT_TRUE(visible);
  EXPECT_EQ(position, (platform::PhysicalPosition{832, 0}));
  EXPECT_EQ(size, (platform::PhysicalSize{256, 32}));
  EXPECT_EQ(grown, (platform::PhysicalSize{656, 274}));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->bounds, primary->bounds);
}

}  // namespace

namespace {

// Up to 30 s: a loaded machine can take seconds to run the main loop's close handling.
template <class Predicate>
bool eventually(Predicate predicate) {
  return velkor_test::eventually(predicate, std::chrono::seconds(30), std::chrono::milliseconds(20));
}

TEST(DesktopWindow, ACloseRequestCanBePreventedOtherwiseTheWindowLeavesTheRegistry) {
  platform_e2e::require_display();
  platform::AppOptions options;
  options.assets = std::make_shared<platform_e2e::MemoryAssets>(
      std::map<std::string, std::string>{{"/index.html", "<!doctype html><p>notch</p>"}});
  options.windows.push_back(page_window("main", "index.html", true));
  auto app = platform::make_desktop_backend({"window-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;

  std::atomic<bool> prevent{true};
  std::atomic<int> requests{0};
  std::atomic<int> destroyed{0};
  (*app)->window("main")->on_event([&](platform::WindowEvent& event) {
    if (event.kind() == platform::WindowEventKind::close_requested) {
      ++requests;
      if (prevent) {
        event.prevent_close();
      }
    }
    destroyed += event.kind() == platform::WindowEventKind::destroyed;
  });

  bool kept = false;
  bool gone = false;
  bool view_gone = false;
  bool evaluation_refused = false;
  std::thread scenario([&] {
    auto window = (*app)->window("main");
    auto webview = (*app)->webview("main");
    (void)window->close();
    kept = eventually([&] { return requests == 1; }) && (*app)->window("main") &&
           window->is_visible().value_or(false);
    prevent = false;
    (void)window->close();
    gone = eventually([&] { return !(*app)->window("main"); });
    view_gone = !(*app)->webview("main") && (*app)->windows().empty();
    evaluation_refused = !webview->evaluate_script("1");
    (*app)->exit(0);
  });
  const int code = platform_e2e::run_with_watchdog(**app);
  scenario.join();
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(view_gone);
  EXPECT_TRUE(evaluation_refused);
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
