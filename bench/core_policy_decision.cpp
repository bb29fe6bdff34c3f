// One permission-policy decision under a YAML policy of 20 rules, for a call as the tool-call path
// passes it (with its "_session_id"). Goal: median at most 5 µs.

#include <benchmark/benchmark.h>

#include <string>

#include "ovro_driver_core/policy.hpp"
#include "spread.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

// Nineteen rules for other tools, then two for click: the call is refused by the first click rule and
// admitted by the second, so every rule is looked at.
std::string policy_text() {
  std::string text = "allow:\n  tools: [get_config, list_apps, probe]\n  rules:\n";
  for (int i = 0; i < 18; ++i) {
    text += "    - tool: tool_" + std::to_string(i) + "\n      constraints:\n        x: {min: 0, max: 100}\n";
  }
  text += "    - tool: click\n      constraints:\n        x: {max: 10}\n";
  text +=
      "    - tool: click\n      constraints:\n"
      "        x: {min: 0, max: 4000}\n"
      "        y: {min: 0, max: 4000}\n"
      "        button: {allowed: [left, right]}\n"
      "        label: {max_length: 64, pattern: '^[A-Za-z ]+$'}\n";
  text += "deny:\n  tools: [kill_app, install_extension]\n";
  return text;
}

core::YamlPolicy load_policy() {
  auto raw = core::parse_raw_yaml_policy(policy_text());
  if (!raw) {
    return {};
  }
  auto policy = core::convert_yaml_policy(*raw);
  return policy ? *policy : core::YamlPolicy{};
}

void BM_YamlPolicyDecision(benchmark::State& state) {
  const core::PermissionPolicy policy = load_policy();
  if (std::get<core::YamlPolicy>(policy).rules.size() != 20) {
    state.SkipWithError("the policy did not load with 20 rules");
    return;
  }
  const Json allowed = {
      {"x", 320}, {"y", 200}, {"button", "left"}, {"label", "Save changes"}, {"_session_id", "s-1"}};
  const Json refused = {
      {"x", 320}, {"y", 200}, {"button", "middle"}, {"label", "Save"}, {"_session_id", "s-1"}};
  // Check both answers once outside the timed loop, then every answer inside it.
  const auto denied = core::decide_permission_policy(policy, "click", refused);
  if (!std::holds_alternative<core::PolicyDeny>(denied) ||
      std::get<core::PolicyDeny>(denied).message !=
          "tool 'click' argument constraints were not satisfied: argument 'x' must be <= 10; "
          "argument 'button' is not in the allowed values") {
    state.SkipWithError("the refused call was not refused as expected");
    return;
  }
  std::size_t admitted = 0;
  for (auto _ : state) {
    const core::PolicyDecision decision = core::decide_permission_policy(policy, "click", allowed);
    admitted += std::holds_alternative<core::PolicyAllow>(decision) ? 1 : 0;
    benchmark::DoNotOptimize(decision);
  }
  if (admitted != static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("a decision was not Allow");
  }
}
BENCHMARK(BM_YamlPolicyDecision)->Apply(velkor_bench::spread)->Repetitions(9);

}  // namespace

BENCHMARK_MAIN();
