// The core probe as a separate process, deciding calls whose arguments hold integers past 64 bits: the
// arguments are read as the driver reads a call's, and YAML and Rego policies compare them exactly.

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "lazy.hpp"
#include "temp_dir.hpp"

namespace {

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
  auto decided = velkor_test::decide_under(path, "click", c.arguments);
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
  velkor_test::Lazy<std::string> arguments;  // a long one built by the test
  std::string verdict;                       // {path} stands for the policy file's path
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
  auto decided = velkor_test::decide_under(path, "click", *c.arguments);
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
        VerdictCase{"rego_e_of_10_400", "p.rego",
                    rego_allow_if("sprintf(\"%e\", [input.arguments.n]) == \"%!e(big.Int=" +
                                  zeros_after("1", 400) + ")\""),
                    n_is(zeros_after("1", 400)), "allowed\n"},
        VerdictCase{"rego_f_of_minus_10_400", "p.rego",
                    rego_allow_if("sprintf(\"%.2f\", [input.arguments.n]) == \"%!f(big.Int=" +
                                  zeros_after("-1", 400) + ")\""),
                    n_is(zeros_after("-1", 400)), "allowed\n"},
        VerdictCase{
            "rego_no_float_verb_prints_inf", "p.rego",
            rego_allow_if("not contains(lower(sprintf(\"%e %E %f %F %.5g %G\", "
                          "[input.arguments.n, input.arguments.n, input.arguments.n, input.arguments.n, "
                          "input.arguments.n, input.arguments.n])), \"inf\")"),
            [] { return n_is(zeros_after("-7", 4999)); }, "allowed\n"},
        VerdictCase{"rego_hex_4300_digits", "p.rego",
                    rego_allow_if("endswith(sprintf(\"%x\", [input.arguments.n]), \"f\")"),
                    [] { return n_is(std::string(4300, '9')); }, "allowed\n"},
        VerdictCase{
            "rego_hex_4301_digits", "p.rego",
            rego_allow_if("endswith(sprintf(\"%x\", [input.arguments.n]), \"f\")"),
            [] { return n_is(zeros_after("1", 4300)); },
            "Policy evaluation error: user policy: sprintf: %x takes integers of at most 4300 digits\n"},
        VerdictCase{
            "rego_hex_a_million_digits", "p.rego",
            rego_allow_if("sprintf(\"%X\", [input.arguments.n]) != \"\""),
            [] { return n_is(zeros_after("7", 999999)); },
            "Policy evaluation error: user policy: sprintf: %X takes integers of at most 4300 digits\n"},
        VerdictCase{"rego_literal_past_the_float_range", "p.rego",
                    rego_allow_if("input.arguments.n < 1e5000"), n_is("1"), "allowed\n"},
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

// 2^n in decimal, by doubling digits.
std::string two_to_the(int n) {
  std::string digits = "1";  // least significant first
  for (int i = 0; i < n; ++i) {
    int carry = 0;
    for (char& d : digits) {
      const int twice = (d - '0') * 2 + carry;
      d = static_cast<char>('0' + twice % 10);
      carry = twice / 10;
    }
    if (carry != 0) {
      digits.push_back(static_cast<char>('0' + carry));
    }
  }
  return {digits.rbegin(), digits.rend()};
}

// The next integer of one whose last digit is below 9.
std::string plus_one(std::string digits) {
  ++digits.back();
  return digits;
}

// Every digit of a double that is an integer.
std::string digits_of(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return std::string(buffer, end);
}

// A YAML constraint's bound written in every form a number takes, at either end, against arguments past
// the range of a 64-bit float both ways: the bound is kept as the exact value written, or refused where
// it is written when it cannot be kept.
struct BoundCase {
  std::string name;
  std::string end;    // "min" or "max"
  std::string bound;  // as written in the policy
  // The argument n of the call and whether it passes; no argument: the policy does not load.
  std::vector<std::pair<std::string, bool>> arguments;
  // The bound as the refusal prints it, or the cause of the load failure (logged with its position).
  std::string text;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

class PolicyBoundProbe : public testing::TestWithParam<BoundCase> {};

TEST_P(PolicyBoundProbe, KeepsTheExactBoundOrRefusesItWhereItIsWritten) {
  const BoundCase& c = GetParam();
  velkor_test::TempDir dir("probe-bound");
  const std::string path =
      dir.write("p.yaml", "allow:\n  - tool: click\n    constraints:\n      n:\n        " + c.end + ": " +
                              c.bound + "\n")
          .string();
  if (c.arguments.empty()) {
    auto refused = velkor_test::decide_under(path, "click", n_is("1"), true);
    EXPECT_EQ(refused.out, "Policy loading error: user policy: failed to parse YAML policy " + path + "\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(": allow[0].constraints.n." + c.end + ": " + c.text + " at line 5 column " +
                               std::to_string(9 + c.end.size() + 2) + "\n"),
              std::string::npos)
        << refused.err;
    return;
  }
  for (const auto& [argument, passes] : c.arguments) {
    SCOPED_TRACE(argument.size() > 40 ? argument.substr(0, 40) + "… (" + std::to_string(argument.size()) + ")"
                                      : argument);
    auto decided = velkor_test::decide_under(path, "click", n_is(argument));
    const std::string refusal =
        "Permission denied: user policy: tool 'click' argument constraints were not "
        "satisfied: argument 'n' must be " +
        std::string(c.end == "min" ? ">= " : "<= ") + c.text + "\n";
    EXPECT_EQ(decided.out, passes ? "allowed\n" : refusal);
    EXPECT_EQ(decided.exit_code, passes ? 0 : 1);
  }
}

const std::string kPast = zeros_after("1", 500);
const std::string kBelow = zeros_after("-1", 500);
const std::string kHex1360 = two_to_the(1360);    // 0x1 and 340 zeros
const std::string kOctal1380 = two_to_the(1380);  // 0o1 and 460 zeros
const std::string kFloat1e300 = digits_of(1e300);

INSTANTIATE_TEST_SUITE_P(
    Bounds, PolicyBoundProbe,
    testing::Values(
        BoundCase{"max_exponent",
                  "max",
                  "1e400",
                  {{kPast, false}, {zeros_after("1", 400), true}, {"1", true}},
                  zeros_after("1", 400)},
        BoundCase{"max_exponent_fraction",
                  "max",
                  "1.5e400",
                  {{zeros_after("15", 399), true}, {zeros_after("15", 398) + "1", false}, {kPast, false}},
                  zeros_after("15", 399)},
        BoundCase{"max_exponent_signed_upper",
                  "max",
                  "+1E+400",
                  {{kPast, false}, {kBelow, true}},
                  zeros_after("1", 400)},
        BoundCase{"max_exponent_leading_point",
                  "max",
                  ".1e401",
                  {{kPast, false}, {zeros_after("1", 399), true}},
                  zeros_after("1", 400)},
        BoundCase{"max_401_digits",
                  "max",
                  zeros_after("1", 400),
                  {{kPast, false}, {zeros_after("1", 400), true}, {zeros_after("1", 399) + "1", false}},
                  zeros_after("1", 400)},
        BoundCase{"max_hex",
                  "max",
                  "0x1" + std::string(340, '0'),
                  {{kPast, false}, {kHex1360, true}, {plus_one(kHex1360), false}},
                  kHex1360},
        BoundCase{"max_octal",
                  "max",
                  "0o1" + std::string(460, '0'),
                  {{kPast, false}, {kOctal1380, true}, {plus_one(kOctal1380), false}},
                  kOctal1380},
        BoundCase{"max_float_in_range",
                  "max",
                  "1e300",
                  {{kPast, false},
                   {kFloat1e300, true},
                   {plus_one(kFloat1e300), false},
                   {zeros_after("1", 300), true}},
                  kFloat1e300},
        BoundCase{"max_at_the_digit_limit",
                  "max",
                  "1e4299",
                  {{zeros_after("1", 4299), true}, {zeros_after("1", 4299) + "1", false}, {kPast, true}},
                  zeros_after("1", 4299)},
        BoundCase{"min_exponent",
                  "min",
                  "-1e400",
                  {{kBelow, false}, {zeros_after("-1", 400), true}, {"0", true}},
                  zeros_after("-1", 400)},
        BoundCase{"min_401_digits",
                  "min",
                  zeros_after("-1", 400),
                  {{kBelow, false}, {kPast, true}},
                  zeros_after("-1", 400)},
        BoundCase{"min_hex",
                  "min",
                  "-0x1" + std::string(340, '0'),
                  {{kBelow, false}, {"-" + kHex1360, true}, {"-" + plus_one(kHex1360), false}},
                  "-" + kHex1360},
        BoundCase{"min_above_every_float",
                  "min",
                  "1e400",
                  {{kPast, true}, {"1e308", false}, {"-1", false}},
                  zeros_after("1", 400)},
        BoundCase{"max_below_every_float",
                  "max",
                  "-1e400",
                  {{kBelow, true}, {"-1e308", false}, {"1", false}},
                  zeros_after("-1", 400)},
        BoundCase{"max_nan",
                  "max",
                  ".nan",
                  {},
                  "invalid value: floating point `NaN`, expected a number other than NaN"},
        BoundCase{"min_nan",
                  "min",
                  ".NaN",
                  {},
                  "invalid value: floating point `NaN`, expected a number other than NaN"},
        // The infinities in every YAML spelling bound as written: every number is below .inf, none above.
        BoundCase{"max_infinity",
                  "max",
                  ".inf",
                  {{kPast, true}, {"1.7976931348623157e308", true}, {"0", true}},
                  "inf"},
        BoundCase{"max_infinity_title", "max", ".Inf", {{kPast, true}, {kBelow, true}}, "inf"},
        BoundCase{"max_signed_infinity", "max", "+.INF", {{kPast, true}, {"-1", true}}, "inf"},
        BoundCase{"max_signed_infinity_lower", "max", "+.inf", {{kPast, true}}, "inf"},
        BoundCase{"min_infinity",
                  "min",
                  ".inf",
                  {{kPast, false}, {"1.7976931348623157e308", false}, {"0", false}},
                  "inf"},
        BoundCase{"min_infinity_upper", "min", ".INF", {{kPast, false}, {kBelow, false}}, "inf"},
        BoundCase{"min_negative_infinity",
                  "min",
                  "-.Inf",
                  {{kBelow, true}, {"-1.7976931348623157e308", true}},
                  "-inf"},
        BoundCase{"min_negative_infinity_lower", "min", "-.inf", {{kBelow, true}, {"0", true}}, "-inf"},
        BoundCase{"max_negative_infinity", "max", "-.INF", {{kBelow, false}, {"0", false}}, "-inf"},
        BoundCase{"max_past_the_digit_limit",
                  "max",
                  "1e4300",
                  {},
                  "a number past the range of a 64-bit float must be an integer of at most 4300 digits"},
        BoundCase{"min_past_the_range_not_an_integer",
                  "min",
                  "-1." + std::string(499, '0') + "1e309",
                  {},
                  "a number past the range of a 64-bit float must be an integer of at most 4300 digits"}),
    velkor_test::case_name(&BoundCase::name));

// A capability manifest goes through the same YAML layer: the refusal names the literal's position.
TEST(HugeNumberManifest, AHexLiteralPastTheDigitLimitIsRefusedWhereItIsWritten) {
  velkor_test::TempDir dir("probe-huge");
  const std::string path =
      dir.write("m.yaml", "version: 3\nallow:\n  tools: [click]\nlimit: -0x" + zeros_after("2", 3571) + "\n")
          .string();
  auto probed = velkor_test::run({velkor_test::kCoreProbe, "manifest", path}, "");
  EXPECT_EQ(probed.exit_code, 1);
  EXPECT_EQ(probed.out,
            "failed to parse capability manifest " + path +
                ": an integer in base 16 may have at most 4300 decimal digits at line 4 column 8\n");
}

}  // namespace
