// What an ordinary step costs: decisions whose work is one pass over the call's arguments, a step or a
// few per member (every path of 30,000 starts with a folder, a set of 7,000 names, object.keys of 7,000,
// some key and value over 55,000 keys, every path of 38,000, a comprehension over 45,000 numbers,
// split of 93,367 words), each the rule's evaluation alone over an input set beforehand, and one whole
// decision of 30,000 paths by `core-probe decide`, a process of its own. Time is the processor's,
// not the wall clock's, and each row reports the peak resident memory it reached (for the probe, the
// child's own). Every decision is checked against the answer it must give.
// Goal: every path of 30,000, the set and object.keys of 7,000 and the probe's decision within 1.2 × their
// figures at a115a09, the evaluator before the clock bound and the charges that now back the count
// (build this file there beside the same tree to compare); the other rows decide.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "ovro_driver_core/policy.hpp"
#include "ovro_driver_core/rego.hpp"
#include "process_memory.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

constexpr const char* kHead = "package ovro.policy\nimport rego.v1\n";

std::string numbered(const std::string& prefix, std::size_t i) {
  std::string digits = std::to_string(i);
  return prefix + std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

Json paths(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(numbered("/home/user/f", i) + ".txt");
  }
  return Json{{"paths", std::move(out)}};
}

Json names(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(numbered("com.example.app", i));
  }
  return Json{{"names", std::move(out)}};
}

Json keyed(std::size_t n, const std::string& last) {
  Json out = Json::object();
  for (std::size_t i = 0; i < n; ++i) {
    out[numbered("key-", i)] = i + 1 == n ? last : std::string("v");
  }
  return Json{{"m", std::move(out)}};
}

Json numbers(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::int64_t{1'000'000'000'000'000} + static_cast<std::int64_t>(i));
  }
  return Json{{"l", std::move(out)}};
}

Json words(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += (i == 0 ? "" : " ") + numbered("word", i % 100'000);
  }
  return Json{{"text", std::move(text)}};
}

const std::string kEveryPath =
    std::string(kHead) + "allow if every p in input.arguments.paths { startswith(p, \"/home/user/\") }\n";

struct Row {
  const char* name;
  std::string policy;
  Json (*arguments)();
};

const Row kRows[] = {
    {"every_path_of_30000", kEveryPath, [] { return paths(30'000); }},
    {"set_of_7000_names",
     std::string(kHead) + "allow if count({n | some n in input.arguments.names}) == 7000\n",
     [] { return names(7'000); }},
    {"object_keys_of_7000", std::string(kHead) + "allow if count(object.keys(input.arguments.m)) == 7000\n",
     [] { return keyed(7'000, "v"); }},
    {"some_key_and_value_over_55000_keys",
     std::string(kHead) + "allow if {\n  some k, v in input.arguments.m\n  v == \"last\"\n}\n",
     [] { return keyed(55'000, "last"); }},
    {"every_path_of_38000", kEveryPath, [] { return paths(38'000); }},
    {"comprehension_over_45000_numbers",
     std::string(kHead) + "allow if count([v | some v in input.arguments.l; v > 5]) > 0\n",
     [] { return numbers(45'000); }},
    {"split_of_93367_words",
     std::string(kHead) + "allow if count(split(input.arguments.text, \" \")) == 93367\n",
     [] { return words(93'367); }},
};

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `stem`-<pid>.`extension` in the temporary folder: the loader tells a policy's format by its extension.
std::string write_file(const std::string& stem, const std::string& extension, const std::string& text) {
  const auto path =
      std::filesystem::temp_directory_path() / (stem + "-" + std::to_string(getpid()) + "." + extension);
  std::ofstream(path) << text;
  return path.string();
}

// The rule's evaluation alone, the input set beforehand as a decision sets it: the steps' own cost.
void evaluate(benchmark::State& state, const Row& row) {
  core::RegoEvaluator evaluator;
  if (!evaluator.add_module("step-cost.rego", row.policy)) {
    state.SkipWithError("the policy did not load");
    return;
  }
  const Json arguments = row.arguments();
  if (!evaluator.set_input(Json{{"arguments", arguments}, {"server", "ovro-driver"}, {"tool", "click"}})) {
    state.SkipWithError("the input was refused");
    return;
  }
  long peak_kib = 0;
  for (auto _ : state) {
    velkor_test::reset_peak();
    const long before = velkor_test::status_kib("VmRSS");
    const double start = thread_seconds();
    const auto answer = evaluator.evaluate("data.ovro.policy.allow");
    state.SetIterationTime(thread_seconds() - start);
    peak_kib = std::max(peak_kib, velkor_test::status_kib("VmHWM") - before);
    if (!answer) {
      state.SkipWithError(("refused: " + answer.error().message).c_str());
      return;
    }
    if (!*answer || (*answer)->boolean != true) {
      state.SkipWithError("denied a call it must allow");
      return;
    }
  }
  state.counters["peak_mib_above_start"] = static_cast<double>(peak_kib) / 1024;
  state.counters["input_kib"] = static_cast<double>(arguments.dump().size()) / 1024;
}

// `core-probe decide click` with the policy named by the environment and the arguments on its standard
// input; the child's processor time and peak resident size as the kernel reports them when it ends.
void probe_decides(benchmark::State& state) {
  const std::string policy = write_file("step-cost-probe", "rego", kEveryPath);
  const std::string input = write_file("step-cost-probe", "json", paths(30'000).dump());
  long peak_kib = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::FILE* in = std::fopen(input.c_str(), "r");
      std::FILE* out = std::fopen("/dev/null", "w");
      if (in == nullptr || out == nullptr) {
        _exit(3);
      }
      dup2(fileno(in), STDIN_FILENO);
      dup2(fileno(out), STDOUT_FILENO);
      setenv("OVRO_DRIVER_POLICY_FILE", policy.c_str(), 1);
      unsetenv("OVRO_DRIVER_MANAGED_POLICY_FILE");
      execl(VELKOR_CORE_PROBE, VELKOR_CORE_PROBE, "decide", "click", static_cast<char*>(nullptr));
      _exit(4);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
      state.SkipWithError("the probe did not run");
      break;
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(cpu);
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the probe did not allow the call");
      break;
    }
  }
  std::filesystem::remove(policy);
  std::filesystem::remove(input);
  state.counters["peak_mib"] = static_cast<double>(peak_kib) / 1024;
}

void register_rows() {
  for (const Row& row : kRows) {
    benchmark::RegisterBenchmark(row.name, [&row](benchmark::State& state) { evaluate(state, row); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("core_probe_decide_of_30000_paths", probe_decides)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10)
      ->Repetitions(3)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_rows();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
