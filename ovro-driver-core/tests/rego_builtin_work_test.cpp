// The string built-ins over arguments as large as a call may carry (1 MiB): each decision ends with the
// language's value or a budget error, and the steps it is charged grow with the bytes of its input, not
// with their product. Searches of "aaa…ab" in "aaa…a", long cut sets and growing replacements are the
// inputs that make a naive search or a build-then-count result cost the square of the input (or run
// out of memory). Counts only: the steps a decision uses are found by the budgets it fits in.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "case_name.hpp"
#include "rego_test_support.hpp"

namespace {

constexpr std::size_t kKiB = 1024;
const std::string& kExhausted = rego_test::kBudgetExhausted;
using rego_test::repeat;

// Input texts with nothing to escape in JSON.
struct Texts {
  std::string a;
  std::string b;
  std::size_t items = 0;  // input.l: that many empty strings
};

struct Work {
  const char* name;
  const char* expression;  // the value of x
  Texts (*texts)();
  const char* expected;  // the value at the default budget, or nullptr when that budget or memory runs out
  // Passes over the bytes charged at most: a search is charged its text times its program's size
  // over 32 (the NFA's rate), a few passes for a short program.
  int passes = 6;
};

void PrintTo(const Work& c, std::ostream* os) {
  *os << c.name;
}

std::string input_json(const Texts& t) {
  std::string l = repeat("\"\",", t.items);
  if (!l.empty()) {
    l.pop_back();
  }
  return R"({"a":")" + t.a + R"(","b":")" + t.b + R"(","l":[)" + l + "]}";
}

std::string policy_of(const Work& c) {
  return std::string("package t\nimport rego.v1\nx := ") + c.expression;
}

// The fewest steps the decision answers within: the outcomes are deterministic and a larger budget
// never changes an answer, so a bisection over budgets finds it.
std::uint64_t steps_used(const std::string& policy, const std::string& input, const std::string& answer) {
  std::uint64_t low = 1;
  std::uint64_t high = std::uint64_t{1} << 24;
  EXPECT_EQ(rego_test::run({policy}, input, "data.t.x", {.max_steps = high}), answer);
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    const auto got = rego_test::run({policy}, input, "data.t.x", {.max_steps = mid});
    if (got == kExhausted) {
      low = mid + 1;
    } else {
      EXPECT_EQ(got, answer);
      high = mid;
    }
  }
  return low;
}

class RegoBuiltinWork : public testing::TestWithParam<Work> {};

// A row with a value answers at the default budget, using at least one step per 16 bytes and per
// item of its input and at most a few: what a one-pass read of the same input is charged. A row past the
// budget stops with the budget error, before the work it would cost is done.
TEST_P(RegoBuiltinWork, IsChargedInProportionToItsBytes) {
  const Work& c = GetParam();
  const Texts texts = c.texts();
  const std::string input = input_json(texts);
  ASSERT_LE(input.size(), kKiB * kKiB + 64);
  const std::string policy = policy_of(c);
  if (c.expected == nullptr) {
    const std::string outcome = rego_test::run({policy}, input);
    EXPECT_TRUE(outcome == kExhausted || outcome == "error: evaluation exceeded its memory budget") << outcome;
    return;
  }
  EXPECT_EQ(rego_test::run({policy}, input), c.expected);
  const std::uint64_t read = input.size() / 16 + texts.items;
  const std::uint64_t used = steps_used(policy, input, c.expected);
  EXPECT_GE(used, read / 2) << "the bytes read are charged";
  EXPECT_LE(used, static_cast<std::uint64_t>(c.passes) * read + 64)
      << "no more than a few passes over the bytes are charged";
}

Texts search_miss() {  // "aaa…ab" in "aaa…a": a naive search compares most of b at every offset of a
  return {repeat("a", 640 * kKiB), repeat("a", 320 * kKiB) + "b"};
}
Texts search_hit() {
  return {repeat("a", 640 * kKiB) + "b", repeat("a", 320 * kKiB) + "b"};
}
Texts long_cut() {  // every scalar of a is trimmed, and is the last one of a cut set of 300,000
  return {repeat("x", 400 * kKiB), repeat("é", 150'000) + "x"};
}
Texts growing() {  // 300 KB each: 90 GB once every x of a is replaced by b
  return {repeat("x", 300 * kKiB), repeat("y", 300 * kKiB)};
}
Texts long_cut_only() {
  return {"", long_cut().b};
}
Texts many_items() {  // 600 KB written between each two of 100,000 items: 60 GB
  return {"", repeat("y", 600 * kKiB), 100'000};
}
Texts one_mib() {  // 1,024 lines of 1 KiB
  return {repeat(std::string(1023, 'x') + "/", kKiB), "x/"};
}
Texts cased() {
  return {repeat("aé", 320 * kKiB), ""};
}

const Work kWork[] = {
    {"indexof misses a near match", "indexof(input.a, input.b)", search_miss, "Number(-1)"},
    {"indexof finds a match at the end", "indexof(input.a, input.b)", search_hit, "Number(327680)"},
    {"indexof counts scalars before the match", "indexof(input.b, \"x\")", long_cut_only, "Number(150000)"},
    {"contains misses a near match", "contains(input.a, input.b)", search_miss, "Boolean(false)"},
    {"contains finds a match at the end", "contains(input.a, input.b)", search_hit, "Boolean(true)"},
    {"split by a near match", "count(split(input.a, input.b))", search_miss, "Number(1)"},
    {"split into lines", "count(split(input.a, \"/\"))", one_mib, "Number(1025)"},
    {"split of one piece per byte runs out", "count(split(input.a, \"\"))", one_mib, nullptr},
    {"replace of a near match", "count(replace(input.a, input.b, \"x\"))", search_miss, "Number(655360)"},
    {"replace growing past memory runs out", "count(replace(input.a, \"x\", input.b))", growing, nullptr},
    {"replace that shrinks", "count(replace(input.a, input.b, \"\"))", one_mib, "Number(1046528)"},
    {"trim with a long cut set", "trim(input.a, input.b)", long_cut, "String(\"\")"},
    {"trim_prefix of a near match", "count(trim_prefix(input.a, input.b))", search_miss, "Number(655360)"},
    {"trim_suffix of a match", "count(trim_suffix(input.a, \"b\"))", search_hit, "Number(655360)"},
    {"trim_space of a long text", "count(trim_space(input.a))", one_mib, "Number(1048576)"},
    {"concat of many items", "count(concat(\",\", input.l))", many_items, "Number(99999)"},
    {"concat with a long separator runs out", "count(concat(input.b, input.l))", many_items, nullptr},
    {"sprintf of two long texts", "count(sprintf(\"%s-%s\", [input.a, input.b]))", search_miss,
     "Number(983042)"},
    {"sprintf past its longest result", "sprintf(\"%s%s\", [input.a, input.a])", search_miss,
     "error: sprintf: the result is longer than 1048576 bytes"},
    {"upper of a long text", "count(upper(input.a))", cased, "Number(655360)"},
    {"substring of a long text", "count(substring(input.a, 1, 100000))", cased, "Number(100000)"},
    {"regex.match of a long text", "regex.match(`x/$`, input.a)", one_mib, "Boolean(true)"},
    {"glob.match of a long text", "glob.match(\"*x/\", [], input.a)", one_mib, "Boolean(true)", 10},
};

INSTANTIATE_TEST_SUITE_P(Builtins, RegoBuiltinWork, testing::ValuesIn(kWork),
                         velkor_test::case_name(&Work::name));

}  // namespace
