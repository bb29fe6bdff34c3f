// The worst shape of each kind of work the budget charges by size, over inputs as large as a call may
// carry (1 MiB): a regular expression whose states RE2's DFA cannot keep, a long expression compiled
// during the evaluation (a pattern or glob from the input), numbers of many digits compared, divided
// and read by to_number. Each decision ends with the language's value or the budget error, never the
// time it took; one that answers is charged at least the worst-case cost of the work it did, found by
// the budget just short of it running out.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

constexpr std::size_t kKiB = 1024;
const std::string& kExhausted = rego_test::kBudgetExhausted;
using rego_test::repeat;

std::string digits(std::size_t n) {
  return "9" + repeat("123456789", n / 9).substr(0, n - 1);
}

struct Shape {
  const char* name;
  const char* rule;            // defines x
  std::string (*input)();      // the input JSON, about 1 MiB
  const char* expected;        // the value at the default budget, or nullptr when that budget runs out
  std::uint64_t least_steps;   // an answer is charged at least this many steps
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

// 512 Ki repetitions of "ab": a[ab]{1000}c has 2^1000 DFA states to visit, so RE2 falls back to the NFA.
std::string a_and_b() {
  return R"({"p":"a[ab]{1000}c","t":")" + repeat("ab", 512 * kKiB) + R"("})";
}
std::string wildcards() {
  return R"({"g":")" + repeat("?", kKiB * kKiB) + R"("})";
}
// A total of 940,000 digits and 300 parts of 1.5: every division reads the total as a float.
std::string parts_of_a_long_total() {
  return R"({"total":)" + digits(940'000) + R"(,"parts":[)" + repeat("1.5,", 299) + "1.5]}";
}
std::string a_mib_of_digits() {
  return R"({"d":")" + digits(kKiB * kKiB - 256) + R"(","l":[)" + repeat("0,", 99) + "0]}";
}
// Two integers of 500,000 digits that differ in the last.
std::string two_long_integers() {
  const std::string n = digits(500'000);
  return R"({"n":)" + n + "0" + R"(,"m":)" + n + "1}";
}
// 10^500000 written short, and 10^500000 + 1: compared, the short one is expanded to all its digits.
std::string a_power_and_one_more() {
  return R"({"p":1e500000,"n":1)" + repeat("0", 499'999) + "1}";
}

// 10^9999 written in six bytes: added exactly, it is expanded to all of its 10,000 digits.
std::string a_short_power() {
  return R"({"p":1e9999,"q":1})";
}

const Shape kShapes[] = {
    {"regex the DFA gives up on", "x := regex.match(\"a[ab]{1000}c\", input.t)", a_and_b, nullptr, 0},
    {"regex from the input the DFA gives up on", "x := regex.match(input.p, input.t)", a_and_b, nullptr, 0},
    {"glob of a MiB of wildcards", "x := glob.match(input.g, [], \"x\")", wildcards, nullptr, 0},
    {"parts divided by a long total", "x if { every p in input.parts { p / input.total <= 0.5 } }",
     parts_of_a_long_total, "Boolean(true)", 940'000 / 32},
    {"to_number of a MiB of digits again and again", "x if { some _ in input.l; to_number(input.d) < 0 }",
     a_mib_of_digits, nullptr, 0},
    {"to_number of a MiB of digits once", "x := to_number(input.d) > 0", a_mib_of_digits, "Boolean(true)",
     kKiB * kKiB / 32},
    {"comparison of two long integers", "x := input.n < input.m", two_long_integers, "Boolean(true)",
     1'000'000 / 32},
    {"comparison of a power and one more", "x := input.p < input.n", a_power_and_one_more, "Boolean(true)",
     500'000 / 32},
    {"sum with a short-written power", "x := input.p + input.q > input.q", a_short_power, "Boolean(true)",
     9'999 / 32},
};

class RegoWorstShape : public testing::TestWithParam<Shape> {};

TEST_P(RegoWorstShape, AnswersOrRunsOutChargedItsWorstCase) {
  const Shape& s = GetParam();
  const std::string input = s.input();
  ASSERT_LE(input.size(), kKiB * kKiB + 64);
  const std::string policy = std::string("package t\nimport rego.v1\n") + s.rule;
  if (s.expected == nullptr) {
    EXPECT_EQ(rego_test::run({policy}, input), kExhausted);
    return;
  }
  EXPECT_EQ(rego_test::run({policy}, input), s.expected);
  EXPECT_EQ(rego_test::run({policy}, input, "data.t.x", {.max_steps = s.least_steps}), kExhausted)
      << "the work is charged at its worst-case rate";
}

// Work kept with a shared value (a long number read as a float once) is charged to every evaluation
// that uses it: at the largest budget a fresh evaluator runs out at, a second evaluation and a copy
// sharing the input run out too, rather than answering on what the first one paid for.
TEST_P(RegoWorstShape, AnEvaluationIsChargedWhatAnEarlierOneKept) {
  const Shape& s = GetParam();
  if (s.expected == nullptr) {
    GTEST_SKIP() << "runs out at the default budget whatever ran before";
  }
  const std::string policy = std::string("package t\nimport rego.v1\n") + s.rule;
  const std::string input = s.input();
  auto fresh = [&](std::uint64_t steps) {
    auto evaluator = std::make_unique<ovro_driver_core::RegoEvaluator>(
        ovro_driver_core::RegoLimits{.max_steps = steps});
    EXPECT_TRUE(evaluator->add_module("m0.rego", policy).has_value());
    EXPECT_TRUE(evaluator->set_input_json(input).has_value());
    return evaluator;
  };
  // The largest budget a fresh evaluator runs out at lies in [low, high).
  std::uint64_t low = s.least_steps;
  std::uint64_t high = ovro_driver_core::RegoLimits{}.max_steps;
  ASSERT_EQ(rego_test::outcome(*fresh(low), "data.t.x"), kExhausted);
  ASSERT_EQ(rego_test::outcome(*fresh(high), "data.t.x"), s.expected);
  while (high - low > 1) {
    const std::uint64_t middle = low + (high - low) / 2;
    (rego_test::outcome(*fresh(middle), "data.t.x") == kExhausted ? low : high) = middle;
  }
  auto evaluator = fresh(low);
  const ovro_driver_core::RegoEvaluator copy = *evaluator;
  EXPECT_EQ(rego_test::outcome(*evaluator, "data.t.x"), kExhausted);
  EXPECT_EQ(rego_test::outcome(*evaluator, "data.t.x"), kExhausted) << "the second evaluation";
  EXPECT_EQ(rego_test::outcome(copy, "data.t.x"), kExhausted) << "the copy's";
}

INSTANTIATE_TEST_SUITE_P(WorstShapes, RegoWorstShape, testing::ValuesIn(kShapes),
                         velkor_test::case_name(&Shape::name));

}  // namespace
