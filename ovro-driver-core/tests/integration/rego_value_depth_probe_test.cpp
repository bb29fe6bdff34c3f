// The core probe as a separate process, deciding calls under policies that compute values 30,000 to
// 3,000,000 levels deep: each is refused as an evaluation error where the value passes the bound, and
// the process ends with its verdict, never with a signal. Values at the bound decide.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "rego_value_depth_cases.hpp"
#include "temp_dir.hpp"

namespace {

class RegoValueDepthProbe : public testing::TestWithParam<rego_value_depth::Case> {};

TEST_P(RegoValueDepthProbe, EndsWithAVerdictWhateverDepthTheValueReaches) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("probe-value-depth");
  const std::string file = dir.write("policy.rego", *c.module).string();
  auto decided = velkor_test::decide_under(file, "click", rego_value_depth::kArguments, true);
  if (c.refusal.empty()) {
    EXPECT_EQ(decided.out, "allowed\n") << decided.err;
    EXPECT_EQ(decided.exit_code, 0);
    return;
  }
  EXPECT_EQ(decided.out, "Policy evaluation error: user policy: " + c.refusal + "\n") << decided.err;
  EXPECT_EQ(decided.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(AtAndPastTheBound, RegoValueDepthProbe, testing::ValuesIn(rego_value_depth::cases()),
                         velkor_test::case_name(&rego_value_depth::Case::name));

// The policy as first met: the value is built by the load-time check itself, which refuses the file.
TEST(RegoValueDepthProbeAtLoad, APolicyBuildingTheValueAtLoadIsRefusedThere) {
  velkor_test::TempDir dir("probe-value-depth-load");
  std::string module = rego_value_depth::tower(rego_value_depth::Shape::array, 4);
  module.replace(module.find("  input.arguments.build\n"), 24, "");
  const std::string file = dir.write("policy.rego", module).string();
  auto decided = velkor_test::decide_under(file, "click", "{}", true);
  EXPECT_EQ(decided.out, "Policy loading error: user policy: failed to validate data.ovro.policy.allow\n");
  EXPECT_EQ(decided.exit_code, 1);
  EXPECT_NE(decided.err.find("failed to validate data.ovro.policy.allow: " +
                             std::string(rego_value_depth::kTooDeep)),
            std::string::npos)
      << decided.err;
}

}  // namespace
