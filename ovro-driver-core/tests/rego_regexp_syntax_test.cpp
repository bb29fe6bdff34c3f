// regex.match accepts the language's regexp syntax, which is Go's: a table written by Go's own
// regexp package (tests/data/regexp/syntax.json, tools/regexp-syntax-table) holds, for each pattern,
// whether Go accepts it and, for those it accepts, whether it finds a match in each of a few texts.
// A pattern Go refuses is an error here, with the pattern from the input or written in the policy;
// one Go accepts answers Go's matches.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "lazy.hpp"
#include "rego_test_support.hpp"

namespace {

using nlohmann::json;

json table() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/data/regexp/syntax.json");
  return json::parse(in);
}

std::string shown(const std::string& pattern) {
  return pattern.size() > 60 ? pattern.substr(0, 60) + "… (" + std::to_string(pattern.size()) + " bytes)"
                             : pattern;
}

std::string expected_matches(const json& row) {
  std::string out = "Array([";
  for (std::size_t i = 0; i < row["matches"].size(); ++i) {
    out += (i == 0 ? "" : ", ") + std::string(row["matches"][i].get<bool>() ? "true" : "false");
  }
  return out + "])";
}

constexpr std::string_view kRefused = "invalid regular expression: ";

TEST(RegoRegexpSyntax, APatternFromTheInputIsAcceptedAndMatchesAsTheReferenceSays) {
  const json t = table();
  ASSERT_GT(t["rows"].size(), 200U);
  const std::string policy =
      "package t\nimport rego.v1\nx := [regex.match(input.p, s) | some s in input.texts]";
  for (const auto& row : t["rows"]) {
    const std::string pattern = row["pattern"];
    const json input = {{"p", pattern}, {"texts", t["texts"]}};
    const std::string got = rego_test::run({policy}, input.dump());
    if (row["ok"].get<bool>()) {
      EXPECT_EQ(got, expected_matches(row)) << "pattern " << shown(pattern);
    } else {
      EXPECT_TRUE(got.starts_with("error: regex.match: " + std::string(kRefused)))
          << "pattern " << shown(pattern) << " is refused by the reference, got " << got;
    }
  }
}

// A constant pattern is compiled when the module is added: one the reference refuses is a load error.
TEST(RegoRegexpSyntax, AConstantPatternTheReferenceRefusesIsALoadError) {
  const json t = table();
  for (const auto& row : t["rows"]) {
    const std::string pattern = row["pattern"];
    if (pattern.find('`') != std::string::npos) {
      continue;  // not writable as a raw string
    }
    const std::string policy =
        "package t\nimport rego.v1\nx := [regex.match(`" + pattern + "`, s) | some s in input.texts]";
    const std::string got = rego_test::run({policy}, json{{"texts", t["texts"]}}.dump());
    if (row["ok"].get<bool>()) {
      EXPECT_EQ(got, expected_matches(row)) << "pattern " << shown(pattern);
    } else {
      EXPECT_TRUE(got.starts_with("load error: ") && got.find(kRefused) != std::string::npos)
          << "pattern " << shown(pattern) << " is refused by the reference, got " << got;
    }
  }
}

}  // namespace

namespace {

// Go refuses a parse tree higher than 1,000 levels ("expression nests too deeply"), every node counted:
// a capture, a repetition, a concatenation, an alternation and the literal at the bottom each add one;
// a non-capturing group adds none. Rows from Go's rule, beside the capture-only rows of the table.
struct Nesting {
  const char* name;
  velkor_test::Lazy<std::string> pattern;  // built by the test
  bool accepted;
};

void PrintTo(const Nesting& c, std::ostream* os) {
  *os << c.name;
}

std::string wrapped(std::string_view open, std::string_view inner, std::string_view close, std::size_t n) {
  return rego_test::repeat(open, n) + std::string(inner) + rego_test::repeat(close, n);
}

class RegoRegexpNesting : public testing::TestWithParam<Nesting> {};

TEST_P(RegoRegexpNesting, IsAcceptedOrRefusedAsGoCountsItsHeight) {
  const Nesting& c = GetParam();
  const std::string refused = "nests too deeply";
  const std::string from_input = rego_test::run(
      {"package t\nimport rego.v1\nx := regex.match(input.p, \"aa\")"}, json{{"p", *c.pattern}}.dump());
  const std::string constant =
      rego_test::run({"package t\nimport rego.v1\nx := regex.match(`" + *c.pattern + "`, \"aa\")"});
  if (c.accepted) {
    EXPECT_EQ(from_input, "Boolean(true)");
    EXPECT_EQ(constant, "Boolean(true)");
  } else {
    EXPECT_EQ(from_input, "error: regex.match: invalid regular expression: expression nests too deeply");
    EXPECT_TRUE(constant.starts_with("load error: ") && constant.find(refused) != std::string::npos)
        << constant;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heights, RegoRegexpNesting,
    testing::Values(
        Nesting{"500 nested starred captures", [] { return wrapped("(", "a", ")*", 500); }, false},
        Nesting{"400 nested starred captures", [] { return wrapped("(", "a", ")*", 400); }, true},
        Nesting{"600 nested optional captures", [] { return wrapped("(", "a", ")?", 600); }, false},
        Nesting{"999 captures around a star", [] { return wrapped("(", "a*", ")", 999); }, false},
        Nesting{"998 captures around a star", [] { return wrapped("(", "a*", ")", 998); }, true},
        Nesting{"1000 starred groups", [] { return wrapped("(?:", "a", ")*", 1000); }, false},
        Nesting{"999 starred groups", [] { return wrapped("(?:", "a", ")*", 999); }, true},
        Nesting{"1000 groups around a star", [] { return wrapped("(?:", "a*", ")", 1000); }, true},
        Nesting{"500 alternations in captures", [] { return wrapped("(b|", "aa", ")", 500); }, false},
        Nesting{"499 alternations in captures", [] { return wrapped("(b|", "aa", ")", 499); }, true}),
    velkor_test::case_name(&Nesting::name));

}  // namespace
