// A 40 MB company body through the workspace proxy to the page's JSON text, beside `curl -o` of the
// same body from the same server in the same run. The server is the fake-company program in a
// process of its own, so that the peak memory counted here is the proxy's alone.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "process_memory.hpp"
#include "spread.hpp"
#include "workspace/request_proxy.hpp"
#include "workspace/service.hpp"

namespace {

constexpr std::size_t kBodySize = 40'000'000;
constexpr const char* kPath = "/hosted/knowledge";
// The same body sent chunked, without a length, as HTTP/2 replies often come.
constexpr const char* kChunkedPath = "/hosted/knowledge/index";

// Starts the server once for the whole run; it ends with the program.
class Company {
 public:
  Company() {
    folder_ = std::filesystem::temp_directory_path() / ("bench-workspace-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "scenario.json")
        << R"({"routes":[{"method":"GET","path":")" << kPath
        << R"(","replies":[{"status":200,"headers":{"Content-Type":"application/octet-stream"},"body_size":)"
        << kBodySize << R"(}]},{"method":"GET","path":")" << kChunkedPath
        << R"(","replies":[{"status":200,"headers":{"Content-Type":"application/octet-stream"},"body_size":)"
        << kBodySize << R"(,"mode":"chunked","chunk_size":262144}]}]})";
    const std::string scenario = (folder_ / "scenario.json").string();
    int fds[2];
    if (pipe(fds) != 0) {
      throw std::runtime_error("no pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      execl(VELKOR_FAKE_COMPANY, VELKOR_FAKE_COMPANY, "--scenario", scenario.c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    pipe_ = fdopen(fds[0], "r");
    char line[512];
    while (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
      std::string text(line);
      if (text.starts_with("listening ")) {
        origin_ = text.substr(10, text.find_last_not_of("\r\n") - 9);
        break;
      }
    }
    if (origin_.empty()) {
      throw std::runtime_error("fake-company did not start");
    }
  }
  ~Company() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (pipe_ != nullptr) {
      std::fclose(pipe_);
    }
    std::filesystem::remove_all(folder_);
  }
  const std::string& origin() const { return origin_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  FILE* pipe_ = nullptr;
  std::string origin_;
};

Company& company() {
  static Company instance;
  return instance;
}

// The page's reply to the body fake-company serves for "body_size" (that many "x" bytes), written one
// number at a time, apart from the writer under test.
const std::string& expected_reply() {
  static const std::string text = [] {
    std::string out = R"({"status":200,"content_type":"application/octet-stream","bytes":[)";
    const std::string element = std::to_string(static_cast<unsigned>('x'));
    out.reserve(out.size() + kBodySize * (element.size() + 1) + 2);
    for (std::size_t i = 0; i < kBodySize; ++i) {
      if (i > 0) {
        out += ',';
      }
      out += element;
    }
    out += "]}";
    return out;
  }();
  return text;
}

void request_to_page_text(benchmark::State& state, const char* path) {
  using namespace velkor_tarvo;
  connection::CompanyClientOptions options;
  options.https_only = false;
  workspace::WorkspaceConnection connection;
  connection.origin = company().origin();
  connection.access = support::SecretString("vd_bench");
  connection.nonce = "n";
  connection.client = connection::build_company_client(options).value();
  connection.ready = true;
  workspace::ByteBudget budget(workspace::kWorkspaceHeldBytesCap);
  const workspace::WorkspaceRequest request{"n", path, "GET", "application/octet-stream", {}};
  const std::string& expected = expected_reply();
  double peak_ratio = 0;
  for (auto _ : state) {
    const auto before = velkor_test::status_kib("VmRSS");
    velkor_test::reset_peak();
    auto text = workspace::proxy_workspace_request(
        connection, request, [](std::uint64_t) { return true; }, budget);
    const auto peak = velkor_test::status_kib("VmHWM");
    state.PauseTiming();
    const bool same = text && *text == expected;
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the reply is not the 40 MB body's");
      return;
    }
    peak_ratio = std::max(peak_ratio, static_cast<double>(peak - before) * 1024.0 / kBodySize);
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  state.counters["peak_memory_over_body"] = peak_ratio;
}

void BM_WorkspaceRequestToPageText(benchmark::State& state) {
  request_to_page_text(state, kPath);
}

// Without a length the text grows with the room it is granted, doubling each time.
void BM_WorkspaceRequestWithoutALengthToPageText(benchmark::State& state) {
  request_to_page_text(state, kChunkedPath);
}

void BM_CurlDownloadToFile(benchmark::State& state) {
  const auto file = company().folder() / "body";
  const std::string command = "curl -s -o " + file.string() + " " + company().origin() + kPath;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0 || std::filesystem::file_size(file) != kBodySize) {
      state.SkipWithError("curl did not fetch the 40 MB body");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_WorkspaceRequestToPageText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_WorkspaceRequestWithoutALengthToPageText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_CurlDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
