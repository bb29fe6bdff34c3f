// The ends the quit waits for, each allocation they make failing in turn: the process survives, the end
// is told and counted, and the quit sees every command gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "case_name.hpp"
#include "failing_allocation.hpp"
#include "shell/commands_under_way.hpp"

namespace velkor_tarvo::shell {
namespace {

namespace allocation = ovro_driver_sdk::testing;

// A sweep stops at its first run that no failure reached; far fewer allocations than this are made.
constexpr std::size_t kMostAllocations = 2'000;

using Fault = std::function<void(std::size_t, const char*)>;

// A command ends while the quit watches the ends (as the app's end registers its note): each
// allocation of the ticket's end fails in turn.
void command_end_during_the_quit(const Fault& fault) {
  for (std::size_t n = 1; n <= kMostAllocations; ++n) {
    CommandsUnderWay commands;
    std::atomic<int> told{0};
    std::atomic<std::size_t> last_left{99};
    commands.on_end([&](std::size_t left) {
      last_left = left;
      told.fetch_add(1);
    });
    auto ticket = std::make_unique<CommandsUnderWay::Ticket>(commands.enter());
    allocation::fail_allocation_on_this_thread(n);
    ticket.reset();
    const bool failed = allocation::allocation_failed_on_this_thread();
    allocation::fail_allocation_on_this_thread(0);
    if (told.load() != 1 || last_left.load() != 0) {
      fault(n, "the end was not told");
    }
    if (!commands.settle(std::chrono::steady_clock::now())) {
      fault(n, "the quit still sees the command under way");
    }
    if (!failed) {
      return;
    }
  }
  fault(kMostAllocations, "the end never ran to its end");
}

struct EndCase {
  std::string name;
  void (*sweep)(const Fault&);
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndAllocation : public ::testing::TestWithParam<EndCase> {};

// A fault would end the process, so each sweep runs in a child that reports its faults on stderr and
// by its exit code.
TEST_P(EndAllocation, EachFailingAllocationLeavesTheProcessAndTheEndIsTold) {
  if (!allocation::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this build does not export the symbols that keep a failure out of a destructor";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto sweep = GetParam().sweep;
  const auto child = [sweep] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    sweep([&](std::size_t n, const char* what) {
      std::fprintf(stderr, "allocation %zu: %s\n", n, what);
      ++faults;
    });
    std::fflush(stderr);
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, EndAllocation,
                         ::testing::Values(EndCase{"command end during the quit",
                                                   command_end_during_the_quit}),
                         velkor_test::case_name(&EndCase::name));

}  // namespace
}  // namespace velkor_tarvo::shell
