// What the core probe logs when a policy fails to load: the cause comes from outside (a policy file's
// content, a path from the environment) and may hold line breaks, yet the event is one log line.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

struct LoadFailure {
  std::string name;
  std::string variable;
  // A file name under the test's folder and its content; no content: the path names nothing.
  std::string file;
  std::string content;
  // Text the line must hold, as written there.
  std::string escaped;
};

void PrintTo(const LoadFailure& c, std::ostream* os) {
  *os << c.name;
}

class PolicyLoadLog : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(PolicyLoadLog, TheCauseIsLoggedOnOneLine) {
  const LoadFailure& c = GetParam();
  velkor_test::TempDir dir("probe-log");
  const std::string path =
      c.content.empty() ? (dir / c.file).string() : dir.write(c.file, c.content).string();
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE").unset("OVRO_DRIVER_POLICY_FILE").set(c.variable, path);

  auto refused = velkor_test::run({kProbe, "decide", "click"}, "{}", true);
  EXPECT_EQ(refused.exit_code, 1);
  const std::string& log = refused.err;
  ASSERT_TRUE(log.ends_with("\n")) << log;
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  EXPECT_NE(log.find("] [error] [ovro_driver_core::policy] "), std::string::npos) << log;
  EXPECT_NE(log.find(" policy failed to load, every tool call is refused: "), std::string::npos) << log;
  EXPECT_NE(log.find(c.escaped), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolicyLoadLog,
    ::testing::Values(
        LoadFailure{"pattern with a newline", "OVRO_DRIVER_POLICY_FILE", "user.yaml",
                    "allow:\n  - tool: click\n    constraints: {x: {pattern: \"(a\\nb\"}}\n",
                    "invalid regex pattern: missing ): (a\\nb\n"},
        LoadFailure{"argument name with a forged line", "OVRO_DRIVER_MANAGED_POLICY_FILE", "managed.yaml",
                    "allow:\n  - tool: click\n    constraints: {\"x\\n[2026-01-01T00:00:00.000] [info] "
                    "[ovro_driver_core::policy] y\\r\": {pattern: \"(\"}}\n",
                    "'click.x\\n[2026-01-01T00:00:00.000] [info] [ovro_driver_core::policy] y\\r'"},
        LoadFailure{"missing path with a newline and an escape", "OVRO_DRIVER_POLICY_FILE",
                    "gone\n\x1b[2K.yaml", "", "/gone\\n\\x1b[2K.yaml\n"},
        LoadFailure{"rego file and pattern with newlines", "OVRO_DRIVER_MANAGED_POLICY_FILE", "a\nb.rego",
                    "package ovro.policy\nallow if regex.match(\"(a\\nb\", input.tool)\n",
                    "/a\\nb.rego:2:10: invalid regular expression: missing ): (a\\nb\n"}),
    velkor_test::case_name(&LoadFailure::name));

// The log setting comes from the environment too: a bad one is reported on one line, and the events
// logged afterwards keep theirs.
TEST(PolicyLoadLogSetting, ABadSettingIsReportedOnOneLine) {
  velkor_test::TempDir dir("probe-log");
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE")
      .set("OVRO_DRIVER_POLICY_FILE", (dir / "gone.yaml").string())
      .set("VELKOR_LOG", "info,ovro_driver_core=\n[2026-01-01T00:00:00.000] [error] [x] forged");

  auto refused = velkor_test::run({kProbe, "decide", "click"}, "{}", true);
  EXPECT_EQ(refused.exit_code, 1);
  const std::string expected_first =
      "VELKOR_LOG ignored: unknown log level \"\\n[2026-01-01T00:00:00.000] [error] [x] forged\" for "
      "ovro_driver_core\n";
  ASSERT_TRUE(refused.err.starts_with(expected_first)) << refused.err;
  const std::string rest = refused.err.substr(expected_first.size());
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
  EXPECT_NE(rest.find("path does not exist: " + (dir / "gone.yaml").string() + "\n"), std::string::npos)
      << rest;
}

}  // namespace
