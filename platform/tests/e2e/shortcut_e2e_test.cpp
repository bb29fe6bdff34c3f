#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "desktop_test_support.hpp"

namespace {

// Run in a second process by the test below: grabs Ctrl+Shift+KeyK and holds it until killed.
TEST(ChildProcess, HoldsAHotKey) {
  const char* role = platform_e2e::child_role();
  if (!role || std::string(role) != "hot-key") {
    GTEST_SKIP()
        << "runs only as the other program of GlobalShortcut.AKeyHeldByAnotherProgramFailsToRegister";
  }
  platform::AppOptions options;
  options.on_shortcut = [](platform::App&, const platform::HotKey&, platform::ShortcutState) {};
  auto app = platform::make_desktop_backend({"holder"})->build(std::move(options));
  ASSERT_TRUE(app);
  ASSERT_TRUE((*app)->global_shortcuts()->register_hot_key(*platform::parse_hot_key("Ctrl+Shift+KeyK")));
  std::printf("\nHELD\n");
  std::fflush(stdout);
  (*app)->run();
}

TEST(GlobalShortcut, AKeyHeldByAnotherProgramFailsToRegister) {
  platform_e2e::require_display();
  platform::AppOptions options;
  options.on_shortcut = [](platform::App&, const platform::HotKey&, platform::ShortcutState) {};
  auto app = platform::make_desktop_backend({"shortcut-test"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  auto* shortcuts = (*app)->global_shortcuts();
  ASSERT_NE(shortcuts, nullptr);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t holder =
      platform_e2e::spawn_self("ChildProcess.HoldsAHotKey", {"VELKOR_E2E_CHILD=hot-key"}, fds[1]);
  ::close(fds[1]);
  ASSERT_GT(holder, 0);
  std::string output;
  char c = 0;
  while (output.find("HELD\n") == std::string::npos && ::read(fds[0], &c, 1) == 1) {
    output += c;
  }
  ::close(fds[0]);
  ASSERT_NE(output.find("HELD\n"), std::string::npos) << output;

  const auto held = *platform::parse_hot_key("Ctrl+Shift+KeyK");
  const auto free_key = *platform::parse_hot_key("Ctrl+Space");
  auto refused = shortcuts->register_hot_key(held);
  auto accepted = shortcuts->register_hot_key(free_key);
  auto again = shortcuts->register_hot_key(free_key);
  ::kill(holder, SIGTERM);
  platform_e2e::wait_exit(holder);

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Failed to register hotkey: Ctrl+Shift+KeyK");
  EXPECT_FALSE(shortcuts->is_registered(held));
  EXPECT_TRUE(accepted) << accepted.error().message;
  EXPECT_TRUE(shortcuts->is_registered(free_key));
  EXPECT_FALSE(again);
  EXPECT_TRUE(shortcuts->unregister_hot_key(free_key));
  EXPECT_FALSE(shortcuts->is_registered(free_key));
}

}  // namespace
