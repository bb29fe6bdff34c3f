// The core probe as a separate process, deciding calls under a Rego policy folder named in its
// environment.

#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

TEST(CoreProbeRego, DecidesThroughARegoFolder) {
  velkor_test::TempDir dir("probe-rego");
  dir.write("policy/B.rego", "package ovro.policy\nimport rego.v1\nsafe := {\"screenshot\"}\n");
  dir.write("policy/a.rego",
            "package ovro.policy\nimport rego.v1\ndefault allow := false\nallow if input.tool in safe\n"
            "allow := input.arguments.verdict if input.tool == \"zoom\"\n");
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE").set("OVRO_DRIVER_POLICY_FILE", (dir / "policy").string());

  auto allowed = velkor_test::run({kProbe, "decide", "screenshot"}, "{}");
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "allowed\n");

  auto denied = velkor_test::run({kProbe, "decide", "click"}, R"({"x":1,"_meta":{}})");
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.out, "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n");

  auto odd = velkor_test::run({kProbe, "decide", "zoom"}, R"({"verdict":[1]})");
  EXPECT_EQ(odd.exit_code, 1);
  EXPECT_EQ(odd.out,
            "Policy evaluation error: user policy: data.ovro.policy.allow must evaluate to a boolean, got "
            "Array([1])\n");
}

TEST(CoreProbeRego, AnUnloadableRegoPolicyRefusesEveryCall) {
  velkor_test::TempDir dir("probe-rego");
  const std::string path =
      dir.write("policy.rego", "package ovro.policy\nallow if startswith(input.arguments, \"a\")\n").string();
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_POLICY_FILE").set("OVRO_DRIVER_MANAGED_POLICY_FILE", path);
  auto refused = velkor_test::run({kProbe, "decide", "screenshot"}, "{}");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "Policy loading error: managed policy: failed to validate data.ovro.policy.allow\n");
}

}  // namespace
