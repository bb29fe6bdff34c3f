// What a decision costs beside its own work. Its time bound is the evaluating thread's processor time,
// and reading that is a system call of about what a whole small decision takes; its stack bound needs
// where the thread's stack ends, which for the main thread means reading /proc/self/maps. A driver
// deciding one tool call after another reads the time about once a tick of the coarse clock and asks
// for its stack once, not once a decision.
//
// This program counts both itself: its clock_gettime and pthread_getattr_np stand in front of the C
// library's (the core's calls bind to them) and count, on each thread, the reads of the thread's
// processor time and the questions about its stack. Not in a sanitized build: the sanitizers' own
// threads call both before they have the thread-local storage the counting uses.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

#include "case_name.hpp"
#include "ovro_driver_core/policy.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELKOR_COUNTS_CLOCK_READS 0
#else
#define VELKOR_COUNTS_CLOCK_READS 1
#endif

namespace {

constinit thread_local std::uint64_t thread_time_reads = 0;
constinit thread_local std::uint64_t stack_questions = 0;

using ClockRead = int (*)(clockid_t, timespec*);

ClockRead c_library_clock() {
  static const auto real = reinterpret_cast<ClockRead>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

}  // namespace

#if VELKOR_COUNTS_CLOCK_READS
extern "C" int clock_gettime(clockid_t clock, timespec* now) noexcept {
  if (clock == CLOCK_THREAD_CPUTIME_ID) {
    ++thread_time_reads;
  }
  return c_library_clock()(clock, now);
}

extern "C" int pthread_getattr_np(pthread_t thread, pthread_attr_t* attributes) noexcept {
  using Ask = int (*)(pthread_t, pthread_attr_t*);
  static const auto real = reinterpret_cast<Ask>(dlsym(RTLD_NEXT, "pthread_getattr_np"));
  ++stack_questions;
  return real(thread, attributes);
}
#endif

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

std::chrono::nanoseconds coarse_clock() {
  timespec now{};
  c_library_clock()(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds coarse_tick() {
  timespec resolution{};
  clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
  return std::chrono::seconds(resolution.tv_sec) + std::chrono::nanoseconds(resolution.tv_nsec);
}

struct PolicyFile {
  const char* name;
  const char* file;  // its name tells the loader its language
  const char* text;
};

void PrintTo(const PolicyFile& row, std::ostream* os) {
  *os << row.name;
}

const PolicyFile kPolicies[] = {
    {"YAML constraints", "policy.yaml",
     "allow:\n  rules:\n    - tool: click\n      constraints:\n        x: {min: 0, max: 4000}\n"
     "        button: {allowed: [left, right]}\n        label: {max_length: 64, pattern: '^[A-Za-z ]+$'}\n"},
    {"Rego rules", "policy.rego",
     "package ovro.policy\nimport rego.v1\ndefault allow := false\n"
     "allow if {\n  input.tool == \"click\"\n  input.arguments.x < 4000\n  input.arguments.button in "
     "{\"left\", \"right\"}\n}\n"},
};

class ClockReads : public testing::TestWithParam<PolicyFile> {};

TEST_P(ClockReads, AreAboutOneATickAndTheStackIsAskedForOnce) {
  if (!VELKOR_COUNTS_CLOCK_READS) {
    GTEST_SKIP() << "a sanitized build cannot count the calls (see the top of this file)";
  }
  const PolicyFile& row = GetParam();
  velkor_test::TempDir dir;
  const std::string path = dir.write(row.file, row.text).string();
  const auto policy = core::load_permission_policy(path);
  ASSERT_TRUE(policy) << policy.error().message;
  const Json arguments = {{"x", 320}, {"button", "left"}, {"label", "Save changes"}};

  constexpr int kDecisions = 2'000;
  // The first decision on this thread, once: what it asks it may ask.
  ASSERT_TRUE(
      std::holds_alternative<core::PolicyAllow>(core::decide_permission_policy(*policy, "click", arguments)));
  const std::uint64_t reads_before = thread_time_reads;
  const std::uint64_t questions_before = stack_questions;
  const auto started = coarse_clock();
  int allowed = 0;
  for (int i = 0; i < kDecisions; ++i) {
    allowed +=
        std::holds_alternative<core::PolicyAllow>(core::decide_permission_policy(*policy, "click", arguments))
            ? 1
            : 0;
  }
  const std::uint64_t reads = thread_time_reads - reads_before;
  // Each read needs a tick of its own: no more of them than the ticks the loop saw.
  const auto ticks = static_cast<std::uint64_t>((coarse_clock() - started) / coarse_tick()) + 1;

  EXPECT_EQ(allowed, kDecisions);
  EXPECT_EQ(stack_questions - questions_before, 0u)
      << kDecisions << " decisions asked where this thread's stack ends";
  EXPECT_LE(reads, ticks) << kDecisions << " decisions read the thread's processor time " << reads
                          << " times over " << ticks << " ticks of the coarse clock";
}

INSTANTIATE_TEST_SUITE_P(Decisions, ClockReads, testing::ValuesIn(kPolicies),
                         velkor_test::case_name(&PolicyFile::name));

}  // namespace
