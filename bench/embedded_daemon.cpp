// Launching the signed stand-in driver as the embedded daemon and stopping it, in one interleaved run:
// - the kit's launch and stop of a daemon that exits when its input ends;
// - its anchor, the same command spawned bare: its socket probed every millisecond, one metadata
//   exchange, its input closed and its exit awaited (the floor the kit's lifecycle adds to);
// - the kit's launch of a daemon that ignores its input, killed at a 100 ms shutdown time-out.
// Each round checks that every launch answered and every stop ended as expected; the run reports each
// measure and the kit-to-anchor ratio as least, median and greatest.

#include "ovro_driver_sdk/embedded_daemon.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "spread.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovro_driver_sdk;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 15;

fs::path resources() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "src";
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<EmbeddedDaemon> daemon_on(const VerifiedDriverHelper& helper, const std::string& socket,
                                          const char* scenario) {
  std::ofstream(socket + ".scenario") << scenario;
  EmbeddedDaemonOptions options;
  options.binary_path = helper.path.string();
  options.host_bundle_id = "dev.velkor.tarvo";
  options.socket_path = socket;
  options.shutdown_timeout_ms = 100;
  auto daemon = validate_embedded_options(std::move(options));
  return daemon ? *daemon : nullptr;
}

// Milliseconds of one launch and stop by the kit, or a negative value when it went otherwise.
double kit_round(support::runtime::Runtime& runtime, const std::shared_ptr<EmbeddedDaemon>& daemon,
                 const SealedDriverImage& image, bool forced) {
  const auto start = Clock::now();
  auto info = start_embedded_daemon(runtime, daemon, image);
  auto stopped = stop_embedded_daemon(daemon);
  const double took = ms_since(start);
  const bool as_expected = info && info->pid > 0 && stopped && stopped->status && stopped->forced == forced;
  return as_expected ? took : -1;
}

// The same command without the kit's lifecycle.
double bare_round(const std::shared_ptr<EmbeddedDaemon>& daemon, const SealedDriverImage& image) {
  const std::string socket = *daemon->socket_path;
  const auto start = Clock::now();
  auto child = support::process::spawn(embedded_daemon_command(*daemon, image.fd.get(), socket));
  if (!child) {
    return -1;
  }
  while (!daemon_pipe_listening(socket) && ms_since(start) < 10'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ExchangeOptions exchange;
  exchange.peer_pid = child->pid();
  auto metadata = request_daemon_metadata(socket, exchange);
  child->close_stdin();
  auto exited = child->wait_for(std::chrono::seconds(10));
  const double took = ms_since(start);
  const bool as_expected =
      metadata && metadata->pid == static_cast<std::uint32_t>(child->pid()) && exited && exited->has_value();
  if (!as_expected) {
    (void)child->kill();
    (void)child->wait();
  }
  return as_expected ? took : -1;
}

void BM_LaunchAndStopInterleaved(benchmark::State& state) {
  velkor_test::TempDir folder("bench");
  auto helper = locate_verified_driver_helper(resources());
  if (!helper) {
    state.SkipWithError("the signed stand-in driver is not beside the benchmarks");
    return;
  }
  auto image = seal_driver_image(helper->file.get());
  auto exits = daemon_on(*helper, (folder / "exits.sock").string(), "");
  auto bare = daemon_on(*helper, (folder / "bare.sock").string(), "");
  auto ignores = daemon_on(*helper, (folder / "ignores.sock").string(), "ignore_stdin");
  if (!image || !exits || !bare || !ignores) {
    state.SkipWithError("cannot prepare the launch");
    return;
  }
  support::runtime::Runtime runtime;
  std::vector<double> kit, anchor, ratio, killed;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      // The kit and its anchor swap places each round, so a trend in the load favours neither.
      double kit_ms = 0, bare_ms = 0;
      if (round % 2 == 0) {
        kit_ms = kit_round(runtime, exits, *image, false);
        bare_ms = bare_round(bare, *image);
      } else {
        bare_ms = bare_round(bare, *image);
        kit_ms = kit_round(runtime, exits, *image, false);
      }
      const double killed_ms = kit_round(runtime, ignores, *image, true);
      if (kit_ms < 0 || bare_ms < 0 || killed_ms < 0) {
        state.SkipWithError(kit_ms < 0    ? "the daemon did not start and stop on end of input"
                            : bare_ms < 0 ? "the bare launch did not answer and exit"
                                          : "the daemon was not killed at the time-out");
        return;
      }
      kit.push_back(kit_ms);
      anchor.push_back(bare_ms);
      ratio.push_back(kit_ms / bare_ms);
      killed.push_back(killed_ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  velkor_bench::report_spread(state, "launch_stop_ms", kit);
  velkor_bench::report_spread(state, "bare_ms", anchor);
  velkor_bench::report_spread(state, "launch_stop_to_bare", ratio);
  velkor_bench::report_spread(state, "killed_at_timeout_ms", killed);
}

}  // namespace

BENCHMARK(BM_LaunchAndStopInterleaved)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
