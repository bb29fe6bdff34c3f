// The core probe deciding one call per process, as the driver does, over policies whose work was once
// done where no meter counted it: patterns compiled from the arguments or at a Rego or YAML load far
// dearer than they were charged, a YAML decision's searches, and the arguments read into a Rego input
// before the evaluation's meter opened. Each is refused or answered, and the whole process, its own
// reading of the arguments included, stays under 100 MB at its peak.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "temp_dir.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsTheProbes = false;  // a sanitizer's shadow memory is not the probe's
#else
constexpr bool kResidentSizeIsTheProbes = true;
#endif

constexpr long kPeakKiB = 100'000'000 / 1024;  // 100 MB

const std::string kRego = "package ovro.policy\nimport rego.v1\ndefault allow := false\n";
const std::string kEvaluationError = "Policy evaluation error: user policy: ";
const std::string kUnloadable = "Policy loading error: user policy: failed to ";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

std::string ab_text(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += random() % 2 == 0 ? 'a' : 'b';
  }
  return out;
}

// A file-name check a person would write, made distinct by a number.
std::string validator(int i) {
  return "^" + std::to_string(i) + R"([\p{L}\p{N} ._-]{1,255}$)";
}

enum class Shape {
  patterns_from_the_arguments,  // `count` heavy patterns in the call, each searched
  constant_rego_patterns,       // `count` heavy patterns written in a Rego policy
  yaml_patterns,                // `count` `pattern:` entries of \pL written 146 times
  yaml_searches,          // `count` arguments of 10 KiB, each matched by a pattern of its own at its end
  empty_objects,          // 966 KiB of `{}` in one argument, read
  empty_objects_doubled,  // the same, concatenated with itself by the policy
  empty_objects_printed,  // the same, the arguments printed by sprintf
};

struct CostShape {
  const char* name;
  Shape shape;
  int count;
  std::vector<std::string> outcomes;  // what the probe may print, each a beginning of its line
};

void PrintTo(const CostShape& c, std::ostream* os) {
  *os << c.name;
}

struct Built {
  std::string file;
  std::string policy;
  std::string arguments;
};

Built build(const CostShape& c) {
  const auto empties = [] {
    return nlohmann::json{{"m", nlohmann::json(330'000, nlohmann::json::object())}}.dump();
  };
  switch (c.shape) {
    case Shape::patterns_from_the_arguments: {
      nlohmann::json patterns = nlohmann::json::array();
      for (int i = 0; i < c.count; ++i) {
        patterns.push_back(validator(i));
      }
      return {"p.rego",
              kRego + "allow if {\n  every p in input.arguments.ps { not regex.match(p, \"x\") }\n}\n",
              nlohmann::json{{"ps", patterns}}.dump()};
    }
    case Shape::constant_rego_patterns: {
      std::string policy = kRego + "allow if {\n";
      for (int i = 0; i < c.count; ++i) {
        policy += "  not regex.match(`" + validator(i) + "`, input.arguments.s)\n";
      }
      return {"p.rego", policy + "}\n", R"({"s":"x"})"};
    }
    case Shape::yaml_patterns: {
      std::string policy = "allow:\n  - tool: click\n    constraints:\n";
      for (int i = 0; i < c.count; ++i) {
        policy += "      s" + std::to_string(i) + ":\n        pattern: \"" + std::to_string(i) +
                  repeat("\\\\pL", 146) + "\"\n";
      }
      return {"p.yaml", policy, "{}"};
    }
    case Shape::yaml_searches: {
      std::string policy = "allow:\n  - tool: click\n    constraints:\n";
      nlohmann::json arguments = nlohmann::json::object();
      for (int i = 0; i < c.count; ++i) {
        const std::string name = "t" + std::to_string(i);
        policy += "      " + name + ":\n        pattern: \"[ab]*a[ab]{20}c|x" + std::to_string(i) + "\"\n";
        arguments[name] =
            ab_text(10 * 1024, static_cast<std::uint64_t>(i)) + "a" + std::string(20, 'b') + "c";
      }
      return {"p.yaml", policy, arguments.dump()};
    }
    case Shape::empty_objects:
      return {"p.rego", kRego + "allow if count(input.arguments.m) > 0\n", empties()};
    case Shape::empty_objects_doubled:
      return {"p.rego", kRego + "allow if count(array.concat(input.arguments.m, input.arguments.m)) > 0\n",
              empties()};
    case Shape::empty_objects_printed:
      return {"p.rego", kRego + "allow if count(sprintf(\"%v\", [input.arguments])) > 0\n", empties()};
  }
  return {};
}

class PolicyCostProbe : public testing::TestWithParam<CostShape> {};

TEST_P(PolicyCostProbe, IsRefusedOrAnsweredUnder100MB) {
  const CostShape& c = GetParam();
  const Built built = build(c);
  velkor_test::TempDir dir("policy-cost");
  const std::string path = dir.write(built.file, built.policy).string();
  auto decided = velkor_test::decide_under(path, "click", built.arguments, true);
  bool expected = false;
  for (const auto& outcome : c.outcomes) {
    expected = expected || decided.out.starts_with(outcome);
  }
  EXPECT_TRUE(expected) << decided.out.substr(0, 300) << decided.err.substr(0, 300);
  ASSERT_GT(decided.peak_kib, 0);
  if (kResidentSizeIsTheProbes) {
    EXPECT_LE(decided.peak_kib, kPeakKiB) << "KiB at the probe's peak";
  }
}

const std::string kSteps = kEvaluationError + "evaluation exceeded its step budget";
const std::string kMemory = kEvaluationError + "evaluation exceeded its memory budget";

INSTANTIATE_TEST_SUITE_P(
    Shapes, PolicyCostProbe,
    testing::Values(
        CostShape{"16 validators from the arguments", Shape::patterns_from_the_arguments, 16, {kSteps}},
        CostShape{"60 validators in a Rego policy",
                  Shape::constant_rego_patterns,
                  60,
                  {kUnloadable + "load Rego policy"}},
        CostShape{"60 heavy YAML patterns", Shape::yaml_patterns, 60, {kUnloadable + "parse YAML policy"}},
        CostShape{"100 YAML searches over 10 KiB", Shape::yaml_searches, 100, {"allowed", kSteps, kMemory}},
        CostShape{"966 KiB of empty objects", Shape::empty_objects, 0, {"allowed", kSteps, kMemory}},
        CostShape{"966 KiB of empty objects doubled",
                  Shape::empty_objects_doubled,
                  0,
                  {"allowed", kSteps, kMemory}},
        CostShape{"966 KiB of empty objects printed",
                  Shape::empty_objects_printed,
                  0,
                  {"allowed", kSteps, kMemory, kEvaluationError + "sprintf"}}),
    velkor_test::case_name(&CostShape::name));

}  // namespace
