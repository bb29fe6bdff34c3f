// Fuzzes the YAML policy reader and its decisions. A policy that loads denies every tool it lists under
// deny, with the explicit-denial message, and allows every other tool it lists under allow; a comment
// line in front reads as the same policy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core_fuzz.hpp"
#include "ovro_driver_core/argument_constraint.hpp"
#include "ovro_driver_core/policy.hpp"
#include "support/json_exact.hpp"

namespace {

namespace core = ovro_driver_core;

bool same_names(const core::RawYamlPolicy& a, const core::RawYamlPolicy& b) {
  if (a.allow_tools != b.allow_tools || a.deny_tools != b.deny_tools || a.rules.size() != b.rules.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.rules.size(); ++i) {
    if (a.rules[i].tool != b.rules[i].tool ||
        a.rules[i].constraints.size() != b.rules[i].constraints.size()) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto raw = core::parse_raw_yaml_policy(text);
  if (!raw) {
    core_fuzz::check(!raw.error().message.empty());
    return 0;
  }
  if (size == 0 || data[0] != 0xEF) {
    auto commented = core::parse_raw_yaml_policy("# leading comment\n" + text);
    core_fuzz::check(commented.has_value() && same_names(*commented, *raw));
  }
  auto converted = core::convert_yaml_policy(*raw);
  if (!converted) {
    core_fuzz::check(!converted.error().message.empty());
    return 0;
  }
  // Every rule's constraints check numbers at both ends of every range a bound may take (the bounds
  // themselves may be infinite or past 64 bits) without failing silently.
  const support::json::Value wide = support::json::exact_integer("1" + std::string(400, '0'));
  const support::json::Value below = support::json::exact_integer("-1" + std::string(400, '0'));
  for (const auto& rule : converted->rules) {
    for (const support::json::Value& number :
         {support::json::Value(0), support::json::Value(1.5), support::json::Value(-1), wide, below}) {
      support::json::Value checked = support::json::Value::object();
      for (const auto& [name, constraint] : rule.constraints) {
        checked[name] = number;
      }
      auto verdict = core::check_rule_constraints(rule.constraints, checked);
      core_fuzz::check(verdict.has_value() || !verdict.error().empty());
    }
  }
  const core::PermissionPolicy policy = *converted;
  const support::json::Value arguments = {{"x", 1}, {"_session_id", "s"}};
  for (const std::string& tool : converted->deny_tools) {
    if (tool == "type_text_chars") {
      continue;  // decided as type_text
    }
    const auto decision = core::decide_permission_policy(policy, tool, arguments);
    const auto* deny = std::get_if<core::PolicyDeny>(&decision);
    core_fuzz::check(deny != nullptr && deny->message == "tool '" + tool + "' is explicitly denied");
  }
  for (const std::string& tool : converted->allow_tools) {
    const bool denied = std::find(converted->deny_tools.begin(), converted->deny_tools.end(), tool) !=
                        converted->deny_tools.end();
    if (denied || tool == "type_text_chars") {
      continue;
    }
    core_fuzz::check(
        std::holds_alternative<core::PolicyAllow>(core::decide_permission_policy(policy, tool, arguments)));
  }
  return 0;
}
