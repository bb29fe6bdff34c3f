// Process termination against real processes: a stand-in host whose launch_app starts a child, whose
// kill_app attests the process by its /proc fingerprint and kills it through a pidfd.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ovro_driver_core/action_outcome.hpp"
#include "ovro_driver_core/resource_scope.hpp"
#include "pipeline_doubles.hpp"
#include "support/process.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;

// Start time in clock ticks (field 22 of /proc/<pid>/stat, counted after the parenthesised name) and
// the executable behind /proc/<pid>/exe.
std::optional<core::ProcessFingerprint> proc_fingerprint(std::int64_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) {
    return std::nullopt;
  }
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) {
      core::ProcessFingerprint fingerprint{.pid = pid, .start_time = std::stoull(field)};
      char exe[4096];
      const auto n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe);
      if (n > 0) {
        fingerprint.executable = std::string(exe, static_cast<std::size_t>(n));
      }
      return fingerprint;
    }
  }
  return std::nullopt;
}

bool kill_through_pidfd(std::int64_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    return false;
  }
  const bool sent = ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return sent;
}

struct ProcessHost {
  explicit ProcessHost(PipelineFixture& fixture) {
    launch = fixture.add("launch_app");
    list = fixture.add("list_apps");
    kill = fixture.add("kill_app");
    launch->on_call = [this](const Json&, std::stop_token) {
      support::process::Command command{.program = *support::process::find_program("sleep"), .args = {"30"}};
      auto child = support::process::spawn(command);
      ToolCallOutcome out;
      if (!child) {
        out.is_error = true;
        return out;
      }
      std::scoped_lock lock(mutex);
      out.structured_content = Json{{"pid", child->pid()}};
      children.push_back(std::move(*child));
      return out;
    };
    list->on_call = [this](const Json&, std::stop_token) {
      Json apps = Json::array();
      std::scoped_lock lock(mutex);
      for (const auto& child : children) {
        apps.push_back(Json{{"pid", child.pid()}, {"bundle_id", "sleep"}});
      }
      ToolCallOutcome out;
      out.structured_content = Json{{"apps", apps}};
      return out;
    };
    kill->on_attest = [](std::string_view, const Json& args) -> core::AttestationResult {
      if (!args.contains("pid") || !args["pid"].is_number_integer()) {
        return std::unexpected(std::string("kill_app needs a pid"));
      }
      auto fingerprint = proc_fingerprint(args["pid"].get<std::int64_t>());
      if (!fingerprint) {
        return std::nullopt;
      }
      return Json{{"kind", "process"}, {"fingerprint", core::process_fingerprint_to_value(*fingerprint)}};
    };
    kill->on_call = [](const Json& args, std::stop_token) {
      ToolCallOutcome out;
      out.is_error = !kill_through_pidfd(args.value("pid", std::int64_t{0}));
      return out;
    };
  }
  std::shared_ptr<ScriptedTool> launch, list, kill;
  std::mutex mutex;
  std::vector<support::process::Child> children;
};

TEST(ProcessIdentity, ForeignPidIsRefusedBeforeAnyPrompt) {
  PipelineFixture fixture;
  ProcessHost host(fixture);
  auto outsider =
      support::process::spawn({.program = *support::process::find_program("sleep"), .args = {"30"}});
  ASSERT_TRUE(outsider);
  auto outcome = fixture.call("kill_app", Json{{"pid", outsider->pid()}, {"session", "s"}});
  EXPECT_EQ(refusal_code(outcome), "foreign_process_termination_denied");
  EXPECT_EQ(first_text(outcome), core::kForeignProcessTerminationDenied);
  EXPECT_EQ(fixture.provider->asked, 0);
  EXPECT_TRUE(host.kill->calls.empty());
  EXPECT_FALSE(outsider->try_wait().value());
}

TEST(ProcessIdentity, ProcessLaunchedInTheSessionIsKilledWithoutPromptAndItsFingerprint) {
  PipelineFixture fixture;
  ProcessHost host(fixture);
  auto launched = fixture.call("launch_app", Json{{"name", "sleep"}, {"session", "s"}});
  ASSERT_FALSE(launched.is_error) << first_text(launched);
  const std::int64_t pid = (*launched.structured_content)["pid"].get<std::int64_t>();
  auto expected = proc_fingerprint(pid);
  ASSERT_TRUE(expected);

  // A fingerprint the caller supplies is stripped; the tool sees the one the runtime proved.
  auto outcome = fixture.call(
      "kill_app", Json{{"pid", pid}, {"session", "s"}, {"_protected_process_fingerprint", {{"pid", 1}}}});
  ASSERT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(fixture.provider->asked, 0);
  const Json seen = host.kill->last_call();
  EXPECT_EQ(seen["_protected_process_fingerprint"], core::process_fingerprint_to_value(*expected));
  std::scoped_lock lock(host.mutex);
  auto status = host.children.at(0).wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(ProcessIdentity, ALaunchInAnotherSessionIsNotProven) {
  PipelineFixture fixture;
  ProcessHost host(fixture);
  auto launched = fixture.call("launch_app", Json{{"name", "sleep"}, {"session", "one"}});
  ASSERT_FALSE(launched.is_error);
  const auto pid = (*launched.structured_content)["pid"].get<std::int64_t>();
  EXPECT_EQ(refusal_code(fixture.call("kill_app", Json{{"pid", pid}, {"session", "two"}})),
            "foreign_process_termination_denied");
  EXPECT_TRUE(core::query_process_fingerprint(fixture.driver, static_cast<std::uint64_t>(pid), {}));
}

}  // namespace
