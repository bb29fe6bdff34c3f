// A private worker's long reply line, read by the kit: the worker (a shell pipeline) answers its one
// request with a result text of the given size, the line written 4 KiB at a time. Each iteration starts
// a worker (not timed) and times the request to its judged reply, then checks that the result is the
// text written. The 2 MiB row beside the 30 MiB one shows the cost per byte holding as the line grows.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ovro_driver_sdk/private_worker.hpp"
#include "spread.hpp"

namespace {

using namespace ovro_driver_sdk;
using Clock = std::chrono::steady_clock;

std::shared_ptr<PrivateWorker> long_reply_worker(std::size_t bytes) {
  const std::string opening =
      R"({"protocol_version":1,"request_id":1,"generation":"g1","ok":true,"completion":"completed","result":")";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return nullptr;
  }
  support::process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", "read -r l; { printf '%s' '" + opening + "'; head -c " + std::to_string(bytes) +
                            " /dev/zero | tr '\\0' x; printf '\"}\\n'; } | dd bs=4096 2>/dev/null; exec cat "
                            ">/dev/null"};
  command.env = {{"PATH", "/usr/bin:/bin"}};
  command.stdout_fd = fds[1];
  auto child = support::process::spawn(command);
  ::close(fds[1]);
  support::files::UniqueFd read_end(fds[0]);
  if (!child) {
    return nullptr;
  }
  return std::make_shared<PrivateWorker>(std::move(*child), std::move(read_end), "g1");
}

void BM_PrivateWorkerReplyInSmallPieces(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto worker = long_reply_worker(bytes);
    if (!worker) {
      state.SkipWithError("cannot start the worker");
      return;
    }
    const auto start = Clock::now();
    auto reply = worker_exchange(*worker, "metadata");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const auto* text = reply ? reply->get_ptr<const std::string*>() : nullptr;
    if (text == nullptr || text->size() != bytes || text->find_first_not_of('x') != std::string::npos) {
      const std::string why = reply ? "the reply's result is not the text written" : reply.error().describe();
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_PrivateWorkerReplyInSmallPieces)
    ->Arg(std::int64_t{2} << 20)
    ->Arg(std::int64_t{30} << 20)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(velkor_bench::spread);

BENCHMARK_MAIN();
