// Policies whose evaluation nests as deep as they are long, loaded, decided and dropped on a thread
// whose stack is kRegoStackBytes (256 KiB in an optimised build, more where frames are larger): the
// bounds hold there too, so a policy at its bound decides and one past it is refused at its place,
// whichever thread the loader or the decision runs on.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "ovro_driver_core/policy.hpp"
#include "rego_chain_cases.hpp"
#include "small_stack.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;

// "allow", or "refused: " and the cause after the file's name, or what else the policy decided.
std::string load_and_decide(const std::string& file) {
  auto loaded = core::load_permission_policy(file);
  if (!loaded) {
    const std::string& cause = loaded.error().cause;
    return "refused: " + (cause.starts_with(file + ":") ? cause.substr(file.size() + 1) : cause);
  }
  auto decision = core::decide_permission_policy(*loaded, "click", support::json::Value::object());
  if (std::holds_alternative<core::PolicyAllow>(decision)) {
    return "allow";
  }
  if (const auto* deny = std::get_if<core::PolicyDeny>(&decision)) {
    return "deny: " + deny->message;
  }
  return "error: " + std::get<core::PolicyFailure>(decision).message;
}

class RegoChainOnASmallStack : public testing::TestWithParam<rego_chain::Case> {};

TEST_P(RegoChainOnASmallStack, DecidesOrRefusesTheFileWhereItPassesTheBound) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("chain-small-stack");
  const std::string file = dir.write("policy.rego", *c.module).string();
  std::string outcome;
  velkor_test::on_small_stack([&] { outcome = load_and_decide(file); });
  EXPECT_EQ(outcome, c.refusal.empty() ? "allow" : "refused: " + c.refusal);
}

INSTANTIATE_TEST_SUITE_P(UnderAtAndPastTheBound, RegoChainOnASmallStack, testing::ValuesIn(rego_chain::cases()),
                         velkor_test::case_name(&rego_chain::Case::name));

}  // namespace
