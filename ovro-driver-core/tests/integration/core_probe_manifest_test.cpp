// The core probe as a separate process: a manifest's identity against the shell's own digest, and the
// permission policies named in its environment deciding a call read from standard input.

#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

using velkor_test::run;

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

TEST(CoreProbeManifest, IdentityMatchesTheShellsDigest) {
  velkor_test::TempDir dir("probe");
  const std::string file =
      dir.write("m.yaml",
                "version: 3\nexpires_after: 8h\nidle_timeout: 30m\nallow:\n  tools: [list_apps, click]\n")
          .string();
  const auto digest = run(
      {"/bin/sh", "-c", "{ printf 'ovro-driver-capability-manifest-v3\\0'; cat \"$0\"; } | sha256sum", file},
      "");
  ASSERT_EQ(digest.exit_code, 0);
  const auto probed = run({kProbe, "manifest", file}, "");
  EXPECT_EQ(probed.exit_code, 0);
  EXPECT_EQ(probed.out, "ok " + digest.out.substr(0, 64) + "\n");

  dir.write("m.yaml", "version: 3\nallow:\n  tools: [clack]\n");
  const auto refused = run({kProbe, "manifest", file}, "");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "capability manifest allow.tools contains unknown or unreviewed tool 'clack'\n");
}

TEST(CoreProbeManifest, DecidePrintsTheVerdict) {
  velkor_test::TempDir dir("probe");
  const std::string user = dir.write("user.yaml",
                                     "allow:\n"
                                     "  rules:\n"
                                     "    - tool: click\n"
                                     "      constraints:\n"
                                     "        x: {max: 10}\n"
                                     "    - tool: click\n"
                                     "      constraints:\n"
                                     "        y: {max_length: 100}\n")
                               .string();
  const std::string env = "OVRO_DRIVER_POLICY_FILE=" + user;
  const auto denied =
      run({"/usr/bin/env", "-u", "OVRO_DRIVER_MANAGED_POLICY_FILE", env, kProbe, "decide", "click"},
          R"({"x":20})");
  EXPECT_EQ(denied.exit_code, 1);
  EXPECT_EQ(denied.out,
            "Permission denied: user policy: tool 'click' argument constraints were not satisfied: "
            "argument 'x' must be <= 10; missing required argument 'y'\n");
  const auto allowed =
      run({"/usr/bin/env", "-u", "OVRO_DRIVER_MANAGED_POLICY_FILE", env, kProbe, "decide", "click"},
          R"({"x":20,"y":"a"})");
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "allowed\n");

  const auto empty = run({"/usr/bin/env", "-u", "OVRO_DRIVER_MANAGED_POLICY_FILE",
                          "OVRO_DRIVER_POLICY_FILE=", kProbe, "decide", "click"},
                         "");
  EXPECT_EQ(empty.out,
            "Policy loading error: user policy: configured permission policy path does not exist: \n");
}

}  // namespace
