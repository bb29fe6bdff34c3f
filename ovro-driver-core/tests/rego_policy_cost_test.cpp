// A policy's work is counted where it is spent, by the meters of the load or of the decision that
// does it: a constant pattern is compiled once, by the load, and a decision after it compiles nothing;
// a heavy pattern is charged what compiling it costs before RE2 sees it, at load and during an
// evaluation alike; and reading a call's arguments into the input counts in the evaluation's memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "case_name.hpp"
#include "failing_allocation.hpp"
#include "ovro_driver_core/policy.hpp"
#include "rego_test_support.hpp"

namespace {

namespace core = ovro_driver_core;
using ovro_driver_sdk::testing::allocated_on_this_thread;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A file name a person would check: letters and digits of any script, space, dot, underscore, dash.
const std::string kNameRule = R"(^[\p{L}\p{N} ._-]{1,255}$)";

// The decision a loaded policy makes for one call after its load: it searches the pattern the load
// compiled and compiles none of its own. Compiling this one allocates about 70 MB; its search, RE2's
// NFA over a program of 342,000 instructions, allocates its thread lists, a fifth of that.
TEST(RegoKeptPattern, ADecisionAfterTheLoadCompilesNothing) {
  core::RegoEvaluator policy;
  const std::size_t before_load = allocated_on_this_thread();
  ASSERT_TRUE(policy.add_module(
      "names.rego", "package t\nimport rego.v1\nx if regex.match(`" + kNameRule + "`, input.name)\n"));
  const std::size_t load = allocated_on_this_thread() - before_load;
  for (const char* name : {"report.txt", "informe_2026-12.pdf", "año nuevo.md"}) {
    core::RegoEvaluator decision = policy;
    ASSERT_TRUE(decision.set_input_json(nlohmann::json{{"name", name}}.dump()));
    const std::size_t before = allocated_on_this_thread();
    EXPECT_EQ(rego_test::outcome(decision, "data.t.x"), "Boolean(true)") << name;
    EXPECT_LE(allocated_on_this_thread() - before, load / 3)
        << "bytes allocated deciding " << name << ", beside the load's " << load;
  }
}

// Distinct patterns each compiling into about 150,000 instructions of Unicode classes.
std::string heavy_pattern(int i) {
  return std::to_string(i) + rego_test::repeat("\\pL", 146);
}

struct CompileCharge {
  const char* name;
  bool in_policy;  // written in the policy, else taken from the input
  int patterns;
  const char* outcome;
};

void PrintTo(const CompileCharge& c, std::ostream* os) {
  *os << c.name;
}

class RegoCompileCharge : public testing::TestWithParam<CompileCharge> {};

TEST_P(RegoCompileCharge, IsRefusedByTheBudgetBeforeItIsPaid) {
  const CompileCharge& c = GetParam();
  std::string policy = "package t\nimport rego.v1\nx if {\n";
  nlohmann::json patterns = nlohmann::json::array();
  for (int i = 0; i < c.patterns; ++i) {
    if (c.in_policy) {
      policy += "  not regex.match(`" + heavy_pattern(i) + "`, input.s)\n";
    } else {
      patterns.push_back(heavy_pattern(i));
    }
  }
  if (!c.in_policy) {
    policy += "  every p in input.ps { not regex.match(p, input.s) }\n";
  }
  policy += "}\n";
  EXPECT_EQ(rego_test::run({policy}, nlohmann::json{{"s", "1"}, {"ps", patterns}}.dump()), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Heavy, RegoCompileCharge,
    testing::Values(CompileCharge{"one constant pattern", true, 1, "Boolean(true)"},
                    CompileCharge{"four constant patterns", true, 4, "Boolean(true)"},
                    // Compiling sixteen passes the load's steps before it is done; what they would keep
                    // (a program of 8 bytes an instruction each, with no room for a DFA's states) fits.
                    CompileCharge{"sixteen constant patterns", true, 16,
                                  "load error: the policy ran out of its step budget while loading"},
                    CompileCharge{"one pattern from the input", false, 1, "Boolean(true)"},
                    CompileCharge{"four patterns from the input", false, 4,
                                  "error: evaluation exceeded its step budget"}),
    velkor_test::case_name(&CompileCharge::name));

struct ArgumentsRead {
  const char* name;
  int members;  // objects of one member each, in one array
  std::uint64_t max_mib;
  const char* outcome;  // "allow", or the failure's message
};

void PrintTo(const ArgumentsRead& c, std::ostream* os) {
  *os << c.name;
}

class RegoArgumentsRead : public testing::TestWithParam<ArgumentsRead> {};

// The arguments become the input inside the evaluation's meters: what they take is held to the same
// bound as the rest of the evaluation, not allowed beside it.
TEST_P(RegoArgumentsRead, CountInTheEvaluationsMemory) {
  const ArgumentsRead& c = GetParam();
  core::RegoEvaluator evaluator(core::RegoLimits{.max_bytes = c.max_mib * kMiB});
  ASSERT_TRUE(evaluator.add_module("p.rego", "package ovro.policy\nimport rego.v1\nallow if true\n"));
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < c.members; ++i) {
    items.push_back({{"a", i}});
  }
  const core::PolicyDecision decision =
      core::evaluate_rego_policy(core::RegoPolicy{evaluator}, "click", {{"items", items}});
  if (std::string(c.outcome) == "allow") {
    EXPECT_TRUE(std::holds_alternative<core::PolicyAllow>(decision));
  } else {
    const auto* failure = std::get_if<core::PolicyFailure>(&decision);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, c.outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, RegoArgumentsRead,
                         testing::Values(ArgumentsRead{"100000 objects under 4 MiB", 100'000, 4,
                                                       "evaluation exceeded its memory budget"},
                                         ArgumentsRead{"100000 objects under the default bound", 100'000, 64,
                                                       "allow"}),
                         velkor_test::case_name(&ArgumentsRead::name));

}  // namespace
