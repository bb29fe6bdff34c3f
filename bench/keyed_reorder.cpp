// The workspace page's keyed renderer over a task list of 8,000 rows in Debian's Chromium: the list
// rendered again in the same order, and the list reversed, in one run (keyed_reorder.mjs times each
// render inside the page and checks every row, its order and that no row was made anew). A reorder
// moves the nodes off the longest run already in order, so a reversal should cost about what a
// render in order costs; the ratio of the medians is reported beside them, with the renderer's CPU
// time over the run and the page's peak JavaScript heap.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "node_script.hpp"
#include "spread.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRows = 8000;
constexpr int kRounds = 7;

struct PageRun {
  std::vector<double> in_order_ns;
  std::vector<double> reversed_ns;
  double renderer_cpu_ns = 0;
  double peak_heap_bytes = 0;
};

std::expected<PageRun, std::string> run_page() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"PATH", "HOME", "TMPDIR"}) {
    if (const char* value = std::getenv(name))
      env.emplace_back(name, value);
  }
  env.emplace_back("VELKOR_UI_NODE_MODULES", VELKOR_UI_NODE_MODULES);
  env.emplace_back("VELKOR_UI_DIST", VELKOR_UI_DIST);
  const auto text = velkor_bench::run_node_script(
      "keyed_reorder.mjs", {std::to_string(kRows), std::to_string(kRounds)}, std::move(env),
      fs::temp_directory_path() / ("velkor-keyed-reorder-" + std::to_string(::getpid())),
      "the page run failed (a round left the list wrong, or Chromium did not start)");
  if (!text)
    return std::unexpected(text.error());
  const json answer = json::parse(*text, nullptr, false);
  if (answer.is_discarded() || answer.value("count", 0) != kRows)
    return std::unexpected("the page run reported no result for the list");
  return PageRun{answer.at("in_order_ns").get<std::vector<double>>(),
                 answer.at("reversed_ns").get<std::vector<double>>(),
                 answer.at("renderer_cpu_ns").get<double>(), answer.at("peak_heap_bytes").get<double>()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One iteration is one page run; its time is the median reversed render, reported beside the median
// render in order and their ratio.
void BM_KeyedReorder8000Tasks(benchmark::State& state) {
  for (auto _ : state) {
    auto run = run_page();
    if (!run) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    const double in_order = median(run->in_order_ns);
    const double reversed = median(run->reversed_ns);
    state.SetIterationTime(reversed / 1e9);
    state.counters["in_order_ms"] = in_order / 1e6;
    state.counters["reversed_ms"] = reversed / 1e6;
    state.counters["reversed_over_in_order"] = reversed / in_order;
    state.counters["renderer_cpu_ms"] = run->renderer_cpu_ns / 1e6;
    state.counters["peak_heap_mib"] = run->peak_heap_bytes / (1024.0 * 1024.0);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_KeyedReorder8000Tasks)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
