// Reading a list of 2,000 action results from parsed JSON, beside nlohmann's parse of the same text.
// Goal: reading costs at most twice the parse.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovro_driver_contract/outputs.hpp"
#include "support/json.hpp"

namespace {

namespace contract = ovro_driver_contract;
using contract::outputs::ActionResult;

std::string action_results_text() {
  contract::Value list = contract::Value::array();
  for (int i = 0; i < 2000; ++i) {
    contract::Value result = {{"effect", i % 3 == 0 ? "confirmed" : "partial"}, {"route", "accessibility"}};
    result["delivery"] = {{"mode", "background"}, {"delivered_count", i}};
    result["evidence"] = contract::Value::array(
        {{{"kind", "value_readback"}, {"detail", "field value reads back as \"hello world\" after typing"}}});
    if (i % 5 == 0) {
      result["escalation"] = {{"target", "foreground"}, {"reason", "effect_unconfirmed"}};
    }
    result["summary"] = "Clicked the Save button at (412, 318); a confirmation popup opened.";
    list.push_back(std::move(result));
  }
  return support::json::write_compact(list);
}

const std::string& text() {
  static const std::string kText = action_results_text();
  return kText;
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = contract::Value::parse(text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

// The reader alone: each iteration reads a fresh copy of the parsed value; the copy is not timed.
void BM_ReadActionResults(benchmark::State& state) {
  const contract::Value parsed = contract::Value::parse(text());
  for (auto _ : state) {
    state.PauseTiming();
    contract::Value copy = parsed;
    state.ResumeTiming();
    auto results = contract::read<std::vector<ActionResult>>(std::move(copy));
    if (!results || results->size() != 2000) {
      state.SkipWithError("reading failed");
    }
    benchmark::DoNotOptimize(results);
  }
}

void BM_ParseAndReadActionResults(benchmark::State& state) {
  for (auto _ : state) {
    auto results = contract::read<std::vector<ActionResult>>(contract::Value::parse(text()));
    benchmark::DoNotOptimize(results);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadActionResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndReadActionResults)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
