// The core probe as a separate process, deciding calls whose arguments hold integers past 64 bits: the
// arguments are read as the driver reads a call's, and YAML and Rego policies compare them exactly.

#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace {

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

struct ProbeCase {
  const char* name;
  const char* file;  // the user policy's file name
  const char* policy;
  const char* arguments;
  bool allowed;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr const char* kWideYaml =
    "allow:\n  - tool: click\n    constraints: {n: {allowed: [18446744073709551616]}}\n";
constexpr const char* kNegativeHexYaml =
    "allow:\n  - tool: click\n    constraints: {n: {allowed: [-0xFFFFFFFFFFFFFFFF]}}\n";
constexpr const char* kWideRego =
    "package ovro.policy\nimport rego.v1\nallow if input.arguments.n == 18446744073709551616\n";
constexpr const char* kPrintedRego =
    "package ovro.policy\nimport rego.v1\n"
    "allow if sprintf(\"%d\", [input.arguments.n]) == \"-18446744073709551617\"\n";

class ExactIntegerProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(ExactIntegerProbe, DecidesByTheExactValue) {
  const ProbeCase& c = GetParam();
  velkor_test::TempDir dir("probe-exact");
  const std::string path = dir.write(c.file, c.policy).string();
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE").set("OVRO_DRIVER_POLICY_FILE", path);
  auto decided = velkor_test::run({kProbe, "decide", "click"}, c.arguments);
  if (c.allowed) {
    EXPECT_EQ(decided.out, "allowed\n");
    EXPECT_EQ(decided.exit_code, 0);
  } else {
    const std::string yaml_text =
        "Permission denied: user policy: tool 'click' argument constraints were not satisfied: argument 'n' "
        "is not in the allowed values\n";
    const std::string rego_text =
        "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n";
    EXPECT_EQ(decided.out, std::string(c.file).ends_with(".rego") ? rego_text : yaml_text);
    EXPECT_EQ(decided.exit_code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ExactIntegerProbe,
    testing::Values(
        ProbeCase{"yaml_same", "p.yaml", kWideYaml, R"({"n":18446744073709551616})", true},
        ProbeCase{"yaml_next", "p.yaml", kWideYaml, R"({"n":18446744073709551617})", false},
        ProbeCase{"yaml_float", "p.yaml", kWideYaml, R"({"n":18446744073709551616.0})", false},
        ProbeCase{"yaml_exponent", "p.yaml", kWideYaml, R"({"n":1.8446744073709552e19})", false},
        ProbeCase{"yaml_hex_same", "p.yaml", kNegativeHexYaml, R"({"n":-18446744073709551615})", true},
        ProbeCase{"yaml_hex_one", "p.yaml", kNegativeHexYaml, R"({"n":1})", false},
        ProbeCase{"rego_same", "p.rego", kWideRego, R"({"n":18446744073709551616})", true},
        ProbeCase{"rego_next", "p.rego", kWideRego, R"({"n":18446744073709551617})", false},
        ProbeCase{"rego_printed", "p.rego", kPrintedRego, R"({"n":-18446744073709551617})", true},
        ProbeCase{"rego_printed_next", "p.rego", kPrintedRego, R"({"n":-18446744073709551618})", false}),
    [](const testing::TestParamInfo<ProbeCase>& row) { return std::string(row.param.name); });

}  // namespace
