// What an evaluation and a load allocate is counted where it is allocated, the libraries they call
// included, and held to the memory budget: a construct no estimate charges (RE2's programs and search
// caches) is refused when it allocates past the bound, and what a decision's searches grow stays
// within what the policy's load counted. A text written about a value (an error's key, sprintf's argument) is a
// bounded prefix of it and its size, never the whole value.

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "failing_allocation.hpp"
#include "lazy.hpp"
#include "process_memory.hpp"
#include "rego_test_support.hpp"

namespace {

namespace core = ovro_driver_core;
using ovro_driver_sdk::testing::allocated_on_this_thread;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// `n` random a and b.
std::string ab_text(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += random() % 2 == 0 ? 'a' : 'b';
  }
  return out;
}

// A rule searching `t` once with each of `n` constant patterns whose search caches grow large
// (`[ab]*a[ab]{20}c0`, …: the DFA meets a state per position of the last 21 bytes read).
// With `at_end`, the same shape ends at the text's end (`c0[ab]{20}a[ab]*$`): RE2 searches it
// backwards, with a reverse program and its DFA built by the first search.
std::string constant_searches(std::size_t n, bool at_end = false) {
  std::string out = "package t\nimport rego.v1\nx if {\n  t := input.t\n";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string pattern = at_end ? "c" + std::to_string(i) + "[ab]{20}a[ab]*$"
                                       : "[ab]*a[ab]{20}c" + std::to_string(i);
    out += "  not regex.match(`" + pattern + "`, t)\n";
  }
  return out + "}\n";
}

struct LibraryMemory {
  const char* name;
  velkor_test::Lazy<std::string> policy;  // both built by the test
  velkor_test::Lazy<std::string> input;
  std::uint64_t max_bytes;     // the memory budget the row runs under
  std::string refused;         // what it answers under that budget
  std::string within_default;  // what it answers under the default budget
};

void PrintTo(const LibraryMemory& c, std::ostream* os) {
  *os << c.name;
}

class RegoLibraryMemory : public testing::TestWithParam<LibraryMemory> {};

TEST_P(RegoLibraryMemory, IsRefusedPastTheBoundWhereItIsAllocated) {
  const LibraryMemory& c = GetParam();
  EXPECT_EQ(rego_test::run({*c.policy}, *c.input, "data.t.x", core::RegoLimits{.max_bytes = c.max_bytes}),
            c.refused);
  EXPECT_EQ(rego_test::run({*c.policy}, *c.input), c.within_default);
}

const std::string kMemoryBudget = "error: evaluation exceeded its memory budget";

INSTANTIATE_TEST_SUITE_P(
    Constructs, RegoLibraryMemory,
    testing::Values(
        // Three constant patterns, each kept with the policy with room for 512 KiB of search caches,
        // which its load holds: past the bound, the load is refused before any search grows them.
        LibraryMemory{"search caches of constant patterns", [] { return constant_searches(3); },
                      [] {
                        return nlohmann::json{{"t", ab_text(16 * 1024, 1)}}.dump();
                      },
                      kMiB, "load error: the policy ran out of memory while loading", "Boolean(true)"},
        // A pattern of 100 Unicode classes takes about 18 MB to compile; its text is 300 bytes.
        LibraryMemory{"a pattern from the input compiled",
                      "package t\nimport rego.v1\nx := regex.match(input.p, \"a\")\n",
                      [] {
                        return nlohmann::json{{"p", rego_test::repeat("\\pL", 100)}}.dump();
                      },
                      2 * kMiB, kMemoryBudget, "Boolean(false)"},
        LibraryMemory{"a constant pattern compiled at load",
                      [] {
                        return "package t\nimport rego.v1\nx := regex.match(`" +
                               rego_test::repeat("\\pL", 100) + "`, \"a\")\n";
                      },
                      "{}", 2 * kMiB, "load error: the policy ran out of memory while loading",
                      "Boolean(false)"}),
    velkor_test::case_name(&LibraryMemory::name));

using velkor_test::malloc_in_use;

// The policy of a hundred such patterns decided a thousand times, each time over another text: the
// patterns are compiled once, by the load, with their search caches bounded and held by the load, so
// what the policy holds after the thousandth decision is no more than its load counted (a bound of
// 48 MiB, which the load passed), however many texts its decisions searched (with caches left to grow,
// they held 77.5 MB more after the thousandth).
class RegoPatternMemory : public testing::TestWithParam<bool> {};

TEST_P(RegoPatternMemory, APolicyHoldsNothingItsDecisionsSearchesGrew) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator is not the one glibc reports on";
#endif
  if (malloc_in_use() == 0) {
    GTEST_SKIP() << "this allocator does not report what it holds";
  }
  constexpr std::uint64_t kLoadBound = 48 * kMiB;
  const std::string source = constant_searches(100, GetParam());
  const std::size_t before = malloc_in_use();
  core::RegoEvaluator policy(core::RegoLimits{.max_bytes = kLoadBound});
  ASSERT_TRUE(policy.add_module("searches.rego", source));
  ASSERT_EQ(rego_test::outcome(policy, "data.t.x"), "undefined");  // no input: t is undefined
  for (std::uint64_t seed = 0; seed < 1'000; ++seed) {
    core::RegoEvaluator decision = policy;
    ASSERT_TRUE(decision.set_input_json(nlohmann::json{{"t", ab_text(64, seed)}}.dump()));
    ASSERT_EQ(rego_test::outcome(decision, "data.t.x"), "Boolean(true)");
  }
  const std::size_t after = malloc_in_use();
  EXPECT_LE(after, before + kLoadBound)
      << "bytes held by the policy after 1,000 decisions, beside " << before;
}

// Searched forwards, and searched backwards from the text's end.
INSTANTIATE_TEST_SUITE_P(Directions, RegoPatternMemory, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "backwards" : "forwards");
                         });

// An input text of a million DEL characters, doubled four times: a value of 16 copies, whose text is 64 MB.
const std::string kCopies =
    "package t\nimport rego.v1\nd1 := [input.t, input.t]\nd2 := [d1, d1]\nd3 := [d2, d2]\nd4 := [d3, d3]\n";

struct TextAbout {
  const char* name;
  std::string rules;
  std::string answer_begins;  // the answer's beginning
};

void PrintTo(const TextAbout& c, std::ostream* os) {
  *os << c.name;
}

class RegoTextAboutAValue : public testing::TestWithParam<TextAbout> {};

TEST_P(RegoTextAboutAValue, IsABoundedPrefixAndItsSize) {
  const TextAbout& c = GetParam();
  core::RegoEvaluator evaluator;
  ASSERT_TRUE(evaluator.add_module("copies.rego", kCopies + c.rules));
  ASSERT_TRUE(evaluator.set_input_json(nlohmann::json{{"t", std::string(1'000'000, '\x7f')}}.dump()));
  const std::size_t before = allocated_on_this_thread();
  const std::string answer = rego_test::outcome(evaluator, "data.t.x");
  const std::size_t allocated = allocated_on_this_thread() - before;
  EXPECT_TRUE(answer.starts_with(c.answer_begins)) << answer.substr(0, 200);
  EXPECT_LE(answer.size(), 1024U);
  // The copies share one text; what the evaluation writes about them is a few MB at most.
  EXPECT_LE(allocated, 24 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RegoTextAboutAValue,
    testing::Values(
        TextAbout{"object comprehension", "x := {k: v | some v in [1, 2]; k := d4}\n",
                  "error: object comprehension produced conflicting values for key [[[[\"\\x7f\\x7f"},
        TextAbout{"partial object rule", "o[d4] := v if some v in [1, 2]\nx := o\n",
                  "error: object rule data.t.o produced conflicting values for key [[[[\"\\x7f"},
        TextAbout{"object literal", "x := {d4: 1, d4: 2}\n",
                  "error: object literal has conflicting values for key [[[[\"\\x7f"},
        TextAbout{"sprintf", "x := sprintf(\"%d\", [d4])\n",
                  "error: sprintf: the result is longer than 1048576 bytes"},
        TextAbout{"sprintf with a precision", "x := sprintf(\"%.8v\", [d4])\n", "String(\"[[[[\\\"\\\\x7"}),
    velkor_test::case_name(&TextAbout::name));

}  // namespace
