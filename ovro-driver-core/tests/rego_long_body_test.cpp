// Bodies that call a helper or make a comprehension a thousand times one after another, loaded and
// decided through the policy loader on a thread whose stack is kRegoStackBytes (256 KiB in an optimised
// build): only real nesting counts against the bound on nesting, and it is still refused one level past
// it.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "case_name.hpp"
#include "ovro_driver_core/policy.hpp"
#include "rego_long_body_cases.hpp"
#include "small_stack.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using rego_long_body::Outcome;

struct Decided {
  Outcome outcome = Outcome::load_error;
  std::string message;
};

Decided load_and_decide(const std::string& file, const std::string& arguments) {
  auto loaded = core::load_permission_policy(file);
  if (!loaded) {
    const std::string& cause = loaded.error().cause;
    return {Outcome::load_error, cause.starts_with(file + ":") ? cause.substr(file.size() + 1) : cause};
  }
  auto parsed = support::json::parse(arguments);
  if (!parsed) {
    return {Outcome::load_error, "bad arguments"};
  }
  auto decision = core::decide_permission_policy(*loaded, "click", *parsed);
  if (std::holds_alternative<core::PolicyAllow>(decision)) {
    return {Outcome::allow, ""};
  }
  if (std::holds_alternative<core::PolicyDeny>(decision)) {
    return {Outcome::deny, ""};
  }
  return {Outcome::evaluation_error, std::get<core::PolicyFailure>(decision).message};
}

class RegoLongBodyOnASmallStack : public testing::TestWithParam<rego_long_body::Case> {};

TEST_P(RegoLongBodyOnASmallStack, CountsOnlyRealNesting) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("long-body");
  const std::string file = dir.write("policy.rego", *c.module).string();
  Decided decided;
  velkor_test::on_small_stack([&] { decided = load_and_decide(file, *c.arguments); });
  EXPECT_EQ(decided.outcome, c.outcome) << decided.message;
  EXPECT_EQ(decided.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(OneAfterAnotherAndNested, RegoLongBodyOnASmallStack,
                         testing::ValuesIn(rego_long_body::cases()),
                         velkor_test::case_name(&rego_long_body::Case::name));

}  // namespace
