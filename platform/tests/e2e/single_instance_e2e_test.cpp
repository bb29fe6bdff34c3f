#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "desktop_test_support.hpp"
#include "platform/single_instance.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

// Run by the test below in a second process: it must hand over and end with code 0 while building.
TEST(ChildProcess, HandsOverToTheRunningInstance) {
  const char* role = platform_e2e::child_role();
  if (!role || std::string(role) != "single-instance") {
    GTEST_SKIP() << "runs only as the second launch of SingleInstance.SecondLaunchHandsOverAndExitsZero";
  }
  platform::AppOptions options;
  options.identifier = std::getenv("VELKOR_E2E_IDENTIFIER");
  options.on_second_instance = [](platform::App&, std::vector<std::string>, std::string) {};
  auto app = platform::make_desktop_backend({"second-launch", "--from-test"})->build(std::move(options));
  ADD_FAILURE() << "the second launch became an instance of its own";
}

TEST(SingleInstance, SecondLaunchHandsOverAndExitsZero) {
  platform_e2e::require_display();
  const velkor_test::TempDir folder("velkor-si");
  const velkor_test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  const std::string identifier = "dev.velkor.tarvo.e2e-" + std::to_string(::getpid());

  std::mutex mutex;
  int calls = 0;
  std::vector<std::string> handed_args;
  std::string handed_cwd;
  platform::AppOptions options;
  options.identifier = identifier;
  options.on_second_instance = [&](platform::App&, std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mutex);
    ++calls;
    handed_args = std::move(args);
    handed_cwd = std::move(cwd);
  };
  auto app = platform::make_desktop_backend({"first-launch"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;

  const auto socket = platform::single_instance_socket_path(identifier);
  ASSERT_TRUE(socket);
  struct stat info {};
  ASSERT_EQ(::stat(socket->c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  int child_exit = -2;
  std::thread launcher([&] {
    const pid_t child =
        platform_e2e::spawn_self("ChildProcess.HandsOverToTheRunningInstance",
                                 {"VELKOR_E2E_CHILD=single-instance", "VELKOR_E2E_IDENTIFIER=" + identifier});
    child_exit = child > 0 ? platform_e2e::wait_exit(child) : -3;
    // The hand-over is read before the second launch is let go; give the callback its turn.
    (void)(*app)->run_on_main([&] { (*app)->exit(0); });
  });
  ASSERT_EQ(platform_e2e::run_with_watchdog(**app), 0);
  launcher.join();

  EXPECT_EQ(child_exit, 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handed_args, (std::vector<std::string>{"second-launch", "--from-test"}));
  EXPECT_EQ(handed_cwd, std::filesystem::current_path().string());
  app->reset();
  EXPECT_FALSE(std::filesystem::exists(*socket)) << "the socket goes with the instance";
}

}  // namespace
