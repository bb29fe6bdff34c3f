// One permission decision per built-in and operator over call arguments of about 1 MiB (the most a
// call carries), in the shape that makes it cost the most: "aaa…ab" searched in "aaa…a", a cut set of
// 150,000 scalars, a replacement or separator that multiplies the text, regular expressions whose
// states RE2's DFA cannot keep (of byte ranges and of Unicode classes), a glob of a MiB of `?` from the
// input, numbers of a million digits compared, divided and read by to_number, sets and collections of
// 20,000 members.
// Each decision either answers (checked against its answer) or fails closed on the step budget or
// with the error it names.
// Counters: `ratio`, the decision's time over that of a decision reading the same arguments once
// (count of each text); `bounded`, 1 when the decision took at most 1 s + 10 × that read; `peak_MB`,
// the process's peak resident memory after the row (it only grows: every row ran under it).
// Goal: `bounded` 1 and `peak_MB` under 100 for every row.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/policy.hpp"
#include "support/json_exact.hpp"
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

// 1 MiB of a and b at random (the same every run), and an expression that reads it with 2^1000 DFA
// states: RE2's DFA keeps none for long and the NFA steps the whole program for every byte.
Json a_and_b() {
  std::string text(kKiB * kKiB, 'a');
  std::uint32_t state = 7;
  for (auto& c : text) {
    state = state * 1'664'525 + 1'013'904'223;
    c = (state >> 16 & 1) != 0 ? 'b' : 'a';
  }
  return texts(std::move(text), "a[ab]{1000}c");
}
// 1 MiB of Latin, Greek and Cyrillic letters, upper and lower case at random (the same every run), with
// no digit: a pattern of 30 Unicode classes in a row has more DFA states than RE2 keeps, and the NFA
// steps every class's live byte ranges for every byte.
Json mixed_letters() {
  static constexpr std::string_view kLetters[] = {"A", "b", "Ж", "д", "Ω", "λ", "É", "ß"};
  std::string text;
  std::uint32_t state = 11;
  while (text.size() < kKiB * kKiB - 4) {
    state = state * 1'664'525 + 1'013'904'223;
    text += kLetters[state >> 16 & 7];
  }
  return texts(std::move(text), "");
}
Json wildcards() {
  return texts(rep("?", kKiB * kKiB - 64), "");
}
std::string digits(std::size_t n) {
  return "9" + rep("123456789", n / 9 + 1).substr(0, n - 1);
}
// A total of 940,000 digits and 300 parts of 1.5.
Json long_total() {
  Json parts = Json::array();
  for (int i = 0; i < 300; ++i) {
    parts.push_back(1.5);
  }
  return {{"a", ""}, {"b", ""}, {"total", support::json::exact_integer(digits(940'000))}, {"parts", parts}};
}
// A MiB of digits as a text, and 100 members to repeat its reading over.
Json digit_text() {
  Json list = Json::array();
  for (int i = 0; i < 100; ++i) {
    list.push_back(0);
  }
  return {{"a", digits(kKiB * kKiB - 64)}, {"b", ""}, {"l", std::move(list)}};
}
// Two integers of 500,000 digits that differ in the last; integers of 10,000 and 5,000 digits.
Json long_integers() {
  const std::string n = digits(500'000);
  return {{"a", ""},
          {"b", ""},
          {"n", support::json::exact_integer(n + "0")},
          {"m", support::json::exact_integer(n + "1")},
          {"k", support::json::exact_integer(digits(10'000))},
          {"h", support::json::exact_integer(digits(5'000))}};
}

struct Row {
  std::string_view name;
  std::string_view rule;  // the body of `allow`
  Json (*arguments)();
  bool answers;  // allows; otherwise fails closed on the budget, or with `error`
  std::string_view error = "evaluation exceeded its step budget";
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"indexof near miss", "indexof(args.a, args.b) == -1", near_miss, true},
      {"contains near miss", "not contains(args.a, args.b)", near_miss, true},
      {"startswith near miss", "not startswith(args.a, args.b)", near_miss, true},
      {"endswith near miss", "not endswith(args.a, args.b)", near_miss, true},
      {"split near miss", "count(split(args.a, args.b)) == 1", near_miss, true},
      {"split lines", "count(split(args.a, \"/\")) == 1025", lines, true},
      {"split per scalar", "count(split(args.a, \"\")) > 0", lines, false,
       "evaluation exceeded its memory budget"},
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
      {"regex.match the DFA gives up on", "not regex.match(\"a[ab]{1000}c\", args.a)", a_and_b, false},
      {"regex.match from the input the DFA gives up on", "not regex.match(args.b, args.a)", a_and_b, false},
      {"regex.match the DFA gives up on, within the budget",
       "not regex.match(\"a[ab]{1000}c\", substring(args.a, 0, 75000))", a_and_b, true},
      {"regex.match of Unicode classes", "not regex.match(\"\\\\p{Lu}\\\\p{Nd}+\", args.a)", mixed_letters,
       true},
      {"regex.match of Unicode classes the DFA gives up on",
       "not regex.match(\"\\\\p{Lu}[\\\\p{Lu}\\\\p{Ll}]{30}\\\\p{Nd}\", args.a)", mixed_letters, false},
      {"regex.match of Unicode classes the DFA gives up on, within the budget",
       "not regex.match(\"\\\\p{Lu}[\\\\p{Lu}\\\\p{Ll}]{30}\\\\p{Nd}\", substring(args.a, 0, 20000))",
       mixed_letters, true},
      {"glob.match of a MiB of ? from the input", "glob.match(args.a, [], \"x\")", wildcards, false},
      {"glob.match of 15,000 ? from the input, within the budget",
       "not glob.match(substring(args.a, 0, 15000), [], \"x\")", wildcards, true},
      {"glob.match over a MiB of a and b", "not glob.match(\"a*c\", [], args.a)", a_and_b, true},
      {"division by a 940,000-digit total",
       "every p in args.parts { p / args.total <= 0.5 }", long_total, true},
      {"to_number of a MiB of digits", "to_number(args.a) > 0", digit_text, true},
      {"to_number of a MiB of digits, repeated", "{ some _ in args.l; to_number(args.a) < 0 }", digit_text, false},
      {"< of two 500,000-digit integers", "args.n < args.m", long_integers, true},
      {"== of two 500,000-digit integers", "args.n != args.m", long_integers, true},
      {"abs of a 500,000-digit integer", "abs(args.n) == args.n", long_integers, true},
      {"+ of 500,000-digit integers", "args.n + args.m > 0", long_integers, false,
       "an integer of more than 10000 digits is refused"},
      {"- of 10,000-digit integers", "args.k - args.k == 0", long_integers, true},
      {"* of 5,000-digit integers", "args.h * args.h > args.h", long_integers, true},
      {"% of a 10,000-digit integer", "args.k % 7 >= 0", long_integers, true},
      {"sprintf %d of 10,000 digits", "count(sprintf(\"%d\", [args.k])) == 10000", long_integers, true},
      // Building each set of 20,000 compares every member with about 15 others, within the budget.
      {"set union of 20,000", "count({x | some x in args.l} | {x | some x in args.l}) == 20000", numbers,
       true},
      {"set intersection of 20,000", "count({x | some x in args.l} & {x | some x in args.l}) == 20000",
       numbers, true},
      {"set difference of 20,000", "count({x | some x in args.l} - {x | some x in args.l}) == 0", numbers,
       true},
      {"set union of 1,024 KiB texts", "count({x | some x in args.l} | {x | some x in args.l}) == 1024",
       kib_texts, true},
      {"in over 20,000", "not -1 in args.l", numbers, true},
      {"== of two MiB lists", "args.l == args.l", kib_texts, true},
      {"comprehension of 20,000", "count([x | some x in args.l; x >= 0]) == 20000", numbers, true},
      {"every over 20,000", "every x in args.l { x >= 0 }", numbers, true},
      {"object.get of a MiB object", "object.get(args.o, \"none\", 1) == 1", kib_texts, true},
      {"min of 1,024 texts", "startswith(min(args.l), \"10000\")", kib_texts, true},
      {"type_name, is_string and is_number", "{ type_name(args.a) == \"string\"; is_string(args.a); not is_number(args.a) }",
       cased, true},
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
    const bool as_expected = row.answers ? std::holds_alternative<core::PolicyAllow>(decision)
                                         : failure != nullptr && failure->message == row.error;
    if (!as_expected) {
      state.SkipWithError("the decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.counters["ratio"] = read == 0 ? 0.0 : spent / read;
  const auto runs = static_cast<double>(state.iterations());
  state.counters["bounded"] = runs > 0 && spent / runs <= 1.0 + 10 * read / runs ? 1 : 0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void all_rows(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->DenseRange(0, static_cast<int>(rows().size()) - 1);
  velkor_bench::spread(benchmark);
}

BENCHMARK(BM_BuiltinOverOneMiB)->Apply(all_rows);

}  // namespace

BENCHMARK_MAIN();
