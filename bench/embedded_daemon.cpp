// Launching the signed stand-in driver as the embedded daemon and stopping it: a daemon that exits
// when its input ends, and one that ignores it and is killed at a 100 ms shutdown time-out.

#include "ovro_driver_sdk/embedded_daemon.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

#include "../tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovro_driver_sdk;

fs::path resources() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "src";
}

void launch_and_stop(benchmark::State& state, const char* scenario, bool forced) {
  velkor_test::TempDir folder("bench");
  const std::string socket = (folder / "d.sock").string();
  std::ofstream(socket + ".scenario") << scenario;
  auto helper = locate_verified_driver_helper(resources());
  if (!helper) {
    state.SkipWithError("the signed stand-in driver is not beside the benchmarks");
    return;
  }
  auto image = seal_driver_image(helper->file.get());
  EmbeddedDaemonOptions options;
  options.binary_path = helper->path.string();
  options.host_bundle_id = "dev.velkor.tarvo";
  options.socket_path = socket;
  options.shutdown_timeout_ms = 100;
  auto daemon = validate_embedded_options(std::move(options));
  if (!image || !daemon) {
    state.SkipWithError("cannot prepare the launch");
    return;
  }
  support::runtime::Runtime runtime;
  for (auto _ : state) {
    auto info = start_embedded_daemon(runtime, *daemon, *image);
    auto stopped = stop_embedded_daemon(*daemon);
    if (!info || !stopped || !stopped->status || stopped->forced != forced) {
      state.SkipWithError("the daemon did not start and stop as expected");
      return;
    }
  }
}

void BM_LaunchAndStopOnEndOfInput(benchmark::State& state) {
  launch_and_stop(state, "", false);
}

void BM_LaunchAndStopKilledAtTimeout(benchmark::State& state) {
  launch_and_stop(state, "ignore_stdin", true);
}

}  // namespace

BENCHMARK(BM_LaunchAndStopOnEndOfInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LaunchAndStopKilledAtTimeout)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
