// One permission decision under a Rego policy of 20 rules: the evaluator copied, the input built and
// data.ovro.policy.allow evaluated, as on every tool call. Goal: median decision at most 20 µs.
// Every decision is checked against the answer it must give.

#include <benchmark/benchmark.h>

#include <array>
#include <string_view>
#include <vector>

#include "ovro_driver_core/policy.hpp"
#include "spread.hpp"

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

}  // namespace

BENCHMARK_MAIN();
