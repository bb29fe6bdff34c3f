// Round trip of one small request on the driver's socket: a tool call on a trusted session served by
// the stand-in driver, beside a bare line echo over the same kind of socket in the same run (served by
// a thread of this process, and by the stand-in's own process for the same process boundary).
// The kit's own share of a call (envelope out, reply line in) is measured alone beside them.
// Every round trip checks what came back: the echo is the request, the call's result is the stand-in's
// cursor position. The socket benchmarks run twice: unpinned, and with both ends pinned to one CPU
// (the caller pins itself before it starts the other end, which inherits the pin), where a reply
// wakes its reader on the CPU it was written on.
// The goal's figure comes from one interleaved run, both ends pinned: batches of calls alternate with
// batches of echoes served by the stand-in's own process, and the ratio of each pair is reported as
// least, median and greatest.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "ovro_driver_sdk/trusted_service.hpp"
#include "spread.hpp"
#include "support/process.hpp"
#include "support/socket.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ovro_driver_sdk;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/benchXXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

fs::path stand_in() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "src/desktop/ovro-driver";
}

const std::string kRequest = R"({"method":"trusted_session_call","name":"get_cursor_position","args":{}})";

// Pins the calling thread, and so every thread and process it starts, to the first CPU it may run
// on, while `pinned`; the previous mask comes back when it goes.
class PinToOneCpu {
 public:
  PinToOneCpu(benchmark::State& state, bool pinned) {
    if (!pinned) {
      state.SetLabel("unpinned");
      return;
    }
    active_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0;
    int cpu = 0;
    while (active_ && cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &before_)) {
      ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    active_ = active_ && ::sched_setaffinity(0, sizeof one, &one) == 0;
    if (!active_) {
      state.SkipWithError("cannot pin to one CPU");
      return;
    }
    state.SetLabel("both ends on CPU " + std::to_string(cpu));
  }
  ~PinToOneCpu() {
    if (active_) {
      ::sched_setaffinity(0, sizeof before_, &before_);
    }
  }
  PinToOneCpu(const PinToOneCpu&) = delete;
  PinToOneCpu& operator=(const PinToOneCpu&) = delete;

  bool failed(const benchmark::State& state) const { return state.error_occurred(); }

 private:
  cpu_set_t before_{};
  bool active_ = false;
};

// What the stand-in answers to get_cursor_position. The expected value is built once, so the check
// of every reply costs a comparison, as the echo's does.
bool is_cursor_result(const support::json::Value& result) {
  static const support::json::Value kCursor = {{"x", 10}, {"y", 20}};
  auto content = result.find("structuredContent");
  return content != result.end() && *content == kCursor;
}

std::optional<support::process::Child> start_stand_in(const std::string& socket, const char* scenario) {
  support::process::Command command;
  command.program = stand_in();
  command.args = {"serve", "--embedded",       "--parent-liveness-stdio", "--socket",
                  socket,  "--host-bundle-id", "dev.velkor.tarvo",        "--scenario",
                  scenario};
  auto child = support::process::spawn(command);
  if (!child) {
    return std::nullopt;
  }
  for (int i = 0; i < 500 && !daemon_pipe_listening(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::move(*child);
}

auto bind_bench_session(const std::string& socket) {
  TrustedSessionOptions options{"bench",     SessionPermissionMode::standard, 3600, 300, std::nullopt,
                                std::nullopt};
  return bind_service_session(socket, options, DaemonClientKind::unknown);
}

// The call whose answer every call benchmark checks with is_cursor_result.
DaemonRequest cursor_call() {
  DaemonRequest call = DaemonRequest::with_method("trusted_session_call");
  call.name = "get_cursor_position";
  call.args = support::json::Value::object();
  return call;
}

void echo_round_trips(benchmark::State& state, const support::socket::Stream& client) {
  support::socket::LineReader reader(client.fd());
  const std::string request = kRequest + "\n";
  for (auto _ : state) {
    (void)client.write_all(request);
    auto line = reader.read_line(1 << 20);
    if (!line || *line != kRequest) {
      state.SkipWithError("the echo is not the request");
      return;
    }
    benchmark::DoNotOptimize(line);
  }
}

void BM_BareSocketEcho(benchmark::State& state) {
  PinToOneCpu pin(state, state.range(0) != 0);
  if (pin.failed(state)) {
    return;
  }
  Folder folder;
  auto listener = support::socket::Listener::bind((folder.path / "echo.sock").string());
  std::thread server([&] {
    auto stream = listener->accept();
    if (!stream) {
      return;
    }
    support::socket::LineReader reader(stream->fd());
    while (auto line = reader.read_line(1 << 20)) {
      if (!stream->write_all(*line + "\n")) {
        return;
      }
    }
  });
  auto client = support::socket::connect(listener->path());
  echo_round_trips(state, *client);
  client->shutdown();
  listener->shutdown();
  server.join();
}
BENCHMARK(BM_BareSocketEcho)->Arg(0)->Arg(1);

void BM_BareSocketEchoOtherProcess(benchmark::State& state) {
  PinToOneCpu pin(state, state.range(0) != 0);
  if (pin.failed(state)) {
    return;
  }
  Folder folder;
  std::string socket = (folder.path / "echo.sock").string();
  auto child = start_stand_in(socket, "echo");
  auto client = support::socket::connect(socket);
  if (!child || !client) {
    state.SkipWithError("the stand-in driver did not start");
    return;
  }
  echo_round_trips(state, *client);
  child->close_stdin();
  (void)child->wait_for(std::chrono::seconds(5));
}
BENCHMARK(BM_BareSocketEchoOtherProcess)->Arg(0)->Arg(1);

void BM_TrustedSessionCall(benchmark::State& state) {
  PinToOneCpu pin(state, state.range(0) != 0);
  if (pin.failed(state)) {
    return;
  }
  Folder folder;
  std::string socket = (folder.path / "driver.sock").string();
  auto child = start_stand_in(socket, "none");
  if (!child) {
    state.SkipWithError("the stand-in driver did not start");
    return;
  }
  auto connection = bind_bench_session(socket);
  if (!connection) {
    state.SkipWithError("no trusted session");
    return;
  }
  const DaemonRequest call = cursor_call();
  for (auto _ : state) {
    auto result = (*connection)->request(call);
    if (!result || !is_cursor_result(*result)) {
      state.SkipWithError(result ? "the call's result is not the cursor position"
                                 : result.error().describe().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  child->close_stdin();
  (void)child->wait_for(std::chrono::seconds(5));
}
BENCHMARK(BM_TrustedSessionCall)->Arg(0)->Arg(1);

// Round trips per batch and batch pairs per run: each batch lasts a few milliseconds, short enough
// that the load of the machine changes little between the two halves of a pair.
constexpr int kBatch = 200;
constexpr int kPairs = 150;

void BM_CallAgainstEchoInterleaved(benchmark::State& state) {
  PinToOneCpu pin(state, true);
  if (pin.failed(state)) {
    return;
  }
  Folder folder;
  const std::string echo_socket = (folder.path / "echo.sock").string();
  const std::string driver_socket = (folder.path / "driver.sock").string();
  auto echo = start_stand_in(echo_socket, "echo");
  auto driver = start_stand_in(driver_socket, "none");
  auto echo_client = support::socket::connect(echo_socket);
  if (!echo || !driver || !echo_client) {
    state.SkipWithError("the stand-in driver did not start");
    return;
  }
  auto connection = bind_bench_session(driver_socket);
  if (!connection) {
    state.SkipWithError("no trusted session");
    return;
  }
  const DaemonRequest call = cursor_call();
  support::socket::LineReader echo_reader(echo_client->fd());
  const std::string echo_request = kRequest + "\n";
  using Clock = std::chrono::steady_clock;
  // Microseconds per round trip of one batch, or a negative value when a reply was wrong.
  auto echo_batch = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      (void)echo_client->write_all(echo_request);
      auto line = echo_reader.read_line(1 << 20);
      if (!line || *line != kRequest) {
        return -1.0;
      }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
  };
  auto call_batch = [&] {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto result = (*connection)->request(call);
      if (!result || !is_cursor_result(*result)) {
        return -1.0;
      }
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kBatch;
  };
  std::vector<double> echoes, calls, ratios;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int pair = 0; pair < kPairs; ++pair) {
      // Alternating which half goes first keeps a trend in the load from favouring either.
      double echo_us = 0, call_us = 0;
      if (pair % 2 == 0) {
        echo_us = echo_batch();
        call_us = call_batch();
      } else {
        call_us = call_batch();
        echo_us = echo_batch();
      }
      if (echo_us <= 0 || call_us <= 0) {
        state.SkipWithError(echo_us <= 0 ? "the echo is not the request"
                                         : "the call's result is not the cursor position");
        return;
      }
      echoes.push_back(echo_us);
      calls.push_back(call_us);
      ratios.push_back(call_us / echo_us);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  velkor_bench::report_spread(state, "echo_us", echoes);
  velkor_bench::report_spread(state, "call_us", calls);
  velkor_bench::report_spread(state, "call_to_echo", ratios);
  echo->close_stdin();
  driver->close_stdin();
  (void)echo->wait_for(std::chrono::seconds(5));
  (void)driver->wait_for(std::chrono::seconds(5));
}
BENCHMARK(BM_CallAgainstEchoInterleaved)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The kit's own work for one call, without the socket: writing the envelope and reading the reply line.
void BM_CallEnvelopeAndReply(benchmark::State& state) {
  const DaemonRequest call = cursor_call();
  const std::string reply =
      R"({"ok":true,"result":{"content":[{"text":"cursor at 10,20","type":"text"}],"isError":false,)"
      R"("structuredContent":{"x":10,"y":20}}})";
  for (auto _ : state) {
    std::string line = write_daemon_request(call);
    line += '\n';
    benchmark::DoNotOptimize(line);
    auto response = daemon_response_from_text(reply);
    if (!response || !response->ok || !response->result || !is_cursor_result(*response->result)) {
      state.SkipWithError("the reply did not read back");
      return;
    }
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_CallEnvelopeAndReply);

}  // namespace

BENCHMARK_MAIN();
