// Verifying a 256 MiB update package (size, SHA-256, minisign signature), beside the work of the two
// command-line tools that check the same things on the same file in the same run: `minisign -V` and
// `sha256sum`. The goal: the updater's verification costs at most 1.1 times the two tools together.
// Every run checks its result: the updater's answer, minisign's exit code, sha256sum's digest. The
// ratio is taken per repetition (the n-th of each side) and printed as min, median and max.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "spread.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "updater/release.hpp"

extern char** environ;

namespace {

constexpr std::size_t kPackageSize = 256u << 20;

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path package_path;
  std::vector<std::uint8_t> package;
  std::string key;
  std::string signature;
  std::string sha256;
  // Each repetition's mean seconds per run, by side.
  std::map<std::string, std::vector<double>> seconds_per_run;

  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// Runs a program, answers its exit code and its standard output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) {
    return {-1, {}};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) {
    return {-1, {}};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture();
    char pattern[] = "/tmp/velkor-bench-update-XXXXXX";
    f->folder = ::mkdtemp(pattern);
    f->package_path = f->folder / "VelkorBot.AppImage";
    f->package.resize(kPackageSize);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i < kPackageSize; i += 8) {
      const auto word = random();
      std::memcpy(f->package.data() + i, &word, 8);
    }
    std::ofstream(f->package_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f->package.data()), static_cast<std::streamsize>(kPackageSize));
    const auto pub = (f->folder / "release.pub").string();
    const auto sec = (f->folder / "release.key").string();
    if (run({"/usr/bin/minisign", "-G", "-W", "-p", pub, "-s", sec}).first != 0 ||
        run({"/usr/bin/minisign", "-S", "-s", sec, "-m", f->package_path.string()}).first != 0) {
      std::fprintf(stderr, "minisign could not make the test signature\n");
      std::exit(1);
    }
    f->key = support::base64::encode_standard(read_all(pub));
    f->signature = support::base64::encode_standard(read_all(f->package_path.string() + ".minisig"));
    f->sha256 = support::crypto::sha256_hex(f->package);
    return f;
  }();
  return *made;
}

template <class Body>
void timed(benchmark::State& state, const std::string& name, Body body) {
  auto& f = fixture();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!body(f)) {
      state.SkipWithError((name + " did not verify the package").c_str());
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  f.seconds_per_run[name].push_back(total / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_UpdaterVerifiesPackage(benchmark::State& state) {
  timed(state, "updater", [](Fixture& f) {
    const velkor_tarvo::updater::ExpectedPackage expected{f.sha256, kPackageSize};
    return velkor_tarvo::updater::verify_update_package(f.package, expected, f.signature, f.key).has_value();
  });
}

void BM_MinisignCliVerifies(benchmark::State& state) {
  timed(state, "minisign", [](Fixture& f) {
    return run({"/usr/bin/minisign", "-V", "-q", "-p", (f.folder / "release.pub").string(), "-m",
                f.package_path.string()})
               .first == 0;
  });
}

void BM_Sha256sumDigests(benchmark::State& state) {
  timed(state, "sha256sum", [](Fixture& f) {
    const auto [code, out] = run({"/usr/bin/sha256sum", f.package_path.string()});
    return code == 0 && out.starts_with(f.sha256 + " ");
  });
}

BENCHMARK(BM_UpdaterVerifiesPackage)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_MinisignCliVerifies)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Apply(velkor_bench::spread);
BENCHMARK(BM_Sha256sumDigests)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Apply(velkor_bench::spread);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& times = fixture().seconds_per_run;
  const auto& updater = times["updater"];
  const auto& minisign = times["minisign"];
  const auto& sha256sum = times["sha256sum"];
  const std::size_t n = std::min({updater.size(), minisign.size(), sha256sum.size()});
  if (n > 0) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < n; ++i) {
      ratios.push_back(updater[i] / (minisign[i] + sha256sum[i]));
    }
    std::ranges::sort(ratios);
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    std::printf(
        "updater over minisign -V + sha256sum, %zu repetitions: min %.2fx, median %.2fx, max %.2fx "
        "(goal <= 1.10x)\n",
        n, ratios.front(), median, ratios.back());
  }
  benchmark::Shutdown();
  return 0;
}
