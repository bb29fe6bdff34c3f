// A class counted over the whole text (`^[\p{L}\p{N} ._-]{1,64}$`) is compiled as the class repeated
// freely, its scalars counted apart: it must decide every text as the pattern written does, at the
// bounds, with scalars of several bytes, with a newline at the end, and for the shapes that only look
// like one (a leading zero, a count past 1,000, a minimum past the maximum), in Rego, a pattern written
// in the policy and one read from the input, and in YAML.

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_core/argument_constraint.hpp"
#include "ovro_driver_core/rego.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;

// What RE2 answers for the pattern as written: whether it matches, or nothing when it refuses it.
std::optional<bool> written_answer(const std::string& pattern, const std::string& text) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  if (!re.ok()) {
    return std::nullopt;
  }
  return RE2::PartialMatch(text, re);
}

// One pattern of the class-run shape or one close to it, drawn from `random`: an anchor, an item, a
// count and an end, each sometimes of a kind the shape does not take.
std::string draw_pattern(std::mt19937_64& random) {
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  const std::string start = pick({"^", "^", "^", "\\A", "", "(?i)^"});
  const std::string item = pick({"[a-c]", "[^a]", "[\\p{L}\\p{N} ._-]", "\\pL", "\\p{Greek}", "\\PL", "\\d", "\\w",
                                 "\\s", ".", "[]a]", "[^]b]", "[[:alpha:]]", "[\\]x]", "a", "(?:ab)", "[é-ñ]",
                                 "[\\x{1F600}-\\x{1F64F}a]", "\\pN"});
  const auto low = static_cast<int>(random() % 5);
  const int high = low + static_cast<int>(random() % 4);
  const std::string count = pick({"{" + std::to_string(low) + "}", "{" + std::to_string(low) + ",}",
                                  "{" + std::to_string(low) + "," + std::to_string(high) + "}",
                                  "{" + std::to_string(low) + "," + std::to_string(high) + "}",
                                  "{0" + std::to_string(low) + "," + std::to_string(high) + "}",
                                  "{" + std::to_string(high + 1) + "," + std::to_string(low) + "}",
                                  "{" + std::to_string(low) + ",1001}", "{,3}", "*", "+", ""});
  const std::string lazy = random() % 4 == 0 ? "?" : "";
  const std::string end = pick({"$", "$", "\\z", "", "$x"});
  return start + item + count + lazy + end;
}

// A text of up to eight scalars of one to four bytes, newlines and combining marks among them.
std::string draw_text(std::mt19937_64& random) {
  static const std::vector<std::string> kScalars = {"a", "b", "c", "x", "A", "1", " ", ".", "_", "-", "]",
                                                    "é", "ñ", "λ", "語", "\n", "😀", "\u0301", "٣"};
  std::string text;
  for (auto n = random() % 9; n > 0; --n) {
    text += kScalars[random() % kScalars.size()];
  }
  return text;
}

class RegoAnswers {
 public:
  explicit RegoAnswers(const std::string& module) {
    loaded_ = evaluator_.add_module("m.rego", module).has_value();
  }
  bool loaded() const { return loaded_; }
  // "true", "false" or "error".
  std::string decide(const std::string& pattern, const std::string& text) {
    if (!evaluator_.set_input_json(nlohmann::json{{"p", pattern}, {"t", text}}.dump())) {
      return "input refused";
    }
    auto answer = evaluator_.evaluate("data.t.x");
    if (!answer) {
      return "error";
    }
    if (!*answer) {
      return "undefined";
    }
    const std::string& value = (*answer)->diagnostic;
    return value == "Boolean(true)" ? "true" : (value == "Boolean(false)" ? "false" : value);
  }

 private:
  core::RegoEvaluator evaluator_;
  bool loaded_ = false;
};

std::string as_text(std::optional<bool> answer) {
  return answer ? (*answer ? "true" : "false") : "error";
}

// A seeded random sequence of patterns and texts: the policy's answer for each is RE2's for the
// pattern as written, whether the pattern is written in the policy or read from the input.
TEST(ClassRun, DecidesEveryTextAsThePatternWritten) {
  std::mt19937_64 random(20261218);
  int runs = 0;  // patterns of the class-run shape RE2 accepts, which the sequence must reach often
  for (int round = 0; round < 600; ++round) {
    const std::string pattern = draw_pattern(random);
    RE2::Options options;
    options.set_log_errors(false);
    const bool valid = RE2(pattern, options).ok();
    const bool shaped = valid && (pattern.starts_with("^") || pattern.starts_with("\\A")) &&
                        pattern.find('{') != std::string::npos && (pattern.ends_with("$") || pattern.ends_with("\\z"));
    runs += shaped ? 1 : 0;
    RegoAnswers written("package t\nimport rego.v1\nx := regex.match(`" + pattern + "`, input.t)\n");
    RegoAnswers from_input("package t\nimport rego.v1\nx := regex.match(input.p, input.t)\n");
    ASSERT_TRUE(from_input.loaded());
    EXPECT_EQ(written.loaded(), valid) << pattern;
    for (int i = 0; i < 12; ++i) {
      const std::string text = draw_text(random);
      const std::string expected = as_text(written_answer(pattern, text));
      EXPECT_EQ(from_input.decide(pattern, text), expected)
          << "round " << round << ": " << pattern << " read from the input, on " << nlohmann::json(text).dump();
      if (written.loaded()) {
        EXPECT_EQ(written.decide(pattern, text), expected)
            << "round " << round << ": " << pattern << " written in the policy, on " << nlohmann::json(text).dump();
      }
    }
  }
  EXPECT_GT(runs, 100) << "the sequence reached too few patterns of the class-run shape";
}

struct YamlCase {
  const char* name;
  const char* pattern;
  const char* text;
  bool passes;
};

void PrintTo(const YamlCase& c, std::ostream* os) {
  *os << c.name;
}

class ClassRunYaml : public testing::TestWithParam<YamlCase> {};

TEST_P(ClassRunYaml, DecidesAsThePatternWritten) {
  const YamlCase& c = GetParam();
  auto constraint = core::compile_argument_constraint({.pattern = std::string(c.pattern)});
  ASSERT_TRUE(constraint.has_value()) << constraint.error().message << ": " << constraint.error().cause;
  const core::RuleConstraints rule{{"v", *constraint}};
  const auto checked = core::check_rule_constraints(rule, support::json::Value{{"v", c.text}});
  EXPECT_EQ(checked.has_value(), c.passes) << c.pattern << " on " << nlohmann::json(c.text).dump();
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, ClassRunYaml,
    testing::Values(YamlCase{"at_the_most", R"(^[\p{L}\p{N} ]{1,3}$)", "abc", true},
                    YamlCase{"past_the_most", R"(^[\p{L}\p{N} ]{1,3}$)", "abcd", false},
                    YamlCase{"two_byte_scalars_at_the_most", R"(^[\p{L}\p{N} ]{1,3}$)", "ñéí", true},
                    YamlCase{"two_byte_scalars_past_the_most", R"(^[\p{L}\p{N} ]{1,3}$)", "ñéíó", false},
                    YamlCase{"below_the_least", R"(^[\p{L}\p{N} ]{1,3}$)", "", false},
                    YamlCase{"a_newline_at_the_end", R"(^[\p{L}\p{N} ]{1,3}$)", "ab\n", false},
                    YamlCase{"exactly_two_letters", R"(\A\pL{2}\z)", "ñé", true},
                    YamlCase{"one_letter_of_two", R"(\A\pL{2}\z)", "ñ", false},
                    YamlCase{"any_scalar_but_a_newline", R"(^.{0,2}$)", "語😀", true},
                    YamlCase{"a_newline_is_not_any_scalar", R"(^.{0,2}$)", "\n", false},
                    YamlCase{"no_most", R"(^[^a]{2,}$)", "bbbbbbbbbbbbbbbbbbbbbbbbb", true},
                    YamlCase{"no_most_a_scalar_outside", R"(^[^a]{2,}$)", "bab", false},
                    YamlCase{"unicode_word_scalars", R"(^\w{1,2}$)", "ñé", true},
                    YamlCase{"unicode_digits", R"(^\d{3}$)", "٣٤٥", true},
                    YamlCase{"a_leading_zero_is_a_literal", R"(^[a-z]{01,3}$)", "a{01,3}", true},
                    YamlCase{"a_leading_zero_is_no_count", R"(^[a-z]{01,3}$)", "ab", false},
                    YamlCase{"lazy_at_the_most", R"(^[a-c]{2,3}?$)", "abc", true},
                    YamlCase{"lazy_past_the_most", R"(^[a-c]{2,3}?$)", "abca", false}),
    velkor_test::case_name(&YamlCase::name));

}  // namespace
