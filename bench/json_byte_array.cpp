// Writing a large byte string as a JSON array of integers: the table-driven writer against building
// the same array as nlohmann values and dumping it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "spread.hpp"
#include "support/json.hpp"

namespace {

constexpr std::size_t kBytes = 40'000'000;

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kBytes);
    std::mt19937_64 rng(40);
    for (auto& x : b)
      x = static_cast<std::uint8_t>(rng());
    return b;
  }();
  return bytes;
}

void report(benchmark::State& state, std::size_t output_size) {
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(kBytes));
  state.counters["output_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(output_size) * static_cast<double>(iterations),
                         benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
  state.counters["output_size"] = static_cast<double>(output_size);
}

void BM_AppendByteArray(benchmark::State& state) {
  const auto& bytes = input();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out;
    support::json::append_byte_array(out, bytes);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, size);
}

void BM_NlohmannArrayDump(benchmark::State& state) {
  const auto& bytes = input();
  std::string out;
  for (auto _ : state) {
    nlohmann::json array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(bytes.size());
    for (std::uint8_t b : bytes)
      array.push_back(b);
    out = array.dump();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The comparison only means something if both ways write the same text.
  std::string ours;
  support::json::append_byte_array(ours, bytes);
  if (out != ours)
    state.SkipWithError("the two writers disagree");
  report(state, out.size());
}

}  // namespace

BENCHMARK(BM_AppendByteArray)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Apply(velkor_bench::spread);
BENCHMARK(BM_NlohmannArrayDump)->Unit(benchmark::kMillisecond)->Iterations(1)->Apply(velkor_bench::spread);

BENCHMARK_MAIN();
