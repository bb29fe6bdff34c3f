#pragma once

// Every benchmark here runs in repetitions and reports their min, median and max (beside the mean and
// the deviation Google Benchmark adds): one figure alone hides how much a loaded machine moved it.
// Use: BENCHMARK(BM_Something)->Apply(velkor_bench::spread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace velkor_bench {

inline constexpr int kRepetitions = 5;

inline void spread(benchmark::internal::Benchmark* benchmark) {
  benchmark->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::ranges::min_element(v); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::ranges::max_element(v); })
      ->DisplayAggregatesOnly(true);
}

}  // namespace velkor_bench
