// Ordinary regular expressions over ordinary prose of 8 KiB, 64 KiB and 1 MiB decide: a search is
// charged for what RE2 can be stepping through at one byte, the instructions of the positions a match
// could have reached, not every byte range of every Unicode class in the program. A search that really
// is slow, a counted repetition whose states RE2's DFA cannot keep, still runs out of budget before it
// starts, as before. Counts only: no row measures time.

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

constexpr std::size_t kKiB = 1024;

// Prose in several scripts, cut at a word's end to `size` bytes: sentences of capitalised words,
// punctuation, digits and newlines, and none of the words a secret pattern looks for.
std::string prose(std::size_t size) {
  static const char* const kWords[] = {
      "Über",  "die",   "Brücke", "gingen",  "Zoë", "and", "Ærøskøbing", "Ελλάδα", "και",     "Москва", "и",
      "naïve", "café,", "2026",   "résumé.", "Το",  "Ich", "weiß",       "nicht;", "Привет!", "done.\n"};
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::string word = std::string(kWords[i++ % std::size(kWords)]);
    if (out.size() + word.size() + 1 > size) {
      break;
    }
    out += word;
    out += ' ';
  }
  return out + std::string(size - out.size(), '.');
}

// {"t": text} with `extra` members before it.
std::string input_of(const std::string& text, const std::string& extra = "") {
  std::string out = "{" + extra + R"("t":")";
  for (const char c : text) {
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out + "\"}";
}

struct Search {
  std::string name;
  std::string pattern;  // as written between the quotes of the policy
  std::string (*text)(std::size_t);
  std::size_t size;
  std::string expected;  // x: the search's value, or the budget error
};

void PrintTo(const Search& s, std::ostream* os) {
  *os << s.name;
}

// The same prose with a secret word as its last one: found only by reading all of it.
std::string prose_ending_in_a_token(std::size_t size) {
  const std::string word = " API_KEY";
  return prose(size - word.size()) + word;
}

std::string a_and_b(std::size_t size) {
  return rego_test::repeat("ab", size / 2);
}

std::vector<Search> searches() {
  struct Pattern {
    const char* name;
    const char* pattern;
    std::string (*text)(std::size_t);
    const char* expected;
  };
  const Pattern patterns[] = {
      {"capitalised word", R"(\\p{Lu}\\p{Ll}+)", prose, "Boolean(true)"},
      {"letters only", R"(^\\p{L}+$)", prose, "Boolean(false)"},
      {"printable text", R"(^[\\p{L}\\p{N}\\p{P}\\p{Zs}\\s]*$)", prose, "Boolean(true)"},
      {"secret words", R"((?i)password|secret|api[_-]?key|token)", prose, "Boolean(false)"},
      {"secret word at the end", R"((?i)password|secret|api[_-]?key|token)", prose_ending_in_a_token,
       "Boolean(true)"},
  };
  std::vector<Search> out;
  for (const auto& p : patterns) {
    for (const auto& [label, size] :
         {std::pair{"8 KiB", 8 * kKiB}, std::pair{"64 KiB", 64 * kKiB}, std::pair{"1 MiB", kKiB * kKiB}}) {
      out.push_back({std::string(p.name) + " over " + label, p.pattern, p.text, size, p.expected});
    }
  }
  // Every instruction of a[ab]{1000}c is live at once: over 8 KiB the search is affordable, over a MiB
  // it is refused before it starts.
  out.push_back({"counted repetition over 8 KiB", "a[ab]{1000}c", a_and_b, 8 * kKiB, "Boolean(false)"});
  out.push_back(
      {"counted repetition over 1 MiB", "a[ab]{1000}c", a_and_b, kKiB * kKiB, rego_test::kBudgetExhausted});
  return out;
}

class RegoSearchCost : public testing::TestWithParam<Search> {};

TEST_P(RegoSearchCost, OrdinaryPatternsDecideAndSlowSearchesRunOut) {
  const Search& s = GetParam();
  const std::string text = s.text(s.size);
  ASSERT_EQ(text.size(), s.size);
  const std::string policy = "package t\nimport rego.v1\nx := regex.match(\"" + s.pattern + "\", input.t)\n";
  EXPECT_EQ(rego_test::run({policy}, input_of(text)), s.expected);
}

INSTANTIATE_TEST_SUITE_P(PatternsBySize, RegoSearchCost, testing::ValuesIn(searches()),
                         velkor_test::case_name(&Search::name));

// The secret-word pattern twice over the same MiB, and a pattern taken from the input: both decide.
TEST(RegoSearchCostTwice, TwoSearchesOfAMiBDecide) {
  const std::string text = prose(kKiB * kKiB);
  const std::string twice =
      "package t\nimport rego.v1\nx if {\n  not regex.match(\"(?i)password|secret|api[_-]?key|token\", "
      "input.t)\n"
      "  not regex.match(\"(?i)password|secret|api[_-]?key|token\", input.t)\n}\n";
  EXPECT_EQ(rego_test::run({twice}, input_of(text)), "Boolean(true)");
  EXPECT_EQ(rego_test::run({"package t\nx := regex.match(input.p, input.t)\n"},
                           input_of(text, R"("p":"\\p{Lu}\\p{Ll}+",)")),
            "Boolean(true)");
}

}  // namespace
