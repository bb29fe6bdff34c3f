// What an evaluation makes, copies and touches is charged where it happens, so shapes nobody listed
// end within the budget: a float sum of 480 terms per member, an array literal of 40,000 names per
// member, a long text named many times, and an import of 1,000 segments used by thousands of rules.
// Each row answers a value or the budget's refusal, and allocates a bounded amount doing so: what the
// evaluation (or the load) allocated is read from this program's own allocator, not from the clock.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "failing_allocation.hpp"
#include "lazy.hpp"
#include "rego_shapes.hpp"
#include "rego_test_support.hpp"

namespace {

namespace core = ovro_driver_core;
namespace shapes = velkor_test::rego_shapes;
using ovro_driver_sdk::testing::allocated_on_this_thread;

constexpr std::size_t kMiB = std::size_t{1} << 20;
const std::string kMemoryExhausted = "error: evaluation exceeded its memory budget";

struct Shape {
  const char* name;
  velkor_test::Lazy<std::string> policy;  // both built by the test
  velkor_test::Lazy<std::string> input;
  std::set<std::string> outcomes;  // what the row may answer
  std::size_t max_allocated;       // bytes the evaluation may allocate, in all
};

void PrintTo(const Shape& c, std::ostream* os) {
  *os << c.name;
}

class RegoDecisionBounds : public testing::TestWithParam<Shape> {};

TEST_P(RegoDecisionBounds, AnswersOrRunsOutAllocatingBoundedMemory) {
  const Shape& c = GetParam();
  core::RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("shape.rego", *c.policy));
  ASSERT_TRUE(evaluator.set_input_json(*c.input));
  const std::size_t before = allocated_on_this_thread();
  const std::string outcome = rego_test::outcome(evaluator, "data.t.x");
  const std::size_t allocated = allocated_on_this_thread() - before;
  EXPECT_TRUE(c.outcomes.contains(outcome)) << outcome;
  EXPECT_LE(allocated, c.max_allocated);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RegoDecisionBounds,
    testing::Values(
        // Each operator is charged, and a float operation its cost: 480 per member run the budget out.
        Shape{"float sum of 480 terms over 20,000 members",
              [] { return shapes::float_chain(480); },
              [] { return shapes::members_and_text(20'000); },
              {rego_test::kBudgetExhausted},
              128 * kMiB},
        // Each name a literal copies is charged, and the array it makes by its bytes.
        Shape{"array literal of 40,000 names per member",
              [] { return shapes::wide_array(40'000); },
              [] { return shapes::members_and_text(20'000); },
              {rego_test::kBudgetExhausted, kMemoryExhausted},
              128 * kMiB},
        // A text is shared, not copied, by every name of it.
        Shape{"a 600 KB text named 150 times",
              [] { return shapes::text_array(150); },
              [] { return shapes::members_and_text(1, 600'000); },
              {"Number(150)"},
              kMiB},
        Shape{"a 600 KB text named 8 times per member over 20,000 members",
              [] { return shapes::text_array_per_member(8); },
              [] { return shapes::members_and_text(20'000, 600'000); },
              {"Number(20000)", rego_test::kBudgetExhausted},
              32 * kMiB}),
    velkor_test::case_name(&Shape::name));

// The answer is written out whole (as JSON and as its text): every value in it is charged, shared or not.
INSTANTIATE_TEST_SUITE_P(Answers, RegoDecisionBounds,
                         testing::Values(Shape{"a list of 2,000 named once per member",
                                               [] { return shapes::shared_answer(); },
                                               [] { return shapes::members_and_text(2'000); },
                                               {rego_test::kBudgetExhausted, kMemoryExhausted},
                                               16 * kMiB}),
                         velkor_test::case_name(&Shape::name));

struct DeepImport {
  const char* name;
  std::size_t rules;
};

void PrintTo(const DeepImport& c, std::ostream* os) {
  *os << c.name;
}

class RegoDeepImport : public testing::TestWithParam<DeepImport> {};

// `import input.a.….a as deep` of 1,000 segments, used by every rule: the path is held once, so loading
// the file allocates a few times its size, and the decision is a value.
TEST_P(RegoDeepImport, LoadsOncePerPathAndDecides) {
  const DeepImport& c = GetParam();
  const std::string policy = shapes::deep_alias(1'000, c.rules);
  core::RegoEvaluator evaluator;
  const std::size_t before = allocated_on_this_thread();
  ASSERT_TRUE(evaluator.add_module("deep.rego", policy));
  const std::size_t allocated = allocated_on_this_thread() - before;
  EXPECT_LE(allocated, 200 * policy.size()) << policy.size() << " bytes of policy";
  ASSERT_TRUE(evaluator.set_input_json(R"({"a":{"a":{"a":1}}})"));
  EXPECT_EQ(rego_test::outcome(evaluator, "data.t.x"), "Boolean(false)");
}

INSTANTIATE_TEST_SUITE_P(Files, RegoDeepImport,
                         testing::Values(DeepImport{"23 KB", 1'000}, DeepImport{"45 KB", 2'000},
                                         DeepImport{"61 KB", 2'800}),
                         velkor_test::case_name(&DeepImport::name));

struct LongPath {
  const char* name;
  std::string longest;  // a policy whose path is as long as the bound lets it be
  std::string longest_value;
  std::string past;  // the same, one segment longer
  std::string message;
};

void PrintTo(const LongPath& c, std::ostream* os) {
  *os << c.name;
}

class RegoLongPath : public testing::TestWithParam<LongPath> {};

// A package names a place in a few segments; an import may be as long as a reference can be written.
// One segment past the bound is refused at that segment.
TEST_P(RegoLongPath, IsRefusedOneSegmentPastItsBound) {
  const LongPath& c = GetParam();
  EXPECT_EQ(rego_test::run({c.longest}), c.longest_value);
  EXPECT_EQ(rego_test::run({c.past}), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegoLongPath,
    testing::Values(
        LongPath{"package", "package " + shapes::joined("t", 64, ".") + "\nimport rego.v1\nx := 1\n",
                 "undefined", "package " + shapes::joined("a", 65, ".") + "\nx := 1\n",
                 "load error: m0.rego:1:137: the package has more than 64 segments"},
        LongPath{
            "import",
            "package t\nimport rego.v1\nimport input." + shapes::joined("a", 999, ".") + " as d\nx := 1\n",
            "Number(1)",
            "package t\nimport rego.v1\nimport input." + shapes::joined("a", 1'000, ".") + " as d\nx := 1\n",
            "load error: m0.rego:3:2012: the import path has more than 1000 segments"}),
    velkor_test::case_name(&LongPath::name));

// An allocation that fails while a policy loads refuses the load; the process goes on, and the same
// evaluator loads the policy once memory is there again.
TEST(RegoLoadOutOfMemory, EveryFailedAllocationRefusesTheLoad) {
  if (!ovro_driver_sdk::testing::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this program cannot keep a failure out of a destructor";
  }
  const std::string policy = shapes::deep_alias(20, 5) + "f(v) := [v, {v: 1}] if v != 0\ny := f(1)\n";
  std::size_t refused = 0;
  for (std::size_t n = 1;; ++n) {
    core::RegoEvaluator evaluator;
    ovro_driver_sdk::testing::fail_allocation_on_this_thread(n);
    std::expected<void, core::RegoError> added;
    EXPECT_NO_THROW(added = evaluator.add_module("m.rego", policy)) << "allocation " << n;
    const bool failed = ovro_driver_sdk::testing::allocation_failed_on_this_thread();
    ovro_driver_sdk::testing::fail_allocation_on_this_thread(0);
    if (!failed) {
      EXPECT_TRUE(added);
      EXPECT_EQ(rego_test::outcome(evaluator, "data.t.y"), "Array([1, {1: 1}])");
      break;
    }
    if (!added) {
      ++refused;
      EXPECT_EQ(added.error().message, "the policy ran out of memory while loading");
      EXPECT_EQ(added.error().module_name, "m.rego");
      ASSERT_TRUE(evaluator.add_module("m.rego", policy));
      EXPECT_EQ(rego_test::outcome(evaluator, "data.t.y"), "Array([1, {1: 1}])");
    }
  }
  EXPECT_GT(refused, 0U);
}

// Steps read a monotonic clock as they are charged; past the time bound the evaluation is refused as
// an exhausted budget is. The clock here moves a second at every reading, so the bound is met however
// fast the machine; with the real clock the same evaluation answers.
std::chrono::steady_clock::time_point fast_clock() {
  static thread_local std::chrono::steady_clock::time_point now{};
  now += std::chrono::seconds(1);
  return now;
}

// Literals with one solution run one after another in a loop of their own, not inside each other: the
// clock and the memory bound are checked there as wherever else a step or a byte is charged.
std::string one_after_another(const std::string& literal, std::size_t n) {
  return "package t\nimport rego.v1\nsafe(p) if startswith(p, \"/home/\")\nx if {\n  " +
         shapes::joined(literal, n, "\n  ") + "\n}\n";
}

struct Bounded {
  const char* name;
  std::string policy;
  std::string input;
  std::string answer;  // with the default bounds
};

TEST(RegoTimeBound, IsRefusedAsTheBudgetIs) {
  const std::string home = R"({"l":[1],"p":"/home/a"})";
  const Bounded rows[] = {
      {"a comprehension over 1,000 members",
       "package t\nimport rego.v1\nx := count([i | some i in input.l; i >= 0])\n",
       shapes::members_and_text(1'000), "Number(1000)"},
      {"64 helper calls one after another", one_after_another("safe(input.p)", 64), home, "Boolean(true)"},
      {"2,000 comparisons one after another", one_after_another("input.l[0] == 1", 2'000), home,
       "Boolean(true)"},
  };
  core::RegoLimits timed;
  timed.clock = fast_clock;
  timed.max_time = std::chrono::seconds(4);  // the same on every build: four readings
  for (const Bounded& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rego_test::run({row.policy}, row.input, "data.t.x", timed), rego_test::kBudgetExhausted);
    EXPECT_EQ(rego_test::run({row.policy}, row.input, "data.t.x"), row.answer);
  }
}

// The time bound is the evaluating thread's own running time: an evaluation held off its processor by
// other work keeps what it may do, while one that runs past the bound is still ended.
std::chrono::nanoseconds thread_running_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct TimedAnswer {
  std::string answer;
  std::chrono::nanoseconds ran{};
  std::chrono::nanoseconds took{};
};

TimedAnswer decide_timed(const std::string& policy, const std::string& input, core::RegoLimits limits) {
  core::RegoEvaluator evaluator(limits);
  EXPECT_TRUE(evaluator.add_module("m.rego", policy));
  EXPECT_TRUE(evaluator.set_input_json(input));
  const auto ran = thread_running_time();
  const auto took = std::chrono::steady_clock::now();
  TimedAnswer timed{rego_test::outcome(evaluator, "data.t.x")};
  timed.ran = thread_running_time() - ran;
  timed.took = std::chrono::steady_clock::now() - took;
  return timed;
}

TEST(RegoTimeBound, CountsOnlyTheTimeTheEvaluationRuns) {
  const std::string policy = "package t\nimport rego.v1\nx := count([i | some i in input.l; i + 0.5 > 0])\n";
  const std::string input = shapes::members_and_text(20'000);
  core::RegoLimits unbounded;
  unbounded.max_time = std::chrono::hours(1);
  const TimedAnswer alone = decide_timed(policy, input, unbounded);
  ASSERT_EQ(alone.answer, "Number(20000)");

  // Three times what it needs of its own time, while it shares one processor with seven busy threads
  // and so takes several times that on the wall clock.
  core::RegoLimits room;
  room.max_time =
      std::max(std::chrono::milliseconds(30), std::chrono::ceil<std::chrono::milliseconds>(alone.ran * 3));
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) {
    ++cpu;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  constexpr int kBusy = 7;
  std::atomic<bool> done{false};
  std::atomic<int> spinning{0};
  std::vector<std::thread> busy;
  for (int i = 0; i < kBusy; ++i) {
    busy.emplace_back([&] {
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      ++spinning;
      while (!done.load(std::memory_order_relaxed)) {
      }
    });
  }
  EXPECT_TRUE(velkor_test::eventually([&] { return spinning.load() == kBusy; }));
  TimedAnswer shared;
  std::thread evaluating([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    shared = decide_timed(policy, input, room);
  });
  evaluating.join();
  done = true;
  for (auto& t : busy) {
    t.join();
  }
  EXPECT_GT(shared.took, room.max_time) << "the evaluation was not held off its processor";
  EXPECT_EQ(shared.answer, "Number(20000)")
      << "it ran " << shared.ran.count() << " ns of " << shared.took.count() << " ns, alone "
      << alone.ran.count() << " ns";

  // Its own time past the bound ends it as an exhausted budget does.
  core::RegoLimits short_of_it;
  short_of_it.max_time = std::chrono::ceil<std::chrono::milliseconds>(alone.ran / 4);
  if (short_of_it.max_time > std::chrono::milliseconds(0)) {
    EXPECT_EQ(decide_timed(policy, input, short_of_it).answer, rego_test::kBudgetExhausted);
  }
}

// What an evaluation makes is counted against its memory bound as well as its steps.
TEST(RegoMemoryBound, RefusesWhatIsMadePastIt) {
  const std::string twice = "count(concat(\"\", [input.t, input.t])) > 0";
  const Bounded rows[] = {
      {"three copies of a text joined",
       "package t\nimport rego.v1\nx := count(concat(\"\", [input.t, input.t, input.t]))\n",
       shapes::members_and_text(0, 400'000), "Number(1200000)"},
      {"two joins one after another", one_after_another(twice, 2), shapes::members_and_text(0, 400'000),
       "Boolean(true)"},
  };
  core::RegoLimits small;
  small.max_bytes = kMiB;
  for (const Bounded& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rego_test::run({row.policy}, row.input, "data.t.x", small),
              "error: evaluation exceeded its memory budget");
    EXPECT_EQ(rego_test::run({row.policy}, row.input, "data.t.x"), row.answer);
  }
}

}  // namespace
