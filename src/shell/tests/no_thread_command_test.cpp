// The page's task commands when no thread can be made for them: each is rejected at once with its
// failure, and the quit does not wait for it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "child_faults.hpp"
#include "case_name.hpp"
#include "refuse_new_threads.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo::testing {
namespace {

using support::json::Value;

struct TaskCommand {
  std::string name;
  std::string webview;
  Value args;
};

void PrintTo(const TaskCommand& row, std::ostream* os) {
  *os << row.name;
}

class NoThreadForACommand : public ShellFixture, public ::testing::WithParamInterface<TaskCommand> {};

TEST_P(NoThreadForACommand, TheCommandIsRejectedWithItsFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    start();
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
    }
    const auto reply = call(row.webview, row.name, row.args);
    if (rejection(reply) != "command " + row.name + " failed") {
      fault("answered " + reply.value.dump());
    }
    if (!application_->commands().settle(std::chrono::steady_clock::now())) {
      fault("the quit still waits for the command");
    }
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoThreadForACommand,
    ::testing::Values(TaskCommand{"access_saved", "main", Value{{"address", "https://localhost"}}},
                      TaskCommand{"open_console", "main", Value{{"address", "https://localhost"}}},
                      TaskCommand{"cancel_connection", "main", Value::object()}),
    velkor_test::case_name(&TaskCommand::name));

}  // namespace
}  // namespace velkor_tarvo::testing
