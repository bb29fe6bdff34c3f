// The language's answers for numbers, generated from Go's math/big, strconv and fmt by
// tools/rego-number-reference/reference.go: exact comparison of numbers as written, exact arithmetic
// on whole numbers however written, 64-bit-significand floats printed in their shortest text (whole
// ones with all their digits), %, abs, sum, max, min,
// to_number, sprintf of numbers and of values holding them, and input numbers read as written.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

struct Reference {
  std::string_view name;
  std::string_view expr;  // the value of rule x
  std::string_view input;
  std::string_view want;  // the outcome, or "error: " and the language's message
};

void PrintTo(const Reference& c, std::ostream* os) {
  *os << c.expr << " with input " << c.input;
}

constexpr Reference kReference[] = {
#include "rego_number_reference.inc"
};

class RegoNumberReference : public testing::TestWithParam<Reference> {};

TEST_P(RegoNumberReference, GivesTheLanguagesAnswer) {
  const Reference& c = GetParam();
  const std::string got =
      rego_test::run({"package t\nx := " + std::string(c.expr) + "\n"}, c.input, "data.t.x");
  if (c.want.starts_with("error: ")) {
    EXPECT_TRUE(got.starts_with("error: ")) << got;
    EXPECT_NE(got.find(c.want.substr(7)), std::string::npos) << got;
  } else {
    EXPECT_EQ(got, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RegoNumberReference, testing::ValuesIn(kReference),
                         velkor_test::case_name(&Reference::name));

// Numbers whose expansion would be huge are never expanded: they compare by their digits and
// exponent, and what would need the expansion (an operand of exact arithmetic, a whole-number result
// printed with all its digits) is refused with a message that names the bound.
constexpr Reference kBounds[] = {
    {"huge_exponents_compare",
     "[1e1000000000 > 1e999999999, 1e1000000000 == 10e999999999, -1e1000000000 < 1]", "{}",
     "Array([true, true, true])"},
    {"huge_exponent_against_a_long_integer", "1e1000000000 > 123456789012345678901234567890", "{}",
     "Boolean(true)"},
    {"tiny_exponent_is_above_zero", "[1e-1000000000 > 0, 1e-1000000000 < 1e-999999999]", "{}",
     "Array([true, true])"},
    {"huge_exponent_kept_as_written", "[1e1000000000, 2.50e-7]", "{}", "Array([1e1000000000, 2.50e-7])"},
    {"huge_input_exponent_compares", "[input.n > 1e999999999, input.n == 10e999999999]",
     R"({"n": 1e1000000000})", "Array([true, true])"},
    {"exponent_past_the_bound", "1e10000000000000000", "{}", "load error: m0.rego:2:6: number"},
    {"input_exponent_past_the_bound", "input.n", R"({"n": 1e10000000000000000})", "input error:"},
    {"float_past_the_range", "1e1000000000 + 0.5", "{}", "error: number is out of the float range"},
    {"float_result_past_the_range", "1e-600000000 * 1e-600000000", "{}",
     "error: arithmetic result is out of range"},
    {"whole_product_past_the_digit_bound", "1e600000000 * 1e600000000", "{}",
     "error: an integer of more than 10000 digits"},
    {"whole_sum_past_the_digit_bound", "sum([1e20000, 1])", "{}", "error: sum: an integer of more than 10000 digits"},
    {"integral_float_past_the_digit_bound", "1e20000 + 0.5", "{}",
     "error: an integer result of more than 10000 digits"},
    {"integral_quotient_past_the_digit_bound", "1e20000 / 1", "{}",
     "error: an integer result of more than 10000 digits"},
    {"modulo_past_the_digit_bound", "1e20000 % 7", "{}", "error: an integer of more than 10000 digits"},
};

class RegoNumberBounds : public testing::TestWithParam<Reference> {};

// `want` is the start of the outcome: refusals name the number and the bound after it.
TEST_P(RegoNumberBounds, ComparesWithoutExpandingOrRefuses) {
  const Reference& c = GetParam();
  const std::string got =
      rego_test::run({"package t\nx := " + std::string(c.expr) + "\n"}, c.input, "data.t.x");
  EXPECT_TRUE(got.starts_with(c.want)) << got;
}

INSTANTIATE_TEST_SUITE_P(Table, RegoNumberBounds, testing::ValuesIn(kBounds),
                         velkor_test::case_name(&Reference::name));

TEST(RegoNumberBounds, ExactIntegerResultsStopAtTheDigitBound) {
  const std::string digits(6000, '7');  // its square has 12,000 digits
  const std::string input = "{\"n\": " + digits + "}";
  EXPECT_EQ(rego_test::run({"package t\nx := input.n * input.n\n"}, input, "data.t.x"),
            "error: an integer result of more than 10000 digits is refused");
  EXPECT_EQ(rego_test::run({"package t\nx := (input.n * 1) == input.n\n"}, input, "data.t.x"),
            "Boolean(true)");
  EXPECT_EQ(rego_test::run({"package t\nx := input.n + 1 > input.n\n"}, input, "data.t.x"), "Boolean(true)");
}

}  // namespace
