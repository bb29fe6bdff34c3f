// Shapes whose work once went uncharged, each decided through the evaluator as a tool call is: a float
// sum of 480 terms for each of 20,000 members, an array literal of 40,000 names for each member, an
// array naming a 600 KB text 150 times, 8 names of that text for each of 20,000 members, and an import
// of 1,000 segments used by 1,000 to 2,800 rules (files of 23 KB to 61 KB, loaded and decided).
// Goal: each ends within 1 s + 10 × reading its input once, and at most 100 MB above where it started;
// each answer is checked to be a value or the budget's refusal.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ovro_driver_core/rego.hpp"
#include "process_memory.hpp"
#include "rego_shapes.hpp"
#include "spread.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;
namespace shapes = velkor_test::rego_shapes;

constexpr std::string_view kBudgetError = "evaluation exceeded its step budget";
constexpr std::string_view kMemoryError = "evaluation exceeded its memory budget";

struct Row {
  std::string policy;
  std::string input;
};

// Loads, reads the input and decides, as the runtime does for a call; the time and the peak memory of
// the whole, and the answer's check.
void decide(benchmark::State& state, const Row& row) {
  double worst_seconds = 0;
  long worst_peak_kib = 0;
  for (auto _ : state) {
    velkor_test::reset_peak();
    const long before = velkor_test::status_kib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    core::RegoEvaluator evaluator;
    auto loaded = evaluator.add_module("shape.rego", row.policy);
    if (!loaded) {
      state.SkipWithError(("load: " + loaded.error().message).c_str());
      return;
    }
    if (auto set = evaluator.set_input_json(row.input); !set) {
      state.SkipWithError(("input: " + set.error().message).c_str());
      return;
    }
    auto answer = evaluator.evaluate("data.t.x");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = velkor_test::status_kib("VmHWM") - before;
    if (!answer && answer.error().message != kBudgetError && answer.error().message != kMemoryError) {
      state.SkipWithError(("neither a value nor the budget: " + answer.error().message).c_str());
      return;
    }
    state.counters["refused"] = answer ? 0 : 1;
    worst_seconds = std::max(worst_seconds, seconds);
    worst_peak_kib = std::max(worst_peak_kib, peak);
  }
  // One pass over the input, the anchor of the time bound.
  const auto start = std::chrono::steady_clock::now();
  auto parsed = support::json::parse_exact_numbers(row.input, {.max_depth = 64});
  benchmark::DoNotOptimize(parsed);
  const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["worst_s"] = worst_seconds;
  state.counters["bound_s"] = 1 + 10 * read;
  state.counters["peak_mib"] = static_cast<double>(worst_peak_kib) / 1024;
  if (worst_seconds > 1 + 10 * read || worst_peak_kib > 100 * 1024) {
    state.SkipWithError("past the bound");
  }
}

void BM_FloatChain(benchmark::State& state) {
  static const Row row{shapes::float_chain(480), shapes::members_and_text(20'000)};
  decide(state, row);
}
void BM_WideArrayLiteral(benchmark::State& state) {
  static const Row row{shapes::wide_array(40'000), shapes::members_and_text(20'000)};
  decide(state, row);
}
void BM_TextNamed150Times(benchmark::State& state) {
  static const Row row{shapes::text_array(150), shapes::members_and_text(1, 600'000)};
  decide(state, row);
}
void BM_TextNamed8TimesPerMember(benchmark::State& state) {
  static const Row row{shapes::text_array_per_member(8), shapes::members_and_text(20'000, 600'000)};
  decide(state, row);
}
void BM_DeepImport(benchmark::State& state) {
  const Row row{shapes::deep_alias(1'000, static_cast<std::size_t>(state.range(0))), "{}"};
  state.counters["file_kib"] = static_cast<double>(row.policy.size()) / 1024;
  decide(state, row);
}

BENCHMARK(BM_FloatChain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WideArrayLiteral)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextNamed150Times)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextNamed8TimesPerMember)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepImport)->Arg(1'000)->Arg(2'000)->Arg(2'800)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
