#pragma once

// Every benchmark here runs in repetitions and reports their min, median and max (beside the mean and
// the deviation Google Benchmark adds): one figure alone hides how much a loaded machine moved it.
// Use: BENCHMARK(BM_Something)->Apply(velkor_bench::spread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velkor_bench {

inline constexpr int kRepetitions = 5;

inline void spread(benchmark::internal::Benchmark* benchmark) {
  benchmark->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::ranges::min_element(v); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::ranges::max_element(v); })
      ->DisplayAggregatesOnly(true);
}

// The least, middle and greatest of a run's own measurements, for benchmarks that interleave a
// measured step with its anchor and report how the ratio between them spreads over the run.
struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double middle = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), middle, values.back()};
}

// Sets "<name>_min", "<name>_median" and "<name>_max" and answers the spread.
inline Spread report_spread(benchmark::State& state, const std::string& name, std::vector<double> values) {
  const Spread spread = spread_of(std::move(values));
  state.counters[name + "_min"] = spread.min;
  state.counters[name + "_median"] = spread.median;
  state.counters[name + "_max"] = spread.max;
  return spread;
}

}  // namespace velkor_bench
