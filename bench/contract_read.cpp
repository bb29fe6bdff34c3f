// Reading a list of 2,000 action results, beside nlohmann's parse of the same text. Goal: reading
// costs at most twice the parse. Each figure is the min, median and max of five repetitions.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovro_driver_contract/outputs.hpp"
#include "spread.hpp"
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

bool check(benchmark::State& state, const contract::Read<std::vector<ActionResult>>& results) {
  if (!results || results->size() != 2000 || (*results)[1999].delivery->delivered_count != 1999U) {
    state.SkipWithError(results ? "the results were not all read" : results.error().message.c_str());
    return false;
  }
  return true;
}

// The reader alone, over a document read once.
void BM_ReadActionResults(benchmark::State& state) {
  const auto document = contract::parse_contract_document(text());
  for (auto _ : state) {
    auto results = contract::read<std::vector<ActionResult>>(document->root());
    if (!check(state, results)) {
      break;
    }
  }
}

// The text as the product takes it: read strictly into a document, then as the list.
void BM_ParseAndReadActionResults(benchmark::State& state) {
  for (auto _ : state) {
    auto document = contract::parse_contract_document(text());
    if (!document) {
      state.SkipWithError(document.error().c_str());
      break;
    }
    if (!check(state, contract::read<std::vector<ActionResult>>(document->root()))) {
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);
BENCHMARK(BM_ReadActionResults)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);
BENCHMARK(BM_ParseAndReadActionResults)->Unit(benchmark::kMillisecond)->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
