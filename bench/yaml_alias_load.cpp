// Reading a YAML policy of aliases whose copies are just under the reader's alias bound (the same for a
// file of any size), beside a plain policy as large as the loaders read (1 MiB of distinct texts): the
// most the copies can cost, relative to reading the largest file. Rows: 20,000 aliases of a short text
// (a 100 KB file), 100 aliases of a long one (a small file), and a list of 3,000 paths written once and
// reused from 30 rules (a 125 KB file). Goal: every row within a small multiple (at most 10x) of the
// plain file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ovro_driver_core/policy.hpp"
#include "ovro_driver_core/policy_yaml.hpp"
#include "spread.hpp"

namespace {

namespace core = ovro_driver_core;
namespace yaml = ovro_driver_core::yaml;

std::string policy_allowing(const std::string& allowed) {
  return "allow:\n  - tool: click\n    constraints:\n      x:\n        allowed: [" + allowed + "]\n";
}

// One anchored text of `text_bytes` letters and `aliases` aliases of it, ten to a line.
std::string alias_policy(std::size_t aliases, std::size_t text_bytes) {
  std::string allowed = "&t " + std::string(text_bytes, 'a');
  for (std::size_t i = 0; i < aliases; ++i) {
    allowed += i % 10 == 0 ? ",\n          *t" : ", *t";
  }
  return policy_allowing(allowed);
}

// Distinct texts, ten to a line, until the document is `size` bytes long.
std::string plain_policy(std::size_t size) {
  const std::size_t frame = policy_allowing("").size();
  std::string allowed = "v0";
  for (std::size_t i = 1; frame + allowed.size() + 40 < size; ++i) {
    allowed += (i % 10 == 0 ? ",\n          v" : ", v") + std::to_string(i);
  }
  allowed += ", ";
  return policy_allowing(allowed + std::string(size - frame - allowed.size(), 'z'));
}

// A list of `paths` paths written once under an anchor and reused from `rules` rules.
std::string reused_list_policy(std::size_t paths, std::size_t rules) {
  std::string list = "&paths [";
  for (std::size_t i = 0; i < paths; ++i) {
    list += (i == 0 ? "" : i % 4 == 0 ? ",\n            " : ", ") + std::string("/home/alex/projects/service-") +
            std::to_string(1000 + i) + "/src";
  }
  list += "]";
  std::string out = "allow:\n";
  for (std::size_t rule = 0; rule < rules; ++rule) {
    out += "  - tool: tool_" + std::to_string(rule) + "\n    constraints:\n      x:\n        allowed: " +
           (rule == 0 ? list : std::string("*paths")) + "\n";
  }
  return out;
}

// How many values the policy's rules allow, all added up; 0 when it does not load.
std::size_t allowed_count(const std::string& text) {
  auto raw = core::parse_raw_yaml_policy(text);
  if (!raw) {
    return 0;
  }
  auto policy = core::convert_yaml_policy(*raw);
  if (!policy || policy->rules.empty()) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& rule : policy->rules) {
    const auto& allowed = rule.constraints.at("x").allowed;
    count += allowed ? allowed->size() : 0;
  }
  return count;
}

// The longest anchored text whose copies stay within the bound; 0 when not even one letter's do.
std::size_t longest_fitting_text(std::size_t aliases) {
  const auto fits = [&](std::size_t text) {
    return allowed_count(alias_policy(aliases, text)) == aliases + 1;
  };
  std::size_t high = 1;
  while (fits(high)) {
    high *= 2;
  }
  std::size_t low = high / 2;
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    (fits(middle) ? low : high) = middle;
  }
  return low;
}

double seconds_of(const std::string& text, std::size_t expected) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t count = allowed_count(text);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return count == expected ? seconds : -1.0;
}

// The plain file: as large as the loaders read.
const std::string& largest_plain_policy() {
  static const std::string plain = plain_policy(core::kMaxPolicyBytes);
  return plain;
}

// Times `aliased` (which gives `values` allowed values) against the largest plain file, alternately.
void time_against_plain(benchmark::State& state, const std::string& aliased, std::size_t values) {
  const std::string& plain = largest_plain_policy();
  const std::size_t plain_values = allowed_count(plain);
  if (plain.size() != core::kMaxPolicyBytes || plain_values == 0) {
    state.SkipWithError("the plain file is not the size it should be");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    const double aliased_seconds = seconds_of(aliased, values);
    const double plain_seconds = seconds_of(plain, plain_values);
    if (aliased_seconds < 0 || plain_seconds < 0) {
      state.SkipWithError("a load did not give every value");
      return;
    }
    state.SetIterationTime(aliased_seconds);
    ratios.push_back(aliased_seconds / plain_seconds);
  }
  state.counters["file_bytes"] = static_cast<double>(aliased.size());
  state.counters["plain_values"] = static_cast<double>(plain_values);
  velkor_bench::report_spread(state, "relative_to_largest_plain", ratios);
}

void BM_AliasHeavyPolicyAgainstPlain(benchmark::State& state) {
  const auto aliases = static_cast<std::size_t>(state.range(0));
  const std::size_t text_bytes = longest_fitting_text(aliases);
  const std::string aliased = alias_policy(aliases, text_bytes);
  if (text_bytes < 8 || allowed_count(alias_policy(aliases, text_bytes + 1)) != 0) {
    state.SkipWithError("the bound is not where it was");
    return;
  }
  state.counters["anchored_text_bytes"] = static_cast<double>(text_bytes);
  time_against_plain(state, aliased, aliases + 1);
}
BENCHMARK(BM_AliasHeavyPolicyAgainstPlain)
    ->Arg(20'000)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

void BM_ReusedListAgainstPlain(benchmark::State& state) {
  constexpr std::size_t kPaths = 3000;
  constexpr std::size_t kRules = 30;
  time_against_plain(state, reused_list_policy(kPaths, kRules), kPaths * kRules);
}
BENCHMARK(BM_ReusedListAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
