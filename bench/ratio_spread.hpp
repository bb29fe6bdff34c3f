#pragma once

// The least, middle and greatest of a run's measurements, for benchmarks that interleave a measured
// step with its anchor and report how the ratio between them spreads over the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velkor_bench {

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
