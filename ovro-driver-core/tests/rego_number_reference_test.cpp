// The language's answers for numbers, generated from Go's math/big, strconv and fmt by
// tools/rego-number-reference/reference.go: exact comparison of numbers as written, exact integer
// arithmetic, 64-bit-significand floats printed in their shortest text, %, abs, sum, max, min,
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

}  // namespace
