// Go's parser factors what alternatives begin with out in front of them (`a|ab` becomes a then the
// alternation of nothing and b, `abc|abde` ab then c or de), one level higher than the alternation it
// replaces, and joins single characters alternated with one another into one class, one level lower.
// Near Go's bound of 1,000 levels, the height counted decides: a pattern whose tree Go builds too high
// is refused, from the input and written in a policy alike, and one Go accepts is accepted.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

struct Factored {
  const char* name;
  const char* open;  // written `count` times before `inner`
  const char* inner;
  const char* close;  // and `count` times after it
  int count;
  bool accepted;
};

void PrintTo(const Factored& c, std::ostream* os) {
  *os << c.name;
}

class RegoRegexpFactoring : public testing::TestWithParam<Factored> {};

TEST_P(RegoRegexpFactoring, CountsTheTreeGoBuilds) {
  const Factored& c = GetParam();
  const std::string pattern = rego_test::repeat(c.open, static_cast<std::size_t>(c.count)) + c.inner +
                              rego_test::repeat(c.close, static_cast<std::size_t>(c.count));
  const std::string from_input =
      rego_test::run({"package t\nimport rego.v1\nx := regex.match(input.p, \"ab\")"},
                     nlohmann::json{{"p", pattern}}.dump());
  const std::string constant =
      rego_test::run({"package t\nimport rego.v1\nx := regex.match(`" + pattern + "`, \"ab\")"});
  if (c.accepted) {
    EXPECT_TRUE(from_input.starts_with("Boolean(")) << from_input;
    EXPECT_TRUE(constant.starts_with("Boolean(")) << constant;
  } else {
    EXPECT_EQ(from_input, "error: regex.match: invalid regular expression: expression nests too deeply");
    EXPECT_TRUE(constant.starts_with("load error: ") &&
                constant.find("nests too deeply") != std::string::npos)
        << constant;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, RegoRegexpFactoring,
    testing::Values(
        // a(?:|b): the prefix, the alternation of its remainders, and the concatenation of both.
        Factored{"998 captures around a or ab", "(", "(?:a|ab)", ")", 998, false},
        Factored{"997 captures around a or ab", "(", "(?:a|ab)", ")", 997, true},
        Factored{"998 captures around ab or a", "(", "(?:ab|a)", ")", 998, false},
        Factored{"998 captures around abc or abde", "(", "abc|abde", ")", 998, false},
        Factored{"997 captures around abc or abde", "(", "abc|abde", ")", 997, true},
        // Each level a(?:…c|b) joined into the concatenation around it: 2 levels a level and 1 more.
        Factored{"500 nested alternations sharing a prefix", "(?:a", "x", "c|ab)", 500, false},
        Factored{"499 nested alternations sharing a prefix", "(?:a", "x", "c|ab)", 499, true},
        // Factored then joined: a[bc], as high as the alternation it replaces.
        Factored{"998 captures around ab or ac", "(", "(?:ab|ac)", ")", 998, true},
        // A common leading class is factored out as a literal prefix is, and what follows it joined
        // when it is single characters.
        Factored{"998 captures around a class then x or yz", "(", "(?:[ab]x|[ab]yz)", ")", 998, false},
        Factored{"998 captures around a class then x or y", "(", "(?:[ab]x|[ab]y)", ")", 998, true},
        // Go keeps a folded letter as the least of its cases: a and AB share their first letter.
        Factored{"998 captures around a folded a or AB", "(", "(?i:a|AB)", ")", 998, false},
        Factored{"997 captures around a folded a or AB", "(", "(?i:a|AB)", ")", 997, true},
        // b joined into [a-c] is [a-c] again, the class the first alternative begins with: Go compares
        // classes by what they hold, and takes it out in front, a level a level.
        Factored{"500 nested alternations of a class then more, or b or the class", "(?:[a-c]", "a|b",
                 "|[a-c])", 500, false},
        Factored{"499 nested alternations of a class then more, or b or the class", "(?:[a-c]", "a|b",
                 "|[a-c])", 499, true},
        // Single characters alternated become one class: a level lower.
        Factored{"999 captures around a or b", "(", "(?:a|b)", ")", 999, true}),
    velkor_test::case_name(&Factored::name));

}  // namespace
