// One permission decision per built-in over call arguments of about 1 MiB (the most a call carries),
// with the inputs that make a naive built-in cost the square of its input or more: "aaa…ab" searched
// in "aaa…a", a cut set of 150,000 scalars, a replacement or separator that multiplies the text.
// Each decision either answers (checked against its answer) or fails closed on the step budget.
// Counter `ratio`: the decision's time over that of a decision reading the same arguments once
// (count of each text). Goal: a small constant for every row, never growing with the input.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/policy.hpp"
#include "spread.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

constexpr std::size_t kKiB = 1024;

std::string rep(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

Json texts(std::string a, std::string b) {
  return {{"a", std::move(a)}, {"b", std::move(b)}};
}

Json near_miss() {
  return texts(rep("a", 640 * kKiB), rep("a", 320 * kKiB) + "b");
}
Json lines() {
  return texts(rep(std::string(1023, 'x') + "/", kKiB), "x/");
}
Json long_cut() {
  return texts(rep("x", 400 * kKiB), rep("é", 150'000) + "x");
}
Json growing() {
  return texts(rep("x", 300 * kKiB), rep("y", 300 * kKiB));
}
Json cased() {
  return texts(rep("aé", 320 * kKiB), "");
}
Json items() {
  Json list = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    list.push_back("");
  }
  return {{"a", rep("y", 600 * kKiB)}, {"b", ""}, {"l", std::move(list)}};
}
// 1,024 texts of 1 KiB, each beginning with its own number: as a list and as the keys of an object.
Json kib_texts() {
  Json list = Json::array();
  Json object = Json::object();
  for (int i = 0; i < 1024; ++i) {
    std::string text = std::to_string(10000 + i) + std::string(1019, 'x');
    object[text] = i;
    list.push_back(std::move(text));
  }
  return {{"a", ""}, {"b", ""}, {"l", std::move(list)}, {"o", std::move(object)}};
}
Json numbers() {
  Json list = Json::array();
  for (int i = 0; i < 20'000; ++i) {
    list.push_back(i);
  }
  return {{"a", ""}, {"b", ""}, {"l", std::move(list)}};
}

struct Row {
  std::string_view name;
  std::string_view rule;  // the body of `allow`
  Json (*arguments)();
  bool answers;  // allows; otherwise fails closed on the budget
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"indexof near miss", "indexof(args.a, args.b) == -1", near_miss, true},
      {"contains near miss", "not contains(args.a, args.b)", near_miss, true},
      {"startswith near miss", "not startswith(args.a, args.b)", near_miss, true},
      {"endswith near miss", "not endswith(args.a, args.b)", near_miss, true},
      {"split near miss", "count(split(args.a, args.b)) == 1", near_miss, true},
      {"split lines", "count(split(args.a, \"/\")) == 1025", lines, true},
      {"split per scalar", "count(split(args.a, \"\")) > 0", lines, false},
      {"replace near miss", "count(replace(args.a, args.b, \"x\")) == 655360", near_miss, true},
      {"replace growing", "count(replace(args.a, \"x\", args.b)) > 0", growing, false},
      {"trim long cut set", "trim(args.a, args.b) == \"\"", long_cut, true},
      {"trim_prefix near miss", "trim_prefix(args.a, args.b) == args.a", near_miss, true},
      {"trim_suffix near miss", "trim_suffix(args.a, args.b) == args.a", near_miss, true},
      {"trim_space", "count(trim_space(args.a)) == 1048576", lines, true},
      {"concat items", "count(concat(\",\", args.l)) == 99999", items, true},
      {"concat long separator", "count(concat(args.a, args.l)) > 0", items, false},
      {"sprintf two texts", "count(sprintf(\"%s-%s\", [args.a, args.b])) == 983042", near_miss, true},
      {"upper", "count(upper(args.a)) == 655360", cased, true},
      {"lower", "count(lower(args.a)) == 655360", cased, true},
      {"substring", "count(substring(args.a, 1, 100000)) == 100000", cased, true},
      {"count", "count(args.a) == 655360", cased, true},
      {"regex.match", "regex.match(`x/$`, args.a)", lines, true},
      {"regex.match from the input", "regex.match(args.b, args.a)", lines, true},
      {"glob.match", "glob.match(\"*x/\", [], args.a)", lines, true},
      {"array.concat", "count(array.concat(args.l, args.l)) == 2048", kib_texts, true},
      {"object.keys", "count(object.keys(args.o)) == 1024", kib_texts, true},
      {"max", "startswith(max(args.l), \"11023\")", kib_texts, true},
      {"sum of 20,000", "sum(args.l) == 199990000", numbers, true},
  };
  return table;
}

core::PermissionPolicy policy_of(std::string_view rule) {
  core::RegoEvaluator evaluator;
  const std::string source =
      "package ovro.policy\nimport rego.v1\nargs := input.arguments\nallow if " + std::string(rule) + "\n";
  if (!evaluator.add_module("bench.rego", source)) {
    std::abort();
  }
  return core::PermissionPolicy(core::RegoPolicy{std::move(evaluator)});
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BuiltinOverOneMiB(benchmark::State& state) {
  const Row& row = rows()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(row.name));
  const Json arguments = row.arguments();
  const core::PermissionPolicy loaded = policy_of(row.rule);
  const core::PermissionPolicy one_pass = policy_of("count(args.a) + count(args.b) >= 0");
  // The one-pass decision runs beside each measured one (untimed), so both see the same machine.
  double spent = 0;
  double read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core::decide_permission_policy(one_pass, "click", arguments));
    read += seconds_since(start);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    spent += seconds_since(start);
    const auto* failure = std::get_if<core::PolicyFailure>(&decision);
    const bool as_expected =
        row.answers ? std::holds_alternative<core::PolicyAllow>(decision)
                    : failure != nullptr && failure->message == "evaluation exceeded its step budget";
    if (!as_expected) {
      state.SkipWithError("the decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.counters["ratio"] = read == 0 ? 0.0 : spent / read;
}

void all_rows(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->DenseRange(0, static_cast<int>(rows().size()) - 1);
  velkor_bench::spread(benchmark);
}

BENCHMARK(BM_BuiltinOverOneMiB)->Apply(all_rows);

}  // namespace

BENCHMARK_MAIN();
