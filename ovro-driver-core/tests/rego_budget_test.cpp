// The step budget counts the work an evaluation does, not only the literals it tries: every member a
// membership test, an iteration or a comprehension visits, every value and every 16 bytes of text a
// built-in reads or writes, every value a comparison visits. So a policy whose work grows as the square
// of its input's size runs out of budget (and fails closed) instead of holding the call, while the same
// policy over a small input still answers. Counts only: no row measures time.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

// {"l": [0, 1, …, n-1], "m": the same, "s": ["0", …], "t": "xxxx…" of 16·n bytes}
std::string input_of(int n) {
  std::string l;
  std::string s;
  for (int i = 0; i < n; ++i) {
    l += (i == 0 ? "" : ",") + std::to_string(i);
    s += std::string(i == 0 ? "" : ",") + "\"" + std::to_string(i) + "\"";
  }
  return "{\"l\":[" + l + "],\"m\":[" + l + "],\"s\":[" + s + "],\"t\":\"" +
         std::string(static_cast<std::size_t>(n) * 16, 'x') + "\"}";
}

struct Scan {
  const char* name;
  const char* body;  // x's value: a count of n for the input of n items
};

void PrintTo(const Scan& c, std::ostream* os) {
  *os << c.name;
}

class RegoBudgetScan : public testing::TestWithParam<Scan> {};

// Each policy visits n items n times. At 100 items (10,000 visits) it answers within a budget of
// 50,000 steps; at 1,000 items (1,000,000 visits) the same budget runs out, whatever the kind of scan.
TEST_P(RegoBudgetScan, QuadraticWorkRunsOutOfBudget) {
  const Scan& c = GetParam();
  const std::string policy = std::string("package t\nimport rego.v1\nx := ") + c.body;
  const ovro_driver_core::RegoLimits limits{.max_steps = 50'000};
  EXPECT_EQ(rego_test::run({policy}, input_of(100), "data.t.x", limits), "Number(100)");
  EXPECT_EQ(rego_test::run({policy}, input_of(1000), "data.t.x", limits),
            "error: evaluation exceeded its step budget");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RegoBudgetScan,
    testing::Values(
        Scan{"membership", "count([a | some a in input.l; a in input.l])"},
        Scan{"membership of the last member",
             "count([a | some a in input.l; 99999 in input.l; false] ) + count(input.l)"},
        Scan{"equality of whole arrays", "count([a | some a in input.l; input.l == input.m])"},
        Scan{"a built-in reading an array", "count([a | some a in input.l; concat(\",\", input.s) != \"\"])"},
        Scan{"a built-in writing an array",
             "count([a | some a in input.l; count(array.concat(input.l, [])) > 0])"},
        Scan{"a built-in reading text", "count([a | some a in input.l; not contains(input.t, \"y\")])"},
        Scan{"sprintf of an array", "count([a | some a in input.l; sprintf(\"%v\", [input.l]) != \"\"])"},
        Scan{"set union",
             "count([a | some a in input.l; count(s | {-1}) > 0])\ns := {x | some x in input.l}"},
        Scan{"iteration by reference", "count([a | some a in input.l; input.m[_] == a])"},
        Scan{"every", "count([a | some a in input.l; every b in input.m { b >= 0 }])"}),
    velkor_test::case_name(&Scan::name));

// The policy of a large list at the default budget: 20,000 items is 200 million visits, far past the
// 200,000 steps, and the evaluation fails closed.
TEST(RegoBudget, TheDefaultBudgetStopsAQuadraticScanOfALargeList) {
  EXPECT_EQ(rego_test::run({"package t\nimport rego.v1\nx := count([a | some a in input.l; a in input.l])"},
                           input_of(20'000)),
            "error: evaluation exceeded its step budget");
}

// Linear work over a large input still answers at the default budget: one pass over 20,000 members.
TEST(RegoBudget, OnePassOverALargeListAnswers) {
  EXPECT_EQ(rego_test::run({"package t\nimport rego.v1\nx := count([a | some a in input.l; a >= 0])"},
                           input_of(20'000)),
            "Number(20000)");
}

// Comparisons are counted on the thread that makes them, against the evaluation running there: a
// thread whose evaluations run out of budget adds nothing to another thread's count. The light policy
// needs a fraction of its 5,000 steps; the heavy thread counts 200,000 per evaluation, so any of its
// counts leaking across would exhaust the light one at once.
TEST(RegoBudget, EachThreadCountsOnlyItsOwnComparisons) {
  ovro_driver_core::RegoEvaluator heavy;
  ASSERT_TRUE(heavy.add_module(
      "heavy.rego", "package t\nimport rego.v1\nx := count([a | some a in input.l; a in input.l])"));
  ASSERT_TRUE(heavy.set_input_json(input_of(2000)));
  ovro_driver_core::RegoEvaluator light(ovro_driver_core::RegoLimits{.max_steps = 5000});
  ASSERT_TRUE(light.add_module(
      "light.rego", "package t\nimport rego.v1\nx := count([a | some a in input.l; a in input.l])"));
  ASSERT_TRUE(light.set_input_json(input_of(30)));
  ASSERT_EQ(rego_test::outcome(light, "data.t.x"), "Number(30)");

  std::string heavy_outcome;
  std::thread other([&] {
    for (int i = 0; i < 20; ++i) {
      heavy_outcome = rego_test::outcome(heavy, "data.t.x");
    }
  });
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    answered += rego_test::outcome(light, "data.t.x") == "Number(30)" ? 1 : 0;
  }
  other.join();
  EXPECT_EQ(heavy_outcome, "error: evaluation exceeded its step budget");
  EXPECT_EQ(answered, 2000);
}

}  // namespace
