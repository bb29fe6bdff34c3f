// Reading a YAML policy of aliases whose expansion is just under the reader's alias bound, beside a
// plain policy of the same size in bytes (as many distinct texts as fill it): the cost of the copies
// aliases make, relative to reading what is written. Rows: 20,000 aliases of a short text (a 100 KB
// file), and 100 aliases of a long one (a small file, where the bound's fixed 64 KiB dominates). Goal:
// the 100 KB file within a small multiple (at most 10x) of the plain one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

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
  std::string allowed = "v0";
  for (std::size_t i = 1; policy_allowing(allowed).size() + 40 < size; ++i) {
    allowed += (i % 10 == 0 ? ",\n          v" : ", v") + std::to_string(i);
  }
  allowed += ", ";
  const std::size_t short_by = size - policy_allowing(allowed + "z").size();
  return policy_allowing(allowed + std::string(short_by + 1, 'z'));
}

// How many values the policy's one constraint allows; 0 when it does not load.
std::size_t allowed_count(const std::string& text) {
  auto raw = core::parse_raw_yaml_policy(text);
  if (!raw) {
    return 0;
  }
  auto policy = core::convert_yaml_policy(*raw);
  if (!policy || policy->rules.size() != 1) {
    return 0;
  }
  const auto& allowed = policy->rules[0].constraints.at("x").allowed;
  return allowed ? allowed->size() : 0;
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

void BM_AliasHeavyPolicyAgainstPlain(benchmark::State& state) {
  const auto aliases = static_cast<std::size_t>(state.range(0));
  const std::size_t text_bytes = longest_fitting_text(aliases);
  const std::string aliased = alias_policy(aliases, text_bytes);
  const std::string plain = plain_policy(aliased.size());
  const std::size_t plain_values = allowed_count(plain);
  if (text_bytes < 8 || plain.size() != aliased.size() || plain_values == 0 ||
      allowed_count(alias_policy(aliases, text_bytes + 1)) != 0) {
    state.SkipWithError("the documents are not the sizes they should be, or the bound is not where it was");
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    const double aliased_seconds = seconds_of(aliased, aliases + 1);
    const double plain_seconds = seconds_of(plain, plain_values);
    if (aliased_seconds < 0 || plain_seconds < 0) {
      state.SkipWithError("a load did not give every value");
      return;
    }
    state.SetIterationTime(aliased_seconds);
    ratios.push_back(aliased_seconds / plain_seconds);
  }
  state.counters["file_bytes"] = static_cast<double>(aliased.size());
  state.counters["anchored_text_bytes"] = static_cast<double>(text_bytes);
  state.counters["plain_values"] = static_cast<double>(plain_values);
  velkor_bench::report_spread(state, "relative_to_plain", ratios);
}
BENCHMARK(BM_AliasHeavyPolicyAgainstPlain)
    ->Arg(20'000)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
