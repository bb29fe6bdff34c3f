// The core probe as a separate process, deciding calls under policies that call a helper or make a
// comprehension a thousand times in one body: they decide, and what really nests past the bound is
// still refused.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "rego_long_body_cases.hpp"
#include "temp_dir.hpp"

namespace {

using rego_long_body::Outcome;

class RegoLongBodyProbe : public testing::TestWithParam<rego_long_body::Case> {};

TEST_P(RegoLongBodyProbe, CountsOnlyRealNesting) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("probe-long-body");
  const std::string file = dir.write("policy.rego", *c.module).string();
  auto decided = velkor_test::decide_under(file, "click", *c.arguments, true);
  switch (c.outcome) {
    case Outcome::allow:
      EXPECT_EQ(decided.out, "allowed\n") << decided.err;
      EXPECT_EQ(decided.exit_code, 0);
      return;
    case Outcome::deny:
      EXPECT_EQ(decided.out,
                "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n")
          << decided.err;
      break;
    case Outcome::evaluation_error:
      EXPECT_EQ(decided.out, "Policy evaluation error: user policy: " + c.message + "\n") << decided.err;
      break;
    case Outcome::load_error:
      EXPECT_EQ(decided.out, "Policy loading error: user policy: failed to load Rego policy " + file + "\n");
      EXPECT_NE(decided.err.find(file + ":" + c.message + "\n"), std::string::npos) << decided.err;
      break;
  }
  EXPECT_EQ(decided.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(OneAfterAnotherAndNested, RegoLongBodyProbe,
                         testing::ValuesIn(rego_long_body::cases()),
                         velkor_test::case_name(&rego_long_body::Case::name));

}  // namespace
