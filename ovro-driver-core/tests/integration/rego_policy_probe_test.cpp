// The core probe as a separate process, deciding calls under a Rego policy folder named in its
// environment.

#include <gtest/gtest.h>

#include <string>

#include "core_probe_decide.hpp"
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

// The policy file uses a function its folder's later file defines; the folder decides as one policy,
// and a fault in the combination refuses every call naming the file at fault.
TEST(CoreProbeRego, DecidesThroughAFolderSplitIntoFiles) {
  velkor_test::TempDir dir("probe-rego");
  dir.write("policy/policy.rego",
            "package ovro.policy\nimport rego.v1\nallow if in_workspace(input.arguments.path)\n");
  dir.write("policy/util.rego",
            "package ovro.policy\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n");
  const std::string folder = (dir / "policy").string();

  auto allowed = velkor_test::decide_under(folder, "click", R"({"path":"/tmp/a.txt"})");
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "allowed\n");
  auto denied = velkor_test::decide_under(folder, "click", R"({"path":"/etc/passwd"})");
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.out, "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n");

  // A second definition of the function with another number of arguments, in a file of its own.
  dir.write("policy/zz_more.rego", "package ovro.policy\nimport rego.v1\nin_workspace(p, q) := true\n");
  auto refused = velkor_test::decide_under(folder, "click", R"({"path":"/tmp/a.txt"})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            "Policy loading error: user policy: failed to load Rego policy " + folder + "/zz_more.rego\n");
}

}  // namespace
