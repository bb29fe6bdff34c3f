// Values computed far deeper than anything a policy spells, decided on a thread whose stack is
// kRegoStackBytes (256 KiB in an optimised build): the bound on a value's depth refuses each where it
// is made, and values at the bound are made, compared, printed, converted and dropped within that stack.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "case_name.hpp"
#include "ovro_driver_core/policy.hpp"
#include "ovro_driver_core/rego.hpp"
#include "rego_test_support.hpp"
#include "rego_value_depth_cases.hpp"
#include "small_stack.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;

// "allow", or what else the policy decided for a call whose arguments ask it to build.
std::string load_and_decide(const std::string& file) {
  auto loaded = core::load_permission_policy(file);
  if (!loaded) {
    return "not loaded: " + loaded.error().cause;
  }
  auto arguments = support::json::parse(rego_value_depth::kArguments);
  if (!arguments) {
    return "bad arguments";
  }
  auto decision = core::decide_permission_policy(*loaded, "click", *arguments);
  if (std::holds_alternative<core::PolicyAllow>(decision)) {
    return "allow";
  }
  if (const auto* deny = std::get_if<core::PolicyDeny>(&decision)) {
    return "deny: " + deny->message;
  }
  return "error: " + std::get<core::PolicyFailure>(decision).message;
}

class RegoValueDepthOnASmallStack : public testing::TestWithParam<rego_value_depth::Case> {};

TEST_P(RegoValueDepthOnASmallStack, MakesValuesUpToTheBoundAndRefusesDeeperOnesWhereTheyAreMade) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("value-depth");
  const std::string file = dir.write("policy.rego", *c.module).string();
  std::string outcome;
  velkor_test::on_small_stack([&] { outcome = load_and_decide(file); });
  EXPECT_EQ(outcome, c.refusal.empty() ? "allow" : "error: " + c.refusal);
}

INSTANTIATE_TEST_SUITE_P(AtAndPastTheBound, RegoValueDepthOnASmallStack,
                         testing::ValuesIn(rego_value_depth::cases()),
                         velkor_test::case_name(&rego_value_depth::Case::name));

// A rule whose value is at the bound is answered: converted to JSON, rendered for diagnostics and
// dropped on the small stack; one level more is the rule's evaluation error.
TEST(RegoValueDepthAnswer, AValueAtTheBoundIsAnsweredAndOnePastItIsAnError) {
  const std::string head =
      "package t\nb(x) := " + rego_value_depth::wrapped(rego_value_depth::Shape::array, 16) +
      "\nat := " + rego_value_depth::applied(8, "1") + "\n";
  const std::string brackets(128, '[');
  const std::string closing(128, ']');
  std::string at;
  std::string past;
  std::string json;
  velkor_test::on_small_stack([&] {
    at = rego_test::run({head}, "{}", "data.t.at");
    past = rego_test::run({head + "past := [at]\n"}, "{}", "data.t.past");
    core::RegoEvaluator evaluator;
    if (evaluator.add_module("m.rego", head)) {
      if (auto answer = evaluator.evaluate("data.t.at"); answer && *answer) {
        json = (*answer)->json.dump();
      }
    }
  });
  EXPECT_EQ(at, "Array(" + brackets + "1" + closing + ")");
  EXPECT_EQ(json, brackets + "1" + closing);
  EXPECT_EQ(past, "error: " + std::string(rego_value_depth::kTooDeep));
}

}  // namespace
