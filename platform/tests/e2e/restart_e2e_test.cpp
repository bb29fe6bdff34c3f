#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "desktop_test_support.hpp"
#include "eventually.hpp"
#include "platform/single_instance.hpp"
#include "scoped_env.hpp"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// First run: starts, then restarts itself. Second run (the new process): takes over the
// single-instance socket and the hot key of the first, notes it, and ends.
TEST(ChildProcess, RestartsItself) {
  const char* role = platform_e2e::child_role();
  if (!role || std::string(role) != "restart") {
    GTEST_SKIP() << "runs only inside AppRestart.StartsANewProcessThatTakesOverTheInstance";
  }
  const std::string marker = std::getenv("VELKOR_E2E_MARKER");
  const bool second = std::filesystem::exists(marker);
  platform::AppOptions options;
  options.identifier = std::getenv("VELKOR_E2E_IDENTIFIER");
  options.on_second_instance = [](platform::App&, std::vector<std::string>, std::string) {};
  options.on_shortcut = [](platform::App&, const platform::HotKey&, platform::ShortcutState) {};
  auto app = platform::make_desktop_backend({"/proc/self/exe", "--gtest_filter=ChildProcess.RestartsItself"})
                 ->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  auto grabbed = (*app)->global_shortcuts()->register_hot_key(*platform::parse_hot_key("Ctrl+Alt+KeyR"));
  std::ofstream(marker, std::ios::app)
      << (second ? "second:" : "first:") << (grabbed ? "grabbed" : "refused") << "\n";
  if (second) {
    return;
  }
  ASSERT_TRUE((*app)->restart());
  EXPECT_EQ((*app)->run(), 0);
}

// An argument longer than the system takes for one makes starting the new process fail: the
// failure is reported and this process keeps running, with its instance socket and hot key, until
// it is told to end.
TEST(AppRestart, AFailedStartIsReportedAndTheAppKeepsRunning) {
  platform_e2e::require_display();
  char folder[] = "/tmp/velkor-restart-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const velkor_test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder);
  const std::string identifier = "dev.velkor.tarvo.failed-restart-" + std::to_string(::getpid());
  platform::AppOptions options;
  options.identifier = identifier;
  options.on_second_instance = [](platform::App&, std::vector<std::string>, std::string) {};
  options.on_shortcut = [](platform::App&, const platform::HotKey&, platform::ShortcutState) {};
  auto app = platform::make_desktop_backend({"/proc/self/exe", std::string(256 * 1024, 'x')})
                 ->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  platform::App& running = **app;
  const auto hot_key = *platform::parse_hot_key("Ctrl+Alt+KeyF");
  ASSERT_TRUE(running.global_shortcuts()->register_hot_key(hot_key));
  const auto socket = platform::single_instance_socket_path(identifier);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(std::filesystem::is_socket(*socket));

  auto restarted = running.restart();
  ASSERT_FALSE(restarted);
  EXPECT_NE(restarted.error().message.find("cannot start the new process"), std::string::npos);
  EXPECT_TRUE(running.global_shortcuts()->is_registered(hot_key));
  EXPECT_TRUE(std::filesystem::is_socket(*socket));
  // From another thread the failure comes back as well, and the app keeps both until it is told to end.
  std::optional<platform::Result<void>> from_worker;
  bool kept_hot_key = false;
  bool kept_socket = false;
  std::thread worker([&] {
    from_worker = running.restart();
    kept_hot_key = running.global_shortcuts()->is_registered(hot_key);
    kept_socket = std::filesystem::is_socket(*socket);
    running.exit(5);
  });
  EXPECT_EQ(platform_e2e::run_with_watchdog(running), 5);
  worker.join();
  ASSERT_TRUE(from_worker.has_value());
  EXPECT_FALSE(*from_worker);
  EXPECT_TRUE(kept_hot_key);
  EXPECT_TRUE(kept_socket);
  // The loop's end lets go of both at once, for the instance after this one.
  EXPECT_FALSE(running.global_shortcuts()->is_registered(hot_key));
  EXPECT_FALSE(std::filesystem::exists(*socket));
  app->reset();
  std::filesystem::remove_all(folder);
}

TEST(AppRestart, StartsANewProcessThatTakesOverTheInstance) {
  platform_e2e::require_display();
  char folder[] = "/tmp/velkor-restart-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string marker = std::string(folder) + "/marker";
  const pid_t first = platform_e2e::spawn_self(
      "ChildProcess.RestartsItself",
      {"VELKOR_E2E_CHILD=restart", "VELKOR_E2E_MARKER=" + marker, std::string("XDG_RUNTIME_DIR=") + folder,
       "VELKOR_E2E_IDENTIFIER=dev.velkor.tarvo.restart-" + std::to_string(::getpid())});
  ASSERT_GT(first, 0);
  EXPECT_EQ(platform_e2e::wait_exit(first), 0);
  // The new process is no child of ours: wait (bounded) for its note.
  std::string notes;
  velkor_test::eventually([&] {
    notes = read_text(marker);
    return notes.find("second:") != std::string::npos;
  });
  EXPECT_EQ(notes, "first:grabbed\nsecond:grabbed\n");
  // The second process may still be letting go of the instance (its socket) as it ends: the folder
  // goes once nothing else removes anything from it.
  EXPECT_TRUE(velkor_test::eventually([&] {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return !error;
  }));
}

}  // namespace
