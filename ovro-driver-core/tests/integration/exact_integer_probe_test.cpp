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

// Runs the probe's decision for one click call under the user policy file at `path`.
velkor_test::ProcessRun decide_under(const std::string& path, const std::string& arguments) {
  velkor_test::ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE").set("OVRO_DRIVER_POLICY_FILE", path);
  return velkor_test::run({kProbe, "decide", "click"}, arguments);
}

class ExactIntegerProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(ExactIntegerProbe, DecidesByTheExactValue) {
  const ProbeCase& c = GetParam();
  velkor_test::TempDir dir("probe-exact");
  const std::string path = dir.write(c.file, c.policy).string();
  auto decided = decide_under(path, c.arguments);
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

// Numbers past the range of a 64-bit float, and integers too long to convert between bases: the verdict
// the probe prints for one call, given the policy file and the call's arguments.
struct VerdictCase {
  std::string name;
  std::string file;
  std::string policy;
  std::string arguments;
  std::string verdict;  // {path} stands for the policy file's path
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << c.name;
}

std::string zeros_after(std::string_view head, std::size_t zeros) {
  return std::string(head) + std::string(zeros, '0');
}

std::string rego_allow_if(std::string_view condition) {
  return "package ovro.policy\nimport rego.v1\nallow if " + std::string(condition) + "\n";
}

std::string n_is(const std::string& digits) {
  return "{\"n\":" + digits + "}";
}

constexpr std::string_view kDenied =
    "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n";

class HugeNumberProbe : public testing::TestWithParam<VerdictCase> {};

TEST_P(HugeNumberProbe, GivesTheVerdict) {
  const VerdictCase& c = GetParam();
  velkor_test::TempDir dir("probe-huge");
  const std::string path = dir.write(c.file, c.policy).string();
  auto decided = decide_under(path, c.arguments);
  std::string verdict = c.verdict;
  if (auto at = verdict.find("{path}"); at != std::string::npos) {
    verdict.replace(at, 6, path);
  }
  EXPECT_EQ(decided.out, verdict);
  EXPECT_EQ(decided.exit_code, verdict == "allowed\n" ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, HugeNumberProbe,
    testing::Values(
        VerdictCase{"rego_equal_1e400_twice_10_350", "p.rego", rego_allow_if("input.arguments.n == 1e400"),
                    n_is(zeros_after("2", 350)), std::string(kDenied)},
        VerdictCase{"rego_equal_1e400_10_400", "p.rego", rego_allow_if("input.arguments.n == 1e400"),
                    n_is(zeros_after("1", 400)), "allowed\n"},
        VerdictCase{"rego_at_least_1e400_10_350", "p.rego", rego_allow_if("input.arguments.n >= 1e400"),
                    n_is(zeros_after("1", 350)), std::string(kDenied)},
        VerdictCase{"rego_at_most_1e400_10_500", "p.rego", rego_allow_if("input.arguments.n <= 1e400"),
                    n_is(zeros_after("1", 500)), std::string(kDenied)},
        VerdictCase{"rego_equal_minus_1e400", "p.rego", rego_allow_if("input.arguments.n == -1e400"),
                    n_is(zeros_after("-2", 350)), std::string(kDenied)},
        VerdictCase{"rego_one_set_member", "p.rego", rego_allow_if("count({input.arguments.n, 1e400}) == 1"),
                    n_is(zeros_after("1", 350)), std::string(kDenied)},
        VerdictCase{"rego_hex_4300_digits", "p.rego",
                    rego_allow_if("endswith(sprintf(\"%x\", [input.arguments.n]), \"f\")"),
                    n_is(std::string(4300, '9')), "allowed\n"},
        VerdictCase{
            "rego_hex_4301_digits", "p.rego",
            rego_allow_if("endswith(sprintf(\"%x\", [input.arguments.n]), \"f\")"),
            n_is(zeros_after("1", 4300)),
            "Policy evaluation error: user policy: sprintf: %x takes integers of at most 4300 digits\n"},
        VerdictCase{
            "rego_hex_a_million_digits", "p.rego",
            rego_allow_if("sprintf(\"%X\", [input.arguments.n]) != \"\""), n_is(zeros_after("7", 999999)),
            "Policy evaluation error: user policy: sprintf: %X takes integers of at most 4300 digits\n"},
        VerdictCase{"rego_literal_past_4300_digits", "p.rego", rego_allow_if("input.arguments.n < 1e5000"),
                    n_is("1"), "Policy loading error: user policy: failed to load Rego policy {path}\n"},
        VerdictCase{
            "yaml_hex_largest", "p.yaml",
            "allow:\n  - tool: click\n    constraints: {n: {allowed: [0x" + zeros_after("1", 3571) + "]}}\n",
            n_is("1"),
            "Permission denied: user policy: tool 'click' argument constraints were not satisfied: argument "
            "'n' is not in the allowed values\n"},
        VerdictCase{
            "yaml_hex_past_4300_digits", "p.yaml",
            "allow:\n  - tool: click\n    constraints: {n: {allowed: [0x" + zeros_after("2", 3571) + "]}}\n",
            n_is("1"), "Policy loading error: user policy: failed to parse YAML policy {path}\n"}),
    [](const testing::TestParamInfo<VerdictCase>& row) { return row.param.name; });

// A capability manifest goes through the same YAML layer: the refusal names the literal's position.
TEST(HugeNumberManifest, AHexLiteralPastTheDigitLimitIsRefusedWhereItIsWritten) {
  velkor_test::TempDir dir("probe-huge");
  const std::string path =
      dir.write("m.yaml", "version: 3\nallow:\n  tools: [click]\nlimit: -0x" + zeros_after("2", 3571) + "\n")
          .string();
  auto probed = velkor_test::run({kProbe, "manifest", path}, "");
  EXPECT_EQ(probed.exit_code, 1);
  EXPECT_EQ(probed.out,
            "failed to parse capability manifest " + path +
                ": an integer in base 16 may have at most 4300 decimal digits at line 4 column 8\n");
}

}  // namespace
