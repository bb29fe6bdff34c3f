#include "ovro_driver_core/call_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_core {

namespace {

using sv = std::string_view;
using K = ToolRiskClass;

using ovro_driver_contract::ArgumentRow;
using ovro_driver_contract::ArgumentTest;
using ovro_driver_contract::find_tool_facts;
using ovro_driver_contract::ToolFacts;

const Json* member(const Json& object, sv key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Whether the call's arguments hold the row's condition; argument values compare exactly.
bool holds(const ArgumentRow& row, const Json& arguments) {
  const Json* object = row.outer.empty() ? &arguments : member(arguments, row.outer);
  const Json* value = object == nullptr ? nullptr : member(*object, row.key);
  switch (row.test) {
    case ArgumentTest::always:
      return true;
    case ArgumentTest::text_among:
      return value != nullptr && value->is_string() &&
             std::find(row.values.begin(), row.values.end(), value->get_ref<const std::string&>()) !=
                 row.values.end();
    case ArgumentTest::is_string:
      return value != nullptr && value->is_string();
    case ArgumentTest::is_true:
      return value != nullptr && value->is_boolean() && value->get<bool>();
    case ArgumentTest::non_empty_string:
      return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
  }
  return false;
}

// The first row whose condition holds; the last row of a tool always does.
const ArgumentRow& argument_row_of(const ToolFacts& facts, const Json& arguments) {
  for (const ArgumentRow& row : facts.argument_rows) {
    if (holds(row, arguments)) {
      return row;
    }
  }
  return facts.argument_rows[facts.argument_rows.size() - 1];
}

// Whether an exposed class has a trigger that is the name, or the name followed by a bracketed condition.
bool matched_by_exposed_trigger(sv name) {
  for (const ProtectedCapabilityClass& record : protected_capability_registry()) {
    if (record.exposure != 0) {
      continue;
    }
    for (sv trigger : record.triggers) {
      if (trigger == name ||
          (trigger.size() > name.size() && trigger.starts_with(name) && trigger[name.size()] == '[')) {
        return true;
      }
    }
  }
  return false;
}

ToolCallRiskProfile by_name(sv tool, const ToolFacts* facts) {
  if (facts == nullptr) {
    return {.elevated = 0,
            .unmatched = matched_by_exposed_trigger(tool) ? std::uint8_t{0} : std::uint8_t{1},
            .risk_class = K::unclassified};
  }
  const ToolRiskClass risk = facts->risk;
  const std::uint8_t elevated = risk == K::r2 || risk == K::r3 || risk == K::r4 ? 1 : 0;
  // Every trigger a row names begins with the row's own name.
  return {.elevated = elevated,
          .unmatched = facts->triggers.empty() ? std::uint8_t{1} : std::uint8_t{0},
          .risk_class = risk};
}

std::optional<std::int64_t> integer_argument(const Json& arguments, sv key) {
  return json_members::signed_of(member(arguments, key));
}

}  // namespace

ToolCallRiskProfile tool_risk_class_by_name(std::string_view tool) {
  return by_name(tool, find_tool_facts(tool));
}

ToolCallRiskProfile classify_tool_call(std::string_view tool, const Json& args) {
  const ToolFacts* facts = find_tool_facts(tool);
  if (facts == nullptr || facts->argument_rows.empty()) {
    return by_name(tool, facts);
  }
  const auto& profile = argument_row_of(*facts, args).profile;
  return {.elevated = profile.elevated, .unmatched = profile.unmatched, .risk_class = profile.risk};
}

namespace {

// The protected classes of a call, by name.
const ovro_driver_contract::Few<ovro_driver_contract::ProtectedClass, 2>* classes_of_call(
    const ToolFacts* facts, const Json& args) {
  if (facts == nullptr) {
    return nullptr;
  }
  return facts->argument_rows.empty() ? &facts->classes : &argument_row_of(*facts, args).classes;
}

}  // namespace

std::vector<const ProtectedCapabilityClass*> protected_capability_classes(std::string_view tool,
                                                                          const Json& args) {
  std::vector<const ProtectedCapabilityClass*> classes;
  const auto* names = classes_of_call(find_tool_facts(tool), args);
  if (names == nullptr) {
    return classes;
  }
  classes.reserve(names->size());
  for (ovro_driver_contract::ProtectedClass name : *names) {
    classes.push_back(&protected_class_record(name));
  }
  return classes;
}

bool call_falls_into(std::string_view tool, const Json& args, ovro_driver_contract::ProtectedClass name) {
  const auto* names = classes_of_call(find_tool_facts(tool), args);
  return names != nullptr && std::find(names->begin(), names->end(), name) != names->end();
}

bool is_own_process(std::int64_t pid) {
  const pid_t self = ::getpid();
  if (pid <= 0) {
    return false;
  }
  if (pid == self) {
    return true;
  }
  // /proc/<tid>/status resolves for our threads as well as for processes; its Tgid names the group.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Tgid:")) {
      std::size_t start = line.find_first_not_of(" \t", 5);
      if (start == std::string::npos) {
        return false;
      }
      std::int64_t group = 0;
      const char* first = line.data() + start;
      const char* last = line.data() + line.size();
      auto [end, ec] = std::from_chars(first, last, group);
      return ec == std::errc() && group == self;
    }
  }
  return false;
}

bool is_desktop_input_tool(std::string_view tool) {
  const ToolFacts* facts = find_tool_facts(tool);
  return facts != nullptr && ovro_driver_contract::sends_desktop_input(*facts);
}

CallGateDecision check_capability_manifest_tool(std::string_view tool, const Json& arguments,
                                                const AuthorizationContext& context,
                                                const PermissionPolicies& policies) {
  if (const ToolFacts* facts = find_tool_facts(tool); facts != nullptr && facts->refuses_own_process) {
    if (auto pid = integer_argument(arguments, "pid"); pid && is_own_process(*pid)) {
      return CallGateDenied{std::string(kSelfTargetingRefusal)};
    }
  }
  if (context.expired()) {
    return CallGateDenied{std::string(kContextExpired)};
  }
  CallGateDecision policy = policies.evaluate(tool, arguments);
  if (!std::holds_alternative<CallGateAllowed>(policy)) {
    return policy;
  }
  const ToolCallRiskProfile risk = classify_tool_call(tool, arguments);
  if (risk.risk_class == K::unclassified) {
    return CallGateDenied{"tool '" + std::string(tool) + "' has no reviewed risk classification"};
  }
  const auto& manifest = context.capability_manifest();
  const bool bounded = context.permission_mode() == SessionPermissionMode::bounded;
  if (bounded && !manifest) {
    return CallGateLoadingError{"bounded mode capability manifest is unavailable"};
  }
  if (manifest) {
    if (bounded && (!manifest->has_expires_after() || !manifest->has_idle_timeout())) {
      return CallGateDenied{"bounded mode requires capability manifest expires_after and idle_timeout"};
    }
    if (auto text = manifest->check_lifetime()) {
      return CallGateDenied{std::move(*text)};
    }
    switch (manifest->tool_set_contains(tool)) {
      case ToolSetMembership::allowed:
        break;
      case ToolSetMembership::denied:
      case ToolSetMembership::ask:
        return CallGateDenied{"capability manifest denies tool '" + std::string(tool) + "'"};
      case ToolSetMembership::none:
        return CallGateDenied{"tool '" + std::string(tool) + "' is outside the capability manifest"};
    }
    if (auto text = manifest->bounded_browser_resource_from_args(tool, arguments)) {
      return CallGateDenied{std::move(*text)};
    }
  }
  return CallGateAllowed{risk};
}

ToolCallOutcome background_click_refusal(std::string message, std::string_view code, std::string_view reason,
                                         Json base) {
  Json details = base.is_object() ? std::move(base) : Json::object();
  details["code"] = std::string(code);
  details["suggestion"] = "Retry this action with delivery_mode:\"foreground\".";
  details["escalation"] = Json{{"reason", std::string(reason)}, {"recommended", "foreground"}};
  ToolCallOutcome outcome = error_outcome_from_text(std::move(message));
  outcome.structured_content = std::move(details);
  return outcome;
}

}  // namespace ovro_driver_core
