// One permission decision under a Rego policy of 20 rules: the evaluator copied, the input built and
// data.ovro.policy.allow evaluated, as on every tool call. Goal: median decision at most 20 µs.
// Every decision is checked against the answer it must give.
//
// A policy whose work is the square of the call's list, at 20,000 and 200,000 items: stopped by the
// step budget. Goal: the decision's time grows with the list's length (reading it), not its square.
//
// A decision on numbers: a policy that compares the call's numbers with literals and computes with
// integers and reals (exact integers, 64-bit-significand floats). Goal: within twice BM_RegoDecision.
//
// Integers of 4,300 to 10^7 digits converted between bases: a call whose argument sprintf writes in
// hexadecimal, beside to_number of the same digits as text, and a YAML policy holding a 0x literal of
// that many digits. Goal: past 4,300 digits the cost grows about linearly with the length (reading the
// digits), never with its square; each result is checked.

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovro_driver_core/policy.hpp"
#include "spread.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

constexpr std::string_view kPolicy = R"(package ovro.policy
import rego.v1

default allow := false

read_only := {"screenshot", "get_app_state", "get_window_state", "get_screen_size", "get_cursor_position"}
pointer_tools := {"click", "double_click", "right_click"}
blocked_keys := {"alt+f4", "ctrl+alt+delete", "cmd+q"}
trusted_apps := {"com.example.editor", "com.example.browser", "com.example.sheets"}

args := input.arguments

in_bounds(v) if {
  is_number(v)
  v >= 0
  v <= 10000
}

point_ok if {
  in_bounds(args.x)
  in_bounds(args.y)
}

app_ok if args.app in trusted_apps
app_ok if not args.app

text_ok if {
  count(args.text) <= 200
  not regex.match(`(?i)password|secret|token`, args.text)
}

risky contains "long text" if count(args.text) > 200
risky contains "blocked key" if lower(args.key) in blocked_keys

allow if input.tool in read_only
allow if {
  input.tool in pointer_tools
  point_ok
  app_ok
}
allow if {
  input.tool == "scroll"
  point_ok
  abs(args.dy) <= 50
}
allow if {
  input.tool == "type_text"
  text_ok
  app_ok
  count(risky) == 0
}
allow if {
  input.tool == "press_key"
  count(risky) == 0
}
allow if {
  input.tool == "hotkey"
  every key in args.keys {
    not lower(key) in {"cmd", "super"}
  }
}
)";

struct Call {
  std::string_view tool;
  Json arguments;
  bool allowed;
};

std::vector<Call> calls() {
  return {
      {"click", Json::parse(R"({"x":120,"y":340,"app":"com.example.editor","_meta":{"trace":"t"}})"), true},
      {"click", Json::parse(R"({"x":120,"y":34000})"), false},
      {"type_text", Json::parse(R"({"text":"hello world, this is a note","app":"com.example.editor"})"),
       true},
      {"type_text_chars", Json::parse(R"({"text":"my Password is hunter2"})"), false},
      {"screenshot", Json::parse("{}"), true},
      {"press_key", Json::parse(R"({"key":"ALT+F4"})"), false},
      {"hotkey", Json::parse(R"({"keys":["ctrl","c"]})"), true},
      {"scroll", Json::parse(R"({"x":5,"y":5,"dy":-20})"), true},
  };
}

core::PermissionPolicy policy() {
  core::RegoEvaluator evaluator;
  if (!evaluator.add_module("bench.rego", kPolicy)) {
    std::abort();
  }
  return core::PermissionPolicy(core::RegoPolicy{std::move(evaluator)});
}

void BM_RegoDecision(benchmark::State& state) {
  const core::PermissionPolicy loaded = policy();
  const std::vector<Call> cases = calls();
  std::size_t i = 0;
  for (auto _ : state) {
    const Call& call = cases[i++ % cases.size()];
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, call.tool, call.arguments);
    if (std::holds_alternative<core::PolicyAllow>(decision) != call.allowed ||
        std::holds_alternative<core::PolicyFailure>(decision)) {
      state.SkipWithError("a decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
}

BENCHMARK(BM_RegoDecision)->Unit(benchmark::kMicrosecond)->Apply(velkor_bench::spread);

core::PermissionPolicy policy_of(std::string_view source) {
  core::RegoEvaluator evaluator;
  if (!evaluator.add_module("bench.rego", source)) {
    std::abort();
  }
  return core::PermissionPolicy(core::RegoPolicy{std::move(evaluator)});
}

// The argument is the integer of state.range(0) nines: 10^n - 1, whose hexadecimal form ends in "f".
void BM_HexOfHugeInteger(benchmark::State& state) {
  const auto digits = static_cast<std::size_t>(state.range(0));
  const core::PermissionPolicy loaded = policy_of(
      "package ovro.policy\nimport rego.v1\nallow if endswith(sprintf(\"%x\", [input.arguments.n]), "
      "\"f\")\n");
  const Json arguments = {{"n", support::json::exact_integer(std::string(digits, '9'))}};
  const bool convertible = digits <= 4300;
  for (auto _ : state) {
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    const auto* failure = std::get_if<core::PolicyFailure>(&decision);
    const bool as_expected =
        convertible
            ? std::holds_alternative<core::PolicyAllow>(decision)
            : failure != nullptr && failure->message == "sprintf: %x takes integers of at most 4300 digits";
    if (!as_expected) {
      state.SkipWithError("the decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.SetComplexityN(state.range(0));
}

// A float verb of an integer is a bad verb whose text holds the integer's decimal digits, written
// without a conversion between bases; past a result of kMaxSprintfBytes (1 MiB) it is an error.
void BM_FloatVerbOfHugeInteger(benchmark::State& state) {
  const auto digits = static_cast<std::size_t>(state.range(0));
  const core::PermissionPolicy loaded = policy_of(
      "package ovro.policy\nimport rego.v1\nallow if startswith(sprintf(\"%e\", [input.arguments.n]), "
      "\"%!e(big.Int=999\")\n");
  const Json arguments = {{"n", support::json::exact_integer(std::string(digits, '9'))}};
  const bool fits = digits < (std::size_t{1} << 20) - 16;
  for (auto _ : state) {
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    const auto* failure = std::get_if<core::PolicyFailure>(&decision);
    const bool as_expected =
        fits ? std::holds_alternative<core::PolicyAllow>(decision)
             : failure != nullptr && failure->message == "sprintf: the result is longer than 1048576 bytes";
    if (!as_expected) {
      state.SkipWithError("the decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.SetComplexityN(state.range(0));
}

// Every member of the call's list looked up in the same list: quadratic work, which the step budget
// (200,000 steps) stops early, so the decision fails closed in time bounded by the budget and by the
// conversion of the arguments, never by the square of their length. Goal: at 200,000 items at most
// ten times the figure at 20,000 (the arguments are ten times as long).
void BM_QuadraticMembershipOfTheArguments(benchmark::State& state) {
  const auto items = static_cast<std::size_t>(state.range(0));
  const core::PermissionPolicy loaded = policy_of(
      "package ovro.policy\nimport rego.v1\nallow if count([a | some a in input.arguments.l; a in "
      "input.arguments.l]) > 0\n");
  Json list = Json::array();
  for (std::size_t i = 0; i < items; ++i) {
    list.push_back(i);
  }
  const Json arguments = {{"l", std::move(list)}};
  for (auto _ : state) {
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    const auto* failure = std::get_if<core::PolicyFailure>(&decision);
    if (failure == nullptr || failure->message != "evaluation exceeded its step budget") {
      state.SkipWithError("the decision did not fail closed on the step budget");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.SetComplexityN(state.range(0));
}

// to_number needs no conversion between bases: the digits are kept as they are written.
void BM_ToNumberOfHugeInteger(benchmark::State& state) {
  const auto digits = static_cast<std::size_t>(state.range(0));
  const core::PermissionPolicy loaded = policy_of(
      "package ovro.policy\nimport rego.v1\nallow if to_number(input.arguments.s) == input.arguments.n\n");
  const std::string text(digits, '9');
  const Json arguments = {{"s", text}, {"n", support::json::exact_integer(text)}};
  for (auto _ : state) {
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    if (!std::holds_alternative<core::PolicyAllow>(decision)) {
      state.SkipWithError("to_number did not read the integer exactly");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
  state.SetComplexityN(state.range(0));
}

// A YAML policy whose allowed list holds 0xfff… of state.range(0) hexadecimal digits: read up to about
// 3,571 digits (4,300 decimal ones), refused past them.
void BM_YamlHexLiteral(benchmark::State& state) {
  const auto digits = static_cast<std::size_t>(state.range(0));
  const std::string text =
      "allow:\n  - tool: click\n    constraints: {n: {allowed: [0x" + std::string(digits, 'f') + "]}}\n";
  const bool convertible = digits <= 3571;
  for (auto _ : state) {
    auto read = core::parse_raw_yaml_policy(text);
    const bool as_expected =
        convertible ? read.has_value()
                    : !read.has_value() && read.error().message ==
                                               "an integer in base 16 may have at most 4300 decimal digits";
    if (!as_expected) {
      state.SkipWithError("the policy read differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetComplexityN(state.range(0));
}

constexpr std::string_view kNumberPolicy = R"(package ovro.policy
import rego.v1
default allow := false
allow if {
  input.arguments.x * 3 + input.arguments.y < 9223372036854775807.0
  input.arguments.price * 1.25 + 0.1 <= 100.35
  input.arguments.x % 7 != 3
  sum([input.arguments.x, input.arguments.price]) > 10
}
)";

void BM_RegoNumberDecision(benchmark::State& state) {
  const core::PermissionPolicy loaded = policy_of(kNumberPolicy);
  const std::array<std::pair<Json, bool>, 3> cases = {{
      {Json::parse(R"({"x":12,"y":5,"price":80.2})"), true},
      {Json::parse(R"({"x":12,"y":5,"price":80.3})"), false},                  // 100.475 > 100.35
      {Json::parse(R"({"x":3074457345618258602,"y":1,"price":1.5})"), false},  // exactly 2^63 - 1
  }};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [arguments, allowed] = cases[i++ % cases.size()];
    const core::PolicyDecision decision = core::decide_permission_policy(loaded, "click", arguments);
    if (std::holds_alternative<core::PolicyAllow>(decision) != allowed ||
        std::holds_alternative<core::PolicyFailure>(decision)) {
      state.SkipWithError("a decision differs from the expected answer");
      break;
    }
    benchmark::DoNotOptimize(decision);
  }
}

BENCHMARK(BM_RegoNumberDecision)->Unit(benchmark::kMicrosecond)->Apply(velkor_bench::spread);

void huge_lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Arg(4300)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
  velkor_bench::spread(benchmark);
}

void yaml_lengths(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->Arg(3571)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
  velkor_bench::spread(benchmark);
}

BENCHMARK(BM_HexOfHugeInteger)->Apply(huge_lengths);
BENCHMARK(BM_ToNumberOfHugeInteger)->Apply(huge_lengths);
BENCHMARK(BM_FloatVerbOfHugeInteger)->Apply(huge_lengths);
BENCHMARK(BM_YamlHexLiteral)->Apply(yaml_lengths);
BENCHMARK(BM_QuadraticMembershipOfTheArguments)
    ->Unit(benchmark::kMillisecond)
    ->Arg(20'000)
    ->Arg(200'000)
    ->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
