// The app replaced by a new program, as an update replaces its AppImage: the new program starts with
// its argument vector only after this one let go of its single-instance socket, so it becomes the
// instance instead of handing over to the one that is ending; a program that cannot start is
// reported and the app keeps its instance.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop_test_support.hpp"
#include "eventually.hpp"
#include "platform/single_instance.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kChildTest = "ChildProcess.ReplacedByANewProgram";
constexpr const char* kNote = "--note=an argument with spaces";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void note(const std::filesystem::path& marker, const std::string& line) {
  std::ofstream(marker, std::ios::app) << line << "\n";
}

// The arguments after the program name, as the kernel holds them, joined by "|".
std::string own_arguments() {
  const auto text = read_text("/proc/self/cmdline");
  std::string out;
  std::size_t at = text.find('\0');
  while (at != std::string::npos && at + 1 < text.size()) {
    const auto end = text.find('\0', at + 1);
    out += (out.empty() ? "" : "|") + text.substr(at + 1, end - at - 1);
    at = end;
  }
  return out;
}

// First run: starts the new program and stays up until the new one has noted whether it became the
// instance (had the socket still been held, the new one would have handed over to this one instead).
// Second run: the new program.
TEST(ChildProcess, ReplacedByANewProgram) {
  const char* role = platform_e2e::child_role();
  if (!role || std::string(role) != "replace") {
    GTEST_SKIP() << "runs only inside AppReplacement.TheNewProgramStartsAfterTheInstanceIsReleased";
  }
  const std::filesystem::path marker = std::getenv("VELKOR_E2E_MARKER");
  const bool second = std::filesystem::exists(marker);
  platform::AppOptions options;
  options.identifier = std::getenv("VELKOR_E2E_IDENTIFIER");
  options.on_second_instance = [marker](platform::App&, std::vector<std::string>, std::string) {
    note(marker, "first:handed-over");
  };
  auto app = platform::make_desktop_backend({"/proc/self/exe"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  if (second) {
    note(marker, "second:" + own_arguments());
    return;
  }
  note(marker, "first:started");
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_TRUE(
      (*app)->start_replacement(program.string(), {std::string("--gtest_filter=") + kChildTest, kNote}));
  platform::App& running = **app;
  std::thread waiter([&] {
    velkor_test::eventually([&] { return read_text(marker).find("second:") != std::string::npos; });
    (void)running.run_on_main([&] { running.exit(0); });
  });
  EXPECT_EQ(platform_e2e::run_with_watchdog(running), 0);
  waiter.join();
}

TEST(AppReplacement, TheNewProgramStartsAfterTheInstanceIsReleased) {
  platform_e2e::require_display();
  const velkor_test::TempDir folder("velkor-replace");
  const auto marker = folder / "marker";
  const pid_t first = platform_e2e::spawn_self(
      kChildTest, {"VELKOR_E2E_CHILD=replace", "VELKOR_E2E_MARKER=" + marker.string(),
                   "XDG_RUNTIME_DIR=" + folder.path().string(),
                   "VELKOR_E2E_IDENTIFIER=dev.velkor.tarvo.replace-" + std::to_string(::getpid())});
  ASSERT_GT(first, 0);
  EXPECT_EQ(platform_e2e::wait_exit(first), 0);
  // The new program is no child of ours: wait (bounded) for its note.
  std::string notes;
  velkor_test::eventually([&] {
    notes = read_text(marker);
    return notes.find("second:") != std::string::npos;
  });
  EXPECT_EQ(notes, std::string("first:started\nsecond:--gtest_filter=") + kChildTest + "|" + kNote + "\n");
}

TEST(AppReplacement, AProgramThatCannotStartIsReportedAndTheAppKeepsItsInstance) {
  platform_e2e::require_display();
  const velkor_test::TempDir folder("velkor-replace");
  const velkor_test::ScopedEnv runtime("XDG_RUNTIME_DIR", folder.path().string());
  const std::string identifier = "dev.velkor.tarvo.failed-replace-" + std::to_string(::getpid());
  platform::AppOptions options;
  options.identifier = identifier;
  options.on_second_instance = [](platform::App&, std::vector<std::string>, std::string) {};
  auto app = platform::make_desktop_backend({"/proc/self/exe"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;
  const auto socket = platform::single_instance_socket_path(identifier);
  ASSERT_TRUE(socket);
  ASSERT_TRUE(std::filesystem::is_socket(*socket));

  auto replaced = (*app)->start_replacement((folder / "missing.AppImage").string(), {});
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().message.find("cannot start the new program"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_socket(*socket));
  app->reset();
}

}  // namespace
