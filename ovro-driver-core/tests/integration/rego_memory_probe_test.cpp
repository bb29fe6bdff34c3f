// The core probe deciding one call per process, as the driver does, over shapes whose memory was once
// spent where nothing counted it: a pattern of thousands of Unicode classes (from the input, written in a
// Rego policy, or a YAML policy's `pattern:`), whose parse held every class's ranges; a key given two
// values, whose refusal wrote the whole key; sprintf of a large value; and a hundred patterns whose
// search caches stayed with the policy. Each is refused or answered, and the probe's peak resident size
// stays within 64 MiB (the memory budget) of the probe's own deciding a plain call over the same input.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "lazy.hpp"
#include "temp_dir.hpp"

namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

// A sanitizer keeps freed memory back and maps shadow memory beside what the probe holds: its resident
// size then measures the sanitizer, and only the outcomes are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsTheProbes = false;
#else
constexpr bool kResidentSizeIsTheProbes = true;
#endif

const std::string kRego = "package ovro.policy\nimport rego.v1\ndefault allow := false\n";
const std::string kCopies =
    "d1 := [input.arguments.t, input.arguments.t]\nd2 := [d1, d1]\nd3 := [d2, d2]\nd4 := [d3, d3]\n";
const std::string kEvaluationError = "Policy evaluation error: user policy: ";

std::string ab_text(std::size_t n) {
  std::mt19937_64 random(7);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += random() % 2 == 0 ? 'a' : 'b';
  }
  return out;
}

std::string hundred_searches() {
  std::string out = kRego + "allow if {\n  t := input.arguments.t\n";
  for (int i = 0; i < 100; ++i) {
    out += "  not regex.match(`[ab]*a[ab]{20}c" + std::to_string(i) + "`, t)\n";
  }
  return out + "}\n";
}

struct MemoryShape {
  const char* name;
  std::string file;  // the policy's file name, its extension saying its kind
  velkor_test::Lazy<std::string> policy;  // both built by the test
  velkor_test::Lazy<std::string> arguments;
  std::vector<std::string> outcomes;  // what the probe may print, each a beginning of its line
};

void PrintTo(const MemoryShape& c, std::ostream* os) {
  *os << c.name;
}

class CoreProbeMemory : public testing::TestWithParam<MemoryShape> {};

TEST_P(CoreProbeMemory, IsRefusedOrAnsweredWithinTheBudget) {
  const MemoryShape& c = GetParam();
  velkor_test::TempDir dir("probe-memory");
  const std::string plain = dir.write("plain.rego", kRego + "allow if input.tool == \"click\"\n").string();
  const std::string path = dir.write(c.file, *c.policy).string();
  auto baseline = velkor_test::decide_under(plain, "click", *c.arguments, true);
  ASSERT_EQ(baseline.out, "allowed\n") << baseline.err;
  auto decided = velkor_test::decide_under(path, "click", *c.arguments, true);
  bool expected = false;
  for (const auto& outcome : c.outcomes) {
    expected = expected || decided.out.starts_with(outcome);
  }
  EXPECT_TRUE(expected) << decided.out.substr(0, 300);
  EXPECT_LE(decided.out.size(), 1024U) << "bytes of refusal";
  ASSERT_GT(baseline.peak_kib, 0);
  if (!kResidentSizeIsTheProbes) {
    return;
  }
  EXPECT_LE(decided.peak_kib, baseline.peak_kib + 64 * 1024)
      << "KiB at the probe's peak, beside " << baseline.peak_kib;
}

std::string classes(std::size_t n) {
  return nlohmann::json{{"p", repeat("\\pL", n)}}.dump();
}

const std::string kInputPattern = kRego + "allow if regex.match(input.arguments.p, \"x\")\n";
const std::string kTooLarge = kEvaluationError + "regex.match: invalid regular expression: pattern too large";
const std::string kSteps = kEvaluationError + "evaluation exceeded its step budget";
const std::string kUnloadable = "Policy loading error: user policy: failed to ";
std::string del_text() {
  return nlohmann::json{{"t", std::string(1'000'000, '\x7f')}}.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CoreProbeMemory,
    testing::Values(
        MemoryShape{"8000 classes from the input",
                    "p.rego",
                    kInputPattern,
                    [] { return classes(8'000); },
                    {kTooLarge, kSteps}},
        MemoryShape{"22000 classes from the input",
                    "p.rego",
                    kInputPattern,
                    [] { return classes(22'000); },
                    {kTooLarge, kSteps}},
        MemoryShape{"100000 classes from the input",
                    "p.rego",
                    kInputPattern,
                    [] { return classes(100'000); },
                    {kTooLarge, kSteps}},
        MemoryShape{"30000 classes in a Rego pattern",
                    "p.rego",
                    [] {
                      return kRego + "allow if regex.match(`" + repeat("\\pL", 30'000) +
                             "`, input.arguments.s)\n";
                    },
                    R"({"s":"x"})",
                    {kUnloadable + "load Rego policy"}},
        MemoryShape{"22000 classes in a YAML pattern",
                    "p.yaml",
                    [] {
                      return "allow:\n  - tool: click\n    constraints:\n      s:\n        pattern: \"" +
                             repeat("\\\\pL", 22'000) + "\"\n";
                    },
                    R"({"s":"x"})",
                    {kUnloadable + "parse YAML policy"}},
        // Each `\w` is written out as the hundreds of ranges of Unicode's word characters.
        MemoryShape{"20000 word classes in a YAML pattern",
                    "p.yaml",
                    [] {
                      return "allow:\n  - tool: click\n    constraints:\n      s:\n        pattern: \"" +
                             repeat("\\\\w", 20'000) + "\"\n";
                    },
                    R"({"s":"x"})",
                    {kUnloadable + "parse YAML policy"}},
        MemoryShape{"a key twice in an object comprehension",
                    "p.rego",
                    kRego + kCopies + "o := {k: v | some v in [1, 2]; k := d4}\nallow if count(o) > 0\n",
                    del_text,
                    {kEvaluationError + "object comprehension produced conflicting values for key [[[["}},
        MemoryShape{
            "a key twice in a partial object rule",
            "p.rego",
            kRego + kCopies + "o[d4] := v if some v in [1, 2]\nallow if count(o) > 0\n",
            del_text,
            {kEvaluationError + "object rule data.ovro.policy.o produced conflicting values for key [[[["}},
        MemoryShape{"sprintf of a large value",
                    "p.rego",
                    kRego + kCopies + "allow if count(sprintf(\"%d\", [d4])) > 0\n",
                    del_text,
                    {kEvaluationError + "sprintf: the result is longer than 1048576 bytes"}},
        MemoryShape{"100 patterns searched over 16 KiB",
                    "p.rego",
                    hundred_searches,
                    [] {
                      return nlohmann::json{{"t", ab_text(16 * 1024)}}.dump();
                    },
                    {"allowed", kSteps}}),
    velkor_test::case_name(&MemoryShape::name));

}  // namespace
