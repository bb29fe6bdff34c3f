// Numbers past the range of a 64-bit float. A literal such as 1e400 is the exact number it spells and
// keeps its text, so every comparison, set and object key orders it against integers of any size by
// value; no operation leaves an infinity to stand for a huge number. Converting an integer between
// bases stops at 4,300 decimal digits with an evaluation error.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "lazy.hpp"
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
  velkor_test::Lazy<std::string> input;
  velkor_test::Lazy<std::string> expected;
};

void PrintTo(const Outcome& c, std::ostream* os) {
  *os << c.name;
}

class HugeNumberOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(HugeNumberOutcome, GivesTheValue) {
  const Outcome& c = GetParam();
  EXPECT_EQ(rego_test::run({"package t\n" + c.body}, *c.input), *c.expected);
}

std::string digits_4300() {  // 10^4300 - 1, the longest converted
  return std::string(4300, '9');
}
std::string digits_4301() {  // 10^4300
  return with_zeros("1", 4300);
}
std::string too_many_zeros() {  // far past the limit
  return "-" + with_zeros("1", 100000);
}

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, HugeNumberOutcome,
    testing::Values(
        Outcome{"abs of an integer past the float range is exact",
                "x := [abs(-input.n) == input.n, abs(input.m) == input.n, abs(input.m) > input.n]",
                "{\"n\":" + with_zeros("1", 400) + ",\"m\":" + with_zeros("-2", 350) + "}",
                "Array([true, false, false])"},
        Outcome{"abs of a negative integer past 64 bits", "x := abs(-18446744073709551617)", "{}",
                "Number(18446744073709551617)"},
        Outcome{"a sum of whole numbers past the double range is exact", "x := sum([1e308, 1e308])", "{}",
                "Number(" + with_zeros("2", 308) + ")"},
        Outcome{"a sum past the double range is a wider float", "x := sum([1e308, 1e308, 0.5])", "{}",
                "Number(" + with_zeros("2", 308) + ")"},
        Outcome{"a sum of an integer past the double range is exact", "x := sum([input.n])",
                input_n(with_zeros("1", 400)), "Number(" + with_zeros("1", 400) + ")"},
        Outcome{"a product of whole numbers past the double range is exact", "x := 1e300 * 1e300", "{}",
                "Number(" + with_zeros("1", 600) + ")"},
        Outcome{"a product past the double range is a wider float", "x := 1.5 * 1e600", "{}",
                "Number(" + with_zeros("15", 599) + ")"},
        Outcome{"a literal past the double range prints as written", "x := [1e310, -2.5e309]", "{}",
                "Array([1e310, -2.5e309])"}),
    [](const testing::TestParamInfo<Outcome>& row) { return velkor_test::case_name_of(row.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Conversion, HugeNumberOutcome,
    testing::Values(
        Outcome{"%x of 4300 digits", "x := count(sprintf(\"%x\", [input.n]))",
                [] { return input_n(digits_4300()); }, "Number(3572)"},
        Outcome{"%X of minus 4300 digits ends in F", "x := endswith(sprintf(\"%X\", [input.n]), \"F\")",
                [] { return input_n("-" + digits_4300()); }, "Boolean(true)"},
        Outcome{"%x of 4301 digits is an error", "x := sprintf(\"%x\", [input.n])",
                [] { return input_n(digits_4301()); },
                "error: sprintf: %x takes integers of at most 4300 digits"},
        Outcome{"%X of minus 4301 digits is an error", "x := sprintf(\"%X\", [input.n])",
                [] { return input_n("-" + digits_4301()); },
                "error: sprintf: %X takes integers of at most 4300 digits"},
        Outcome{"%x far past the limit is an error", "x := sprintf(\"%5x\", [input.n])",
                [] { return input_n(too_many_zeros()); },
                "error: sprintf: %x takes integers of at most 4300 digits"},
        Outcome{"%d needs no conversion at any length", "x := count(sprintf(\"%d\", [input.n]))",
                [] { return input_n(too_many_zeros()); }, "Number(100002)"},
        Outcome{"to_number reads any length exactly", "x := to_number(input.s) == input.n",
                [] { return "{\"s\":\"" + too_many_zeros() + "\",\"n\":" + too_many_zeros() + "}"; },
                "Boolean(true)"}),
    [](const testing::TestParamInfo<Outcome>& row) { return velkor_test::case_name_of(row.param.name); });

struct Printed {
  std::string name;
  std::string format;  // one float verb with its flags, width and precision
  std::string value;   // a Rego expression
  velkor_test::Lazy<std::string> input;
  velkor_test::Lazy<std::string> expected;  // the outcome
};

void PrintTo(const Printed& c, std::ostream* os) {
  *os << c.name;
}

class HugeNumberPrinted : public testing::TestWithParam<Printed> {};

// The language hands an integer to sprintf as an int or a *big.Int, never a float64, so a float verb
// answers the bad-verb text with the integer's exact digits, however long; a literal past the float
// range written with an exponent is text the language keeps and this evaluator does not: refused.
TEST_P(HugeNumberPrinted, ByEveryFloatVerbAsABadVerbOfItsExactDigits) {
  const Printed& c = GetParam();
  EXPECT_EQ(rego_test::run({"package t\nx := sprintf(\"" + c.format + "\", [" + c.value + "])"}, *c.input),
            *c.expected);
}

std::string bad_verb(char verb, const std::string& type, const std::string& digits) {
  return std::string("String(\"%!") + verb + "(" + type + "=" + digits + ")\")";
}

const std::string k10e400 = input_n(with_zeros("1", 400));
const std::string kMinus10e400 = input_n(with_zeros("-1", 400));

INSTANTIATE_TEST_SUITE_P(
    Verbs, HugeNumberPrinted,
    testing::Values(
        Printed{"e of 10^400", "%e", "input.n", k10e400, bad_verb('e', "big.Int", with_zeros("1", 400))},
        Printed{"E of minus 10^400", "%E", "input.n", kMinus10e400,
                bad_verb('E', "big.Int", with_zeros("-1", 400))},
        Printed{"f of minus 10^400 with two places", "%.2f", "input.n", kMinus10e400,
                bad_verb('f', "big.Int", with_zeros("-1", 400))},
        Printed{"F of 10^400", "%F", "input.n", k10e400, bad_verb('F', "big.Int", with_zeros("1", 400))},
        Printed{"g of 10^400 at five digits", "%.5g", "input.n", k10e400,
                bad_verb('g', "big.Int", with_zeros("1", 400))},
        // 5,000 digits: nines throughout, or 1234567 and zeros.
        Printed{"G of 5000 nines", "%.3G", "input.n", [] { return input_n(std::string(5000, '9')); },
                [] { return bad_verb('G', "big.Int", std::string(5000, '9')); }},
        Printed{"e of 5000 digits with a width", "%14.2e", "input.n",
                [] { return input_n(with_zeros("1234567", 4993)); },
                [] { return bad_verb('e', "big.Int", with_zeros("1234567", 4993)); }},
        Printed{"e of 100001 digits", "%e", "input.n", [] { return input_n(too_many_zeros()); },
                [] { return bad_verb('e', "big.Int", too_many_zeros()); }},
        // Past the float64 range the language hands sprintf the literal's text.
        Printed{"e of the literal 1e400", "%e", "1e400", "{}", "String(\"%!e(string=1e400)\")"},
        Printed{"g of the literal -1.5e400", "%.3g", "-1.5e400", "{}", "String(\"%!g(string=-1.)\")"},
        Printed{"d of the literal 1e309", "%d", "1e309", "{}", "String(\"%!d(string=1e309)\")"},
        Printed{"e of an integer past 2^53", "%.19e", "9007199254740993", "{}",
                bad_verb('e', "int", "0009007199254740993")},
        Printed{"f of the largest 64-bit integer", "%.0f", "9223372036854775807", "{}",
                bad_verb('f', "int", "9223372036854775807")},
        Printed{"f of one past the largest 64-bit integer", "%f", "9223372036854775808", "{}",
                bad_verb('f', "big.Int", "9223372036854775808")}),
    velkor_test::case_name(&Printed::name));

// For integers of every size a double holds exactly, each float verb at every precision answers the
// bad-verb text of the integer's Go type with its exact digits (an int's padded to the precision). Seeded,
// the seed printed.
TEST(ExactIntegerPrinted, ByFloatVerbsAsTheBadVerbOfItsType) {
  const unsigned seed = 5801;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const char verbs[] = {'e', 'E', 'f', 'F', 'g', 'G'};
  for (int round = 0; round < 300; ++round) {
    const int bits = round % 3 == 0 ? 3 : 53;
    const double mantissa = static_cast<double>((random() >> (64 - bits)) | 1);
    const double value = std::ldexp(mantissa, static_cast<int>(random() % 971)) * (round % 2 == 0 ? 1 : -1);
    char digits[400];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 0);
    ASSERT_EQ(ec, std::errc());
    const std::string integer(digits, end);
    const bool fits = std::fabs(value) < 9223372036854775808.0;
    std::string body = "package t\nx := [";
    std::string expected = "Array([";
    for (const char verb : verbs) {
      for (const int precision : {0, 1, 2, 5, 9, 17, 25}) {
        body += std::string(body.ends_with("[") ? "" : ", ") + "sprintf(\"%." + std::to_string(precision) +
                verb + "\", [input.n])";
        // An int's bad-verb text is its %v under the same flags: the precision is a least number of digits.
        std::string shown = integer;
        if (fits) {
          const bool negative = shown.starts_with('-');
          const std::size_t digit_count = shown.size() - (negative ? 1 : 0);
          if (digit_count < static_cast<std::size_t>(precision)) {
            shown.insert(negative ? 1 : 0, static_cast<std::size_t>(precision) - digit_count, '0');
          }
        }
        expected += std::string(expected.ends_with("[") ? "" : ", ") + "\"%!" + verb +
                    (fits ? "(int=" : "(big.Int=") + shown + ")\"";
      }
    }
    ASSERT_EQ(rego_test::run({body + "]"}, input_n(integer)), expected + "])") << integer;
  }
}

// %x of the longest convertible integer reads back through the YAML layer's own conversion of 0x
// literals: two conversions, one in each direction, agree at the limit.
TEST(HugeNumberConversion, HexOfTheLongestIntegerReadsBackAsItsDigits) {
  for (const std::string& digits : {digits_4300(), "-" + digits_4300()}) {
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
  std::string outcome;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class HugeLiteralRefusal : public testing::TestWithParam<Refusal> {};

// A literal is kept as written however long it is; only an exponent past the bound is refused when
// the module is added, with its position.
TEST_P(HugeLiteralRefusal, IsKeptOrALoadError) {
  const Refusal& c = GetParam();
  EXPECT_EQ(rego_test::run({"package t\nx := " + c.literal}), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Literals, HugeLiteralRefusal,
    testing::Values(Refusal{"more than 4300 digits", "1e4300", "Number(1e4300)"},
                    Refusal{"more than 4300 digits after a fraction", "0.5e4301", "Number(0.5e4301)"},
                    Refusal{"an exponent past 64 bits", "1e99999999999999999999",
                            "load error: m0.rego:2:6: number \"1e99999999999999999999\" "
                            "has an exponent past \u00b110^15"},
                    Refusal{"a fraction past the float range", with_zeros("1", 310, ".5"),
                            "Number(" + with_zeros("1", 310, ".5") + ")"},
                    Refusal{"a fraction past the float range by its exponent", with_zeros("1.", 320, "1e310"),
                            "Number(" + with_zeros("1.", 320, "1e310") + ")"}),
    velkor_test::case_name(&Refusal::name));

TEST(HugeNumberLiterals, TheLongestLiteralLoads) {
  EXPECT_EQ(rego_test::run({"package t\nx := 1e4299 == input.n"}, input_n(with_zeros("1", 4299))),
            "Boolean(true)");
  EXPECT_EQ(rego_test::run({"package t\nx := 1e-400 < 1e-300"}), "Boolean(true)");
}

}  // namespace
