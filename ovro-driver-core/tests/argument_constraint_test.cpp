// Compiling argument constraints and checking a rule's constraints against a call's arguments.

#include "ovro_driver_core/argument_constraint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "case_name.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

core::ArgumentConstraint compiled(const core::RawConstraint& raw) {
  auto out = core::compile_argument_constraint(raw);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message);
  return out ? *out : core::ArgumentConstraint{};
}

TEST(ArgumentConstraint, CompilationFailures) {
  EXPECT_EQ(core::compile_argument_constraint({}).error().message,
            "constraint must define at least one check");
  EXPECT_EQ(core::compile_argument_constraint({.min = 2, .max = 1}).error().message,
            "min cannot be greater than max");
  auto backreference = core::compile_argument_constraint({.pattern = "(a)\\1"});
  ASSERT_FALSE(backreference.has_value());
  EXPECT_EQ(backreference.error().message, "invalid regex pattern");
  EXPECT_FALSE(backreference.error().cause.empty());
  EXPECT_FALSE(core::compile_argument_constraint({.pattern = "(?=a)"}).has_value());
  EXPECT_TRUE(core::compile_argument_constraint({.min = 1, .max = 1}).has_value());
  // NaN compares false both ways, so it bounds nothing as written.
  EXPECT_EQ(core::compile_argument_constraint({.min = std::nan("")}).error().message,
            "a bound must be a number other than NaN");
  EXPECT_EQ(core::compile_argument_constraint({.max = std::nan("")}).error().message,
            "a bound must be a number other than NaN");
  EXPECT_EQ(core::compile_argument_constraint({.max = "5"}).error().message,
            "a bound must be a number other than NaN");
  // Infinite bounds order with every other number.
  EXPECT_EQ(core::compile_argument_constraint({.min = HUGE_VAL, .max = -HUGE_VAL}).error().message,
            "min cannot be greater than max");
  EXPECT_EQ(core::compile_argument_constraint({.min = HUGE_VAL, .max = 5}).error().message,
            "min cannot be greater than max");
  EXPECT_EQ(core::compile_argument_constraint({.min = 5, .max = -HUGE_VAL}).error().message,
            "min cannot be greater than max");
  EXPECT_TRUE(core::compile_argument_constraint({.min = -HUGE_VAL, .max = HUGE_VAL}).has_value());
  EXPECT_TRUE(core::compile_argument_constraint({.min = HUGE_VAL, .max = HUGE_VAL}).has_value());
  EXPECT_TRUE(core::compile_argument_constraint(
                  {.min = support::json::exact_integer(std::string(400, '9')), .max = HUGE_VAL})
                  .has_value());
  // Bounds past 64 bits order exactly, where their nearest doubles are equal.
  EXPECT_EQ(core::compile_argument_constraint({.min = support::json::exact_integer("18446744073709551617"),
                                               .max = support::json::exact_integer("18446744073709551616")})
                .error()
                .message,
            "min cannot be greater than max");
  EXPECT_TRUE(core::compile_argument_constraint({.allowed = std::vector<Json>{}}).has_value());
}

struct CheckCase {
  core::RawConstraint constraint;
  std::string_view value;  // JSON, or "" for a missing argument
  std::string_view expected;
};

TEST(ArgumentConstraint, CheckingOneArgument) {
  const CheckCase cases[] = {
      {{.min = 1, .max = 10}, "1", "pass"},
      {{.min = 1, .max = 10}, "10", "pass"},
      {{.min = 1, .max = 10}, "0.5", "argument 'v' must be >= 1"},
      {{.min = 1, .max = 10}, "11", "argument 'v' must be <= 10"},
      {{.min = 1, .max = 10}, "\"5\"", "argument 'v' must be a number"},
      {{.min = 0.25}, "0.125", "argument 'v' must be >= 0.25"},
      {{.max = -1e21}, "0", "argument 'v' must be <= -1000000000000000000000"},
      {{.min = 1, .max = 1}, "1", "pass"},
      {{.max_length = 0}, "\"\"", "pass"},
      {{.max_length = 0}, "\"a\"", "argument 'v' must be at most 0 characters"},
      {{.max_length = 1}, "\"\u00e9\"", "pass"},
      {{.max_length = 1}, "\"e\u0301\"", "argument 'v' must be at most 1 characters"},
      {{.max_length = 1}, "5", "argument 'v' must be a string"},
      {{.pattern = "ab"}, "\"cab\"", "pass"},
      {{.pattern = "^ab$"}, "\"cab\"", "argument 'v' does not match the required pattern"},
      {{.pattern = "(?i)^AB$"}, "\"ab\"", "pass"},
      {{.pattern = "^.$"}, "\"\u00e9\"", "pass"},
      {{.allowed = std::vector<Json>{1}}, "1", "pass"},
      {{.allowed = std::vector<Json>{1}}, "1.0", "argument 'v' is not in the allowed values"},
      {{.allowed = std::vector<Json>{}}, "1", "argument 'v' is not in the allowed values"},
      {{.allowed = std::vector<Json>{nullptr}}, "null", "pass"},
      {{.allowed = std::vector<Json>{Json::parse(R"({"a":[1]})")}}, R"({"a":[1]})", "pass"},
      {{.pattern = "^a", .allowed = std::vector<Json>{"b"}},
       "\"c\"",
       "argument 'v' does not match the required pattern"},
      {{.min = 0}, "null", "argument 'v' must be a number"},
      {{.min = 0}, "", "missing required argument 'v'"},
  };
  for (const CheckCase& c : cases) {
    const core::RuleConstraints rule{{"v", compiled(c.constraint)}};
    const Json arguments = c.value.empty() ? Json::object() : Json{{"v", Json::parse(c.value)}};
    auto checked = core::check_rule_constraints(rule, arguments);
    EXPECT_EQ(checked ? std::string("pass") : checked.error(), c.expected) << c.value;
  }
}

// The shorthand classes mean letters, digits and spaces of every script, in both directions, inside and
// outside brackets; escaped backslashes and quoted text stay literal.
TEST(ArgumentConstraint, ShorthandClassesAreUnicodeAware) {
  struct Case {
    std::string_view pattern;
    std::string_view value;  // JSON
    bool matches;
  };
  const Case cases[] = {
      {R"(^\w+$)", R"("café")", true},
      {R"(^\w+$)", R"("e\u0301_9")", true},
      {R"(^\w+$)", R"("a-b")", false},
      {R"(^\W+$)", R"("é")", false},
      {R"(^\W+$)", R"("-!")", true},
      {R"(^\d+$)", R"("٣٤")", true},
      {R"(^\D+$)", R"("٣")", false},
      {R"(^\D+$)", R"("abc")", true},
      {R"(^\s+$)", R"("\u00a0\u2003\t")", true},
      {R"(^\S+$)", R"("a\u2003b")", false},
      {R"(^[\w-]+$)", R"("café-au-lait")", true},
      {R"(^[\d.]+$)", R"("٣.٤")", true},
      {R"(^[^\d]+$)", R"("x٣")", false},
      {R"(^[^\s]+$)", R"("a\u00a0")", false},
      {R"(^[\W]+$)", R"("é")", false},
      {R"(^[a\W]+$)", R"("a-a")", true},
      {R"(^[a\W]+$)", R"("aé")", false},
      {R"(^[\S\s]{2}$)", R"("é\u00a0")", true},
      {R"(^[]\d]+$)", R"("]٣")", true},
      {R"(^[[:alpha:]\d]+$)", R"("ab٣")", true},
      {R"(^\\d$)", R"("\\d")", true},
      {R"(^\Q\d\E$)", R"("\\d")", true},
      {R"(^\Q\d\E$)", R"("٣")", false},
      // Word characters are Alphabetic, Mark, Decimal_Number, Connector_Punctuation and Join_Control;
      // white space is the White_Space property.
      {R"(^\w+$)", R"("می\u200cخواهم")", true},
      {R"(^\w+$)", R"("Ⅻ")", true},
      {R"(^\w+$)", R"("Ⓐ")", true},
      {R"(^\W$)", R"("\u200c")", false},
      {R"(^\W$)", R"("Ⅻ")", false},
      {R"(^\S+$)", R"("a\u0085b")", false},
      {R"(^\s$)", R"("\u0085")", true},
      {R"(^[\w]+$)", R"("Ⓐ\u200d")", true},
      {R"(^[^\w]$)", R"("Ⓐ")", false},
      {R"(^[a\W]+$)", R"("aⅫ")", false},
      {R"(^[\s]$)", R"("\u0085")", true},
      {R"(^[^\s]+$)", R"("a\u0085")", false},
      {R"(^[\S]+$)", R"("a\u0085")", false},
      // A '-' after a class is an ordinary character, as the engine reads it after \d.
      {R"(^[\w-z]+$)", R"("é-")", true},
      {R"(^[\W-z]+$)", R"("-z!")", true},
      {R"(^[a\W-z]+$)", R"("b")", false},
      {R"(^[\x{41}-\x{5A}-\w]+$)", R"("Q-é")", true},
      // A "[:" with no ":]" after it is an ordinary '[' and the rest of the class is still rewritten.
      {R"(^[x[:]\d$)", R"("[٣")", true},
      {R"(^[[:a:\W]+$)", R"("[:-")", true},
      {R"(^[[:a:\W]+$)", R"("é")", false},
  };
  for (const Case& c : cases) {
    const core::RuleConstraints rule{{"v", compiled({.pattern = std::string(c.pattern)})}};
    EXPECT_EQ(core::check_rule_constraints(rule, Json{{"v", Json::parse(c.value)}}).has_value(), c.matches)
        << c.pattern << " on " << c.value;
  }
}

// A word boundary would only see ASCII letters, and a negated class cannot hold the complement of one:
// both are refused at load rather than matched with the wrong meaning.
TEST(ArgumentConstraint, AsciiOnlyConstructsAreRefused) {
  for (std::string_view pattern : {R"(\bword\b)", R"(a\Bb)", R"([^\W])", R"([^a\S])"}) {
    auto refused = core::compile_argument_constraint({.pattern = std::string(pattern)});
    ASSERT_FALSE(refused.has_value()) << pattern;
    EXPECT_EQ(refused.error().message, "invalid regex pattern");
    EXPECT_FALSE(refused.error().cause.empty());
  }
}

// A range must run between two characters: one that ends in a class is refused, as the engine refuses
// [a-\d], rather than read as a class beside a range.
TEST(ArgumentConstraint, RangesEndingInAClassAreRefused) {
  struct Case {
    std::string_view pattern;
    std::string_view cause;
  };
  const Case cases[] = {
      {R"([a-\Wz])", R"(invalid character class range: a-\W)"},
      {R"([a-\S])", R"(invalid character class range: a-\S)"},
      {R"([a-\d])", R"(invalid character class range: a-\d)"},
      {R"([a-\D])", R"(invalid character class range: a-\D)"},
      {R"([!-\w])", R"(invalid character class range: !-\w)"},
      {R"([x\t-\s])", R"(invalid character class range: \t-\s)"},
      {R"([\x{41}-\W])", R"(invalid character class range: \x{41}-\W)"},
      {R"([\d--\w])", R"(invalid character class range: --\w)"},
      {R"([[:-\d])", R"(invalid character class range: :-\d)"},
  };
  for (const Case& c : cases) {
    auto refused = core::compile_argument_constraint({.pattern = std::string(c.pattern)});
    ASSERT_FALSE(refused.has_value()) << c.pattern;
    EXPECT_EQ(refused.error().message, "invalid regex pattern");
    EXPECT_EQ(refused.error().cause, c.cause);
  }
}

TEST(ArgumentConstraint, RulesCheckInNameOrderAndNeedAnObject) {
  const core::RuleConstraints rule{{"b", compiled({.min = 5})}, {"a", compiled({.min = 5})}};
  EXPECT_EQ(core::check_rule_constraints(rule, Json{{"b", 1}, {"a", 1}}).error(),
            "argument 'a' must be >= 5");
  EXPECT_EQ(core::check_rule_constraints({}, Json::array()).error(), "arguments must be a JSON object");
  EXPECT_TRUE(core::check_rule_constraints({}, Json::object()).has_value());
}

TEST(ArgumentConstraint, BoundsPrintShortestWithoutExponent) {
  EXPECT_EQ(core::format_bound(5), "5");
  EXPECT_EQ(core::format_bound(0.25), "0.25");
  EXPECT_EQ(core::format_bound(0.1), "0.1");
  EXPECT_EQ(core::format_bound(-3.5), "-3.5");
  EXPECT_EQ(core::format_bound(1e-7), "0.0000001");
}

}  // namespace

namespace {

// An infinite bound admits what the same bound written as the largest number would, on every kind of
// number an argument holds: integers, floats, and integers past 64 bits.
struct InfiniteBound {
  const char* name;
  core::RawConstraint constraint;
  std::string argument;  // JSON
  const char* reason;    // empty: passes
};

void PrintTo(const InfiniteBound& c, std::ostream* os) {
  *os << c.name;
}

class InfiniteBounds : public testing::TestWithParam<InfiniteBound> {};

TEST_P(InfiniteBounds, BoundAsWritten) {
  const InfiniteBound& c = GetParam();
  core::RuleConstraints rule{{"n", compiled(c.constraint)}};
  auto checked =
      core::check_rule_constraints(rule, support::json::parse_exact("{\"n\":" + c.argument + "}").value());
  if (std::string(c.reason).empty()) {
    EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error());
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), c.reason);
  }
}

// Integers past 64 bits and past the range of a 64-bit float.
const std::string kWide = "1" + std::string(400, '0');
const std::string kBelowWide = "-" + kWide;

INSTANTIATE_TEST_SUITE_P(
    Table, InfiniteBounds,
    testing::Values(
        InfiniteBound{"max_inf_integer", {.max = HUGE_VAL}, "9223372036854775807", ""},
        InfiniteBound{"max_inf_float", {.max = HUGE_VAL}, "1.7976931348623157e308", ""},
        InfiniteBound{"max_inf_wide", {.max = HUGE_VAL}, kWide, ""},
        InfiniteBound{"max_inf_negative", {.max = HUGE_VAL}, "-5", ""},
        InfiniteBound{"max_inf_string", {.max = HUGE_VAL}, "\"5\"", "argument 'n' must be a number"},
        InfiniteBound{"min_inf_wide", {.min = HUGE_VAL}, kWide, "argument 'n' must be >= inf"},
        InfiniteBound{"min_inf_zero", {.min = HUGE_VAL}, "0", "argument 'n' must be >= inf"},
        InfiniteBound{
            "min_inf_float", {.min = HUGE_VAL}, "1.7976931348623157e308", "argument 'n' must be >= inf"},
        InfiniteBound{"min_negative_inf_wide", {.min = -HUGE_VAL}, kBelowWide, ""},
        InfiniteBound{"min_negative_inf_float", {.min = -HUGE_VAL}, "-1.7976931348623157e308", ""},
        InfiniteBound{"max_negative_inf", {.max = -HUGE_VAL}, kBelowWide, "argument 'n' must be <= -inf"},
        InfiniteBound{"both_infinite", {.min = -HUGE_VAL, .max = HUGE_VAL}, "0.5", ""},
        InfiniteBound{"both_inf", {.min = HUGE_VAL, .max = HUGE_VAL}, kWide, "argument 'n' must be >= inf"}),
    velkor_test::case_name(&InfiniteBound::name));

}  // namespace
