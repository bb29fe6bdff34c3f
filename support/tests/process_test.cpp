#include "support/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "eventually.hpp"
#include "read_fd.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

using support::process::Command;
using support::process::spawn;

Command command(const char* program, std::vector<std::string> args = {}) {
  Command c;
  c.program = program;
  c.args = std::move(args);
  return c;
}

// True once the pid no longer names any process (a zombie still does).
bool gone(pid_t pid) {
  return velkor_test::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

TEST(Process, ExitCodesAreReported) {
  struct Case {
    const char* program;
    int code;
  };
  for (auto c : {Case{"/bin/true", 0}, Case{"/bin/false", 1}}) {
    auto child = spawn(command(c.program));
    ASSERT_TRUE(child) << c.program;
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, c.code) << c.program;
    EXPECT_FALSE(status->signal);
  }
}

TEST(Process, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  velkor_test::ScopedEnv env("VELKOR_SHOULD_NOT_LEAK", "1");
  auto cmd = command("/usr/bin/env", {"-0"});
  cmd.env = {{"A", "one"}, {"B", "two words"}};
  cmd.stdout_fd = out[1];
  auto child = spawn(cmd);
  ::close(out[1]);
  ASSERT_TRUE(child);
  std::string text = velkor_test::read_to_end(out[0]);
  ::close(out[0]);
  EXPECT_EQ(text, std::string("A=one\0B=two words\0", 18));
  EXPECT_EQ(child->wait()->code, 0);
}

TEST(Process, RunsTheKeptDescriptorNotThePath) {
  int exe = ::open("/usr/bin/env", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(exe, 0);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto cmd = command("/nonexistent/program");
  cmd.exec_fd = exe;
  cmd.argv0 = "ovro-driver";
  cmd.env = {{"ONLY", "this"}};
  cmd.stdout_fd = out[1];
  auto child = spawn(cmd);
  ::close(out[1]);
  ::close(exe);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(velkor_test::read_to_end(out[0]), "ONLY=this\n");
  ::close(out[0]);
  EXPECT_EQ(child->wait()->code, 0);
}

TEST(Process, MissingProgramAndBadEnvironmentAreErrors) {
  auto missing = spawn(command("/nonexistent/program"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto bad_command = command("/bin/true");
  bad_command.env = {{"A=B", "x"}};
  auto bad = spawn(bad_command);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), std::errc::invalid_argument);
}

TEST(Process, ClosingStandardInputEndsAReader) {
  auto child = spawn(command("/bin/cat"));
  ASSERT_TRUE(child);
  ASSERT_GE(child->stdin_fd(), 0);
  auto early = child->try_wait();
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early);
  child->close_stdin();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(Process, WaitWithDeadlineThenKill) {
  auto child = spawn(command("/bin/sleep", {"30"}));
  ASSERT_TRUE(child);
  auto waited = child->wait_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(waited);
  EXPECT_FALSE(*waited);
  ASSERT_TRUE(child->kill());
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(child->kill()) << "killing a reaped child does nothing";
}

TEST(Process, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = spawn(command("/bin/sleep", {"30"}));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(gone(pid));
}

TEST(Process, DetachedChildRunsToItsEndAndIsReaped) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto cmd = command("/bin/sh", {"-c", "sleep 0.1; echo done"});
  cmd.stdout_fd = out[1];
  auto child = spawn(cmd);
  ::close(out[1]);
  ASSERT_TRUE(child);
  pid_t pid = child->pid();
  child->detach();
  EXPECT_EQ(velkor_test::read_to_end(out[0]), "done\n") << "a detached child is not killed";
  ::close(out[0]);
  EXPECT_TRUE(gone(pid));
}

TEST(Process, FindProgramTakesTheFirstExecutableFileOnPath) {
  namespace fs = std::filesystem;
  const velkor_test::TempDir temp("find-program");
  const fs::path& root = temp.path();
  for (const char* dir : {"a", "b", "c"}) {
    fs::create_directories(root / dir);
  }
  // a: not executable; b: a folder of that name; c: the real one.
  std::ofstream(root / "a" / "tool") << "#!/bin/sh\n";
  fs::permissions(root / "a" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(root / "b" / "tool");
  std::ofstream(root / "c" / "tool") << "#!/bin/sh\n";
  fs::permissions(root / "c" / "tool", fs::perms::owner_all);

  {
    velkor_test::ScopedEnv path(
        "PATH", "::" + (root / "a").string() + ":" + (root / "b").string() + ":" + (root / "c").string());
    EXPECT_EQ(support::process::find_program("tool"), root / "c" / "tool");
    EXPECT_EQ(support::process::find_program("absent"), std::nullopt);
  }
  {
    velkor_test::ScopedEnv path("PATH", (root / "a").string());
    EXPECT_EQ(support::process::find_program("tool"), std::nullopt);
  }
}

}  // namespace
