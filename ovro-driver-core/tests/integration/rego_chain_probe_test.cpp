// The core probe as a separate process, deciding a call under policies whose evaluation nests as deep
// as they are long. Within the bounds the policy allows the call; past them loading refuses the file
// at the place where the bound is passed and every call is refused: the process never dies.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "rego_chain_cases.hpp"
#include "temp_dir.hpp"

namespace {

class RegoChainProbe : public testing::TestWithParam<rego_chain::Case> {};

TEST_P(RegoChainProbe, DecidesOrRefusesTheFileWhereItPassesTheBound) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("probe-chain");
  const std::string file = dir.write("policy.rego", *c.module).string();
  auto decided = velkor_test::decide_under(file, "click", "{}", true);
  if (c.refusal.empty()) {
    EXPECT_EQ(decided.out, "allowed\n") << decided.err;
    EXPECT_EQ(decided.exit_code, 0);
    return;
  }
  EXPECT_EQ(decided.out, "Policy loading error: user policy: failed to load Rego policy " + file + "\n");
  EXPECT_EQ(decided.exit_code, 1);
  EXPECT_NE(decided.err.find("failed to load Rego policy " + file + ": " + file + ":" + c.refusal + "\n"),
            std::string::npos)
      << decided.err;
}

INSTANTIATE_TEST_SUITE_P(UnderAtAndPastTheBound, RegoChainProbe, testing::ValuesIn(rego_chain::cases()),
                         velkor_test::case_name(&rego_chain::Case::name));

}  // namespace
