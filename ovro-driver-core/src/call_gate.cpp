#include "ovro_driver_core/call_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <string>

#include "json_members.hpp"

namespace ovro_driver_core {

namespace {

using sv = std::string_view;
using K = ToolRiskClass;

constexpr std::array<sv, 11> kR0{"probe",
                                 "get_config",
                                 "get_session",
                                 "list_sessions",
                                 "health_report",
                                 "get_screen_size",
                                 "check_for_update",
                                 "get_session_state",
                                 "get_cursor_position",
                                 "get_recording_state",
                                 "get_agent_cursor_state"};
constexpr std::array<sv, 25> kR1{"drag",
                                 "click",
                                 "scroll",
                                 "hotkey",
                                 "type_text",
                                 "press_key",
                                 "set_value",
                                 "mouse_drag",
                                 "launch_app",
                                 "right_click",
                                 "move_cursor",
                                 "invoke_menu",
                                 "end_session",
                                 "double_click",
                                 "start_session",
                                 "bring_to_front",
                                 "mouse_button_up",
                                 "type_text_chars",
                                 "clipboard_write",
                                 "set_window_frame",
                                 "mouse_button_down",
                                 "parallel_mouse_drag",
                                 "set_agent_cursor_theme",
                                 "set_agent_cursor_motion",
                                 "set_agent_cursor_enabled"};
constexpr std::array<sv, 20> kR2{"zoom",
                                 "list_apps",
                                 "set_config",
                                 "list_windows",
                                 "verify_state",
                                 "browser_type",
                                 "browser_click",
                                 "history_query",
                                 "clipboard_read",
                                 "history_status",
                                 "start_recording",
                                 "browser_prepare",
                                 "browser_pointer",
                                 "escalate_session",
                                 "browser_navigate",
                                 "debug_window_info",
                                 "check_permissions",
                                 "get_browser_state",
                                 "parse_visual_regions",
                                 "get_accessibility_tree"};
constexpr std::array<sv, 11> kR3{"page",
                                 "kill_app",
                                 "stop_recording",
                                 "install_ffmpeg",
                                 "browser_dialog",
                                 "get_window_state",
                                 "browser_download",
                                 "get_desktop_state",
                                 "replay_trajectory",
                                 "install_extension",
                                 "browser_set_input_files"};

constexpr std::array<sv, 17> kSelfTargetTools{"drag",
                                              "page",
                                              "click",
                                              "scroll",
                                              "hotkey",
                                              "kill_app",
                                              "type_text",
                                              "press_key",
                                              "set_value",
                                              "right_click",
                                              "double_click",
                                              "verify_state",
                                              "bring_to_front",
                                              "type_text_chars",
                                              "browser_prepare",
                                              "get_window_state",
                                              "get_accessibility_tree"};

constexpr std::array<sv, 17> kDesktopInputTools{"drag",
                                                "click",
                                                "scroll",
                                                "hotkey",
                                                "type_text",
                                                "press_key",
                                                "set_value",
                                                "mouse_drag",
                                                "right_click",
                                                "move_cursor",
                                                "double_click",
                                                "bring_to_front",
                                                "mouse_button_up",
                                                "mouse_button_down",
                                                "type_text_chars",
                                                "set_window_frame",
                                                "parallel_mouse_drag"};
constexpr std::array<sv, 8> kObservationTools{"zoom",
                                              "list_apps",
                                              "list_windows",
                                              "verify_state",
                                              "escalate_session",
                                              "debug_window_info",
                                              "get_browser_state",
                                              "get_accessibility_tree"};

template <std::size_t N>
bool among(const std::array<sv, N>& names, sv name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const Json* member(const Json& object, sv key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool string_is(const Json& object, sv key, sv expected) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool is_string(const Json& object, sv key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string();
}

bool non_empty_string(const Json& object, sv key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool is_true(const Json& object, sv key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool nested_string_is(const Json& object, sv outer, sv key, sv expected) {
  const Json* inner = member(object, outer);
  return inner != nullptr && string_is(*inner, key, expected);
}

bool action_among(const Json& arguments, std::initializer_list<sv> actions) {
  const Json* action = member(arguments, "action");
  if (action == nullptr || !action->is_string()) {
    return false;
  }
  const std::string& text = action->get_ref<const std::string&>();
  return std::find(actions.begin(), actions.end(), text) != actions.end();
}

ToolCallRiskProfile profile(std::uint8_t elevated, std::uint8_t unmatched, ToolRiskClass risk) {
  return {.elevated = elevated, .unmatched = unmatched, .risk_class = risk};
}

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

std::optional<std::int64_t> integer_argument(const Json& arguments, sv key) {
  return json_members::signed_of(member(arguments, key));
}

}  // namespace

ToolCallRiskProfile tool_risk_class_by_name(std::string_view tool) {
  ToolRiskClass risk = K::unclassified;
  if (among(kR0, tool)) {
    risk = K::r0;
  } else if (among(kR1, tool)) {
    risk = K::r1;
  } else if (among(kR2, tool)) {
    risk = K::r2;
  } else if (among(kR3, tool)) {
    risk = K::r3;
  }
  const std::uint8_t elevated = risk == K::r2 || risk == K::r3 || risk == K::r4 ? 1 : 0;
  return profile(elevated, matched_by_exposed_trigger(tool) ? 0 : 1, risk);
}

ToolCallRiskProfile classify_tool_call(std::string_view tool, const Json& args) {
  if (tool == "page") {
    return action_among(args, {"get_text", "query_dom"}) ? profile(1, 0, K::r2) : profile(1, 1, K::r3);
  }
  if (tool == "browser_dialog") {
    return string_is(args, "action", "inspect") ? profile(1, 1, K::r2) : profile(1, 1, K::r3);
  }
  if (tool == "browser_prepare") {
    return nested_string_is(args, "strategy", "kind", "existing_profile") ? profile(1, 0, K::r2)
                                                                          : profile(1, 0, K::r1);
  }
  if (tool == "clipboard_write") {
    return is_string(args, "image_path") || is_string(args, "file_path") ? profile(1, 0, K::r3)
                                                                         : profile(1, 0, K::r1);
  }
  if (tool == "check_permissions") {
    return is_true(args, "prompt") ? profile(1, 1, K::r2) : profile(0, 1, K::r0);
  }
  if (tool == "install_ffmpeg" || tool == "install_extension") {
    return is_true(args, "confirm") ? profile(1, 0, K::r3) : profile(0, 1, K::r0);
  }
  if (tool == "get_window_state" || tool == "get_desktop_state") {
    return non_empty_string(args, "screenshot_out_file") ? profile(1, 0, K::r3) : profile(1, 0, K::r2);
  }
  return tool_risk_class_by_name(tool);
}

std::vector<const ProtectedCapabilityClass*> protected_capability_classes(std::string_view tool,
                                                                          const Json& args) {
  std::vector<sv> names;
  if (among(kDesktopInputTools, tool)) {
    names = {"desktop_input"};
  } else if (tool == "replay_trajectory") {
    names = {"desktop_input", "file_transfer_and_output"};
  } else if (among(kObservationTools, tool)) {
    names = {"private_observation"};
  } else if (tool == "get_window_state" || tool == "get_desktop_state") {
    names = {"private_observation"};
    if (non_empty_string(args, "screenshot_out_file")) {
      names.push_back("file_transfer_and_output");
    }
  } else if (tool == "start_recording") {
    names = {"private_observation", "file_transfer_and_output"};
  } else if (tool == "page") {
    if (action_among(args, {"get_text", "query_dom"})) {
      names = {"private_observation"};
    } else if (action_among(args, {"execute_javascript", "click_element", "insert_text", "type_keystrokes",
                                   "enable_javascript_apple_events"})) {
      names = {"browser_unbounded_script"};
    }
  } else if (tool == "browser_dialog") {
    if (string_is(args, "action", "inspect")) {
      names = {"private_observation"};
    } else if (action_among(args, {"accept", "dismiss"})) {
      names = {"browser_consequential_action"};
    }
  } else if (tool == "history_query" || tool == "history_status") {
    names = {"computer_history"};
  } else if (tool == "clipboard_read") {
    names = {"clipboard"};
  } else if (tool == "clipboard_write") {
    names = {"clipboard"};
    if (is_string(args, "image_path") || is_string(args, "file_path")) {
      names.push_back("file_transfer_and_output");
    }
  } else if (tool == "stop_recording" || tool == "browser_download" || tool == "browser_set_input_files") {
    names = {"file_transfer_and_output"};
  } else if (tool == "install_ffmpeg" || tool == "install_extension") {
    if (is_true(args, "confirm")) {
      names = {"file_transfer_and_output"};
    }
  } else if (tool == "browser_type" || tool == "browser_click" || tool == "browser_pointer" ||
             tool == "browser_navigate") {
    names = {"browser_bound_input"};
  } else if (tool == "browser_prepare") {
    if (nested_string_is(args, "strategy", "kind", "existing_profile")) {
      names = {"browser_prepare.existing_profile"};
    } else if (nested_string_is(args, "profile", "mode", "isolated_named") ||
               nested_string_is(args, "profile", "mode", "isolated_new")) {
      names = {"browser_prepare.isolated"};
    }
  } else if (tool == "kill_app") {
    names = {"process_control"};
  } else if (tool == "check_permissions") {
    if (is_true(args, "prompt")) {
      names = {"os_permission_prompt"};
    }
  } else if (tool == "set_config") {
    names = {"driver_configuration"};
  }
  std::vector<const ProtectedCapabilityClass*> classes;
  classes.reserve(names.size());
  for (sv name : names) {
    // The mapping names declared classes only.
    classes.push_back(find_protected_class(name));
  }
  return classes;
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
  return among(kDesktopInputTools, tool);
}

CallGateDecision check_capability_manifest_tool(std::string_view tool, const Json& arguments,
                                                const AuthorizationContext& context,
                                                const PermissionPolicies& policies) {
  if (among(kSelfTargetTools, tool)) {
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
