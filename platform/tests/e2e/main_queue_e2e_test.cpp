#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "desktop_test_support.hpp"

namespace {

// Work queued together runs as one batch; a throwing item is logged and the rest still run.
TEST(DesktopMainQueue, AThrowingItemDoesNotDropTheRestOfItsBatch) {
  platform_e2e::require_display();
  auto app = platform::make_desktop_backend({"main-queue-test"})->build({});
  ASSERT_TRUE(app) << app.error().message;
  platform::App& running = **app;

  std::vector<int> ran;
  ASSERT_TRUE(running.run_on_main([&] { ran.push_back(1); }));
  ASSERT_TRUE(running.run_on_main([] { throw std::runtime_error("first failure"); }));
  ASSERT_TRUE(running.run_on_main([&] { ran.push_back(2); }));
  ASSERT_TRUE(running.run_on_main([] { throw 7; }));
  ASSERT_TRUE(running.run_on_main([&] {
    ran.push_back(3);
    running.exit(0);
  }));
  EXPECT_EQ(platform_e2e::run_with_watchdog(running), 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
