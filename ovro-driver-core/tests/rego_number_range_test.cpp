// Numbers past the range of a 64-bit float. A literal such as 1e400 is the exact integer it spells, so
// every comparison, set and object key orders it against integers of any size by value; no operation
// leaves an infinity to stand for a huge integer. Converting an integer between bases stops at 4,300
// decimal digits with an evaluation error.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "case_name.hpp"
#include "ovro_driver_core/yaml_node.hpp"
#include "rego_test_support.hpp"
#include "support/json_exact.hpp"

namespace {

std::string with_zeros(std::string_view head, std::size_t zeros, std::string_view tail = "") {
  return std::string(head) + std::string(zeros, '0') + std::string(tail);
}

std::string input_n(const std::string& digits) {
  return "{\"n\":" + digits + "}";
}

struct Ordering {
  std::string name;
  std::string left;  // Rego expressions
  std::string right;
  std::string input;
  int sign;  // of left - right
};

void PrintTo(const Ordering& c, std::ostream* os) {
  *os << c.name;
}

class HugeNumberOrder : public testing::TestWithParam<Ordering> {};

// Every comparison operator, set membership and an object key give the one order of the two values.
TEST_P(HugeNumberOrder, EveryComparisonAgreesWithTheExactValues) {
  const Ordering& c = GetParam();
  const std::string body = "package t\nl := " + c.left + "\nr := " + c.right +
                           "\nx := [l == r, l != r, l < r, l <= r, l > r, l >= r, count({l, r}), "
                           "object.get({l: \"found\"}, r, \"absent\")]\n";
  auto yes = [](bool b) { return b ? "true" : "false"; };
  const std::string expected = std::string("Array([") + yes(c.sign == 0) + ", " + yes(c.sign != 0) + ", " +
                               yes(c.sign < 0) + ", " + yes(c.sign <= 0) + ", " + yes(c.sign > 0) + ", " +
                               yes(c.sign >= 0) + ", " + (c.sign == 0 ? "1" : "2") + ", " +
                               (c.sign == 0 ? "\"found\"" : "\"absent\"") + "])";
  EXPECT_EQ(rego_test::run({body}, c.input), expected) << c.left << " against " << c.right;
}

INSTANTIATE_TEST_SUITE_P(
    Literals, HugeNumberOrder,
    testing::Values(
        Ordering{"twice 10^350 below 1e400", "input.n", "1e400", input_n(with_zeros("2", 350)), -1},
        Ordering{"10^350 below 1e400", "input.n", "1e400", input_n(with_zeros("1", 350)), -1},
        Ordering{"10^500 above 1e400", "input.n", "1e400", input_n(with_zeros("1", 500)), 1},
        Ordering{"10^400 equals 1e400", "input.n", "1e400", input_n(with_zeros("1", 400)), 0},
        Ordering{"10^400 plus one above 1e400", "input.n", "1e400", input_n(with_zeros("1", 399, "1")), 1},
        Ordering{"minus 10^400 equals -1e400", "input.n", "-1e400", input_n(with_zeros("-1", 400)), 0},
        Ordering{"minus twice 10^350 above -1e400", "input.n", "-1e400", input_n(with_zeros("-2", 350)), 1},
        Ordering{"minus 10^500 below -1e400", "input.n", "-1e400", input_n(with_zeros("-1", 500)), -1},
        Ordering{"1.5e400 is 15 times 10^399", "input.n", "1.5e400", input_n(with_zeros("15", 399)), 0},
        Ordering{"1e999 is 10^999", "input.n", "1E+999", input_n(with_zeros("1", 999)), 0},
        Ordering{"a literal integer against an exponent", with_zeros("1", 400), "0.1e401", "{}", 0},
        Ordering{"two exponent forms of one value", "0.1e401", "10e399", "{}", 0},
        Ordering{"1e400 below 1e401", "1e400", "1e401", "{}", -1},
        Ordering{"1e309 above the largest float", "1e309", "1.7976931348623157e308", "{}", 1},
        Ordering{"-1e309 below the lowest float", "-1e309", "-1.7976931348623157e308", "{}", -1},
        Ordering{"1e400 above a 64-bit integer", "1e400", "9223372036854775807", "{}", 1},
        Ordering{"1e400 above a fraction", "1e400", "0.5", "{}", 1}),
    velkor_test::case_name(&Ordering::name));

struct Outcome {
  std::string name;
  std::string body;  // after "package t\n"
  std::string input;
  std::string expected;
};

void PrintTo(const Outcome& c, std::ostream* os) {
  *os << c.name;
}

class HugeNumberOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(HugeNumberOutcome, GivesTheValue) {
  const Outcome& c = GetParam();
  EXPECT_EQ(rego_test::run({"package t\n" + c.body}, c.input), c.expected);
}

const std::string kDigits4300 = std::string(4300, '9');           // 10^4300 - 1, the longest converted
const std::string kDigits4301 = with_zeros("1", 4300);            // 10^4300
const std::string kTooManyZeros = "-" + with_zeros("1", 100000);  // far past the limit

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, HugeNumberOutcome,
    testing::Values(
        Outcome{"abs of an integer past the float range is exact",
                "x := [abs(-input.n) == input.n, abs(input.m) == input.n, abs(input.m) > input.n]",
                "{\"n\":" + with_zeros("1", 400) + ",\"m\":" + with_zeros("-2", 350) + "}",
                "Array([true, false, false])"},
        Outcome{"abs of a negative integer past 64 bits", "x := abs(-18446744073709551617)", "{}",
                "Number(18446744073709551617)"},
        Outcome{"a sum past the float range is an error", "x := sum([1e308, 1e308])", "{}",
                "error: sum: arithmetic result is out of range"},
        Outcome{"a sum of an integer past the float range is an error", "x := sum([input.n])",
                input_n(with_zeros("1", 400)), "error: sum: arithmetic result is out of range"},
        Outcome{"a product past the float range is an error", "x := 1e300 * 1e300", "{}",
                "error: arithmetic result is out of range"},
        Outcome{"a literal past the float range prints exactly", "x := [1e310, -2.5e309]", "{}",
                "Array([" + with_zeros("1", 310) + ", " + with_zeros("-25", 308) + "])"}),
    [](const testing::TestParamInfo<Outcome>& row) { return velkor_test::case_name_of(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Conversion, HugeNumberOutcome,
    testing::Values(
        Outcome{"%x of 4300 digits", "x := count(sprintf(\"%x\", [input.n]))", input_n(kDigits4300),
                "Number(3572)"},
        Outcome{"%X of minus 4300 digits ends in F", "x := endswith(sprintf(\"%X\", [input.n]), \"F\")",
                input_n("-" + kDigits4300), "Boolean(true)"},
        Outcome{"%x of 4301 digits is an error", "x := sprintf(\"%x\", [input.n])", input_n(kDigits4301),
                "error: sprintf: %x takes integers of at most 4300 digits"},
        Outcome{"%X of minus 4301 digits is an error", "x := sprintf(\"%X\", [input.n])",
                input_n("-" + kDigits4301), "error: sprintf: %X takes integers of at most 4300 digits"},
        Outcome{"%x far past the limit is an error", "x := sprintf(\"%5x\", [input.n])",
                input_n(kTooManyZeros), "error: sprintf: %x takes integers of at most 4300 digits"},
        Outcome{"%d needs no conversion at any length", "x := count(sprintf(\"%d\", [input.n]))",
                input_n(kTooManyZeros), "Number(100002)"},
        Outcome{"to_number reads any length exactly", "x := to_number(input.s) == input.n",
                "{\"s\":\"" + kTooManyZeros + "\",\"n\":" + kTooManyZeros + "}", "Boolean(true)"}),
    [](const testing::TestParamInfo<Outcome>& row) { return velkor_test::case_name_of(row.param.name); });

// %x of the longest convertible integer reads back through the YAML layer's own conversion of 0x
// literals: two conversions, one in each direction, agree at the limit.
TEST(HugeNumberConversion, HexOfTheLongestIntegerReadsBackAsItsDigits) {
  for (const std::string& digits : {kDigits4300, std::string("-") + kDigits4300}) {
    const std::string printed =
        rego_test::run({"package t\nx := sprintf(\"%x\", [input.n])"}, input_n(digits));
    ASSERT_TRUE(printed.starts_with("String(\"")) << printed.substr(0, 80);
    const std::string hex = printed.substr(8, printed.size() - 10);
    const bool negative = hex.starts_with('-');
    const std::string literal = (negative ? "-0x" : "0x") + hex.substr(negative ? 1 : 0);
    auto parsed = ovro_driver_core::yaml::parse_document("v: " + literal);
    ASSERT_TRUE(parsed && *parsed);
    const auto value = ovro_driver_core::yaml::to_json((*parsed)->entries.at(0).second);
    ASSERT_TRUE(value);
    EXPECT_EQ(support::json::wide_integer_text(*value), digits);
  }
}

struct Refusal {
  std::string name;
  std::string literal;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class HugeLiteralRefusal : public testing::TestWithParam<Refusal> {};

// A literal whose exact value cannot be held is refused when the module is added, with its position.
TEST_P(HugeLiteralRefusal, IsALoadError) {
  const Refusal& c = GetParam();
  EXPECT_EQ(
      rego_test::run({"package t\nx := " + c.literal}),
      "load error: m0.rego:2:6: a number past the range of a 64-bit float must be an integer of at most "
      "4300 digits");
}

INSTANTIATE_TEST_SUITE_P(Literals, HugeLiteralRefusal,
                         testing::Values(Refusal{"more than 4300 digits", "1e4300"},
                                         Refusal{"more than 4300 digits after a fraction", "0.5e4301"},
                                         Refusal{"an exponent past 64 bits", "1e99999999999999999999"},
                                         Refusal{"a fraction past the float range",
                                                 with_zeros("1", 310, ".5")},
                                         Refusal{"a fraction past the float range by its exponent",
                                                 with_zeros("1.", 320, "1e310")}),
                         velkor_test::case_name(&Refusal::name));

TEST(HugeNumberLiterals, TheLongestLiteralLoads) {
  EXPECT_EQ(rego_test::run({"package t\nx := 1e4299 == input.n"}, input_n(with_zeros("1", 4299))),
            "Boolean(true)");
  EXPECT_EQ(rego_test::run({"package t\nx := 1e-400 < 1e-300"}), "Boolean(true)");
}

}  // namespace
