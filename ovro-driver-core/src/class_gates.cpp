#include <algorithm>
#include <limits>
#include <set>

#include "call_state.hpp"
#include "core_tool_names.hpp"
#include "json_members.hpp"
#include "ovro_driver_core/action_outcome.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "ovro_driver_core/output_projection.hpp"
#include "ovro_driver_core/resource_scope.hpp"

namespace ovro_driver_core::detail {

bool CallState::has_class(std::string_view name) const {
  return std::any_of(classes.begin(), classes.end(), [name](const auto* c) { return c->name == name; });
}

namespace {

using namespace json_members;
using std::chrono::seconds;
using Gate = std::optional<ToolCallOutcome>;
using Mode = SessionPermissionMode;
using ovro_driver_contract::ToolResource;

ToolCallOutcome host_failed(std::string text) {
  return confirmation_refusal_outcome(
      ConfirmationError{ConfirmationErrorKind::provider_failed, std::move(text)});
}

std::optional<std::int64_t> integer(const Json& arguments, std::string_view key) {
  return signed_of(member(&arguments, key));
}

std::optional<std::int64_t> non_negative(const Json& arguments, std::string_view key) {
  auto value = integer(arguments, key);
  return value && *value >= 0 ? value : std::nullopt;
}

Json pid_or_null(const std::optional<std::int64_t>& pid) {
  return pid ? Json(*pid) : Json(nullptr);
}

// The current display from the registered display tool, or the host-failed refusal.
std::expected<Json, ToolCallOutcome> display_identity(CallState& call) {
  auto screen = call.driver.tools.find(kDisplayIdentityTool);
  if (!screen) {
    return std::unexpected(host_failed("display identity is unavailable"));
  }
  ToolCallOutcome outcome = call_tool_guarded(*screen, kDisplayIdentityTool, Json::object(), call.stop);
  if (outcome.is_error) {
    return std::unexpected(host_failed("display identity could not be read"));
  }
  if (!outcome.structured_content) {
    return std::unexpected(host_failed("display identity was not returned"));
  }
  const Json& output = *outcome.structured_content;
  auto dimension = [&output](std::string_view key) {
    auto value = count_of(member(&output, key));
    return value ? Json(*value) : Json(nullptr);
  };
  const Json* scale = member(&output, "scale_factor");
  return Json{{"width", dimension("width")},
              {"height", dimension("height")},
              {"scale_factor", scale != nullptr && scale->is_number() ? *scale : Json(nullptr)}};
}

Gate admit(CallState& call, std::string_view class_name, seconds idle, seconds absolute, ToolRiskClass risk,
           Json resource, std::string summary) {
  return admit_exact_resource(
      call.driver, call.context,
      ScopeAdmission{idle, absolute, std::string(class_name), std::move(summary), risk}, std::move(resource),
      call.session_id, call.stop);
}

// With a manifest, a resource naming a process is completed with that process's identity.
void complete_process_identity(CallState& call, Json& resource) {
  if (!call.has_manifest()) {
    return;
  }
  if (auto pid = non_negative(resource, "pid")) {
    add_process_identity(call.driver, resource, *pid, call.stop);
  }
}

Gate process_probe(CallState& call) {
  call.launch_key = launch_key(call.session_id, call.prefix);
  if (!call.has_class("process_control")) {
    return std::nullopt;
  }
  auto attested =
      attest_protected_resource_guarded(*call.entry, "process_control", call.arguments_copy, call.stop);
  if (attested && attested->has_value() && (*attested)->is_object()) {
    call.fingerprint = fingerprint_of_resource(**attested);
  }
  if (call.fingerprint) {
    call.launched = call.driver.launched.is_launched(call.launch_key, *call.fingerprint);
  }
  if (call.mode() == Mode::standard && !call.launched) {
    return refusal_outcome("foreign_process_termination_denied",
                           std::string(kForeignProcessTerminationDenied));
  }
  if (call.launched && call.fingerprint) {
    call.arguments["_protected_process_fingerprint"] = process_fingerprint_to_value(*call.fingerprint);
  }
  return std::nullopt;
}

Gate script_and_prompt_gates(CallState& call) {
  if (call.has_class("browser_unbounded_script") && call.mode() != Mode::unrestricted) {
    return refusal_outcome("unbounded_operation_requires_unrestricted",
                           "legacy page mutation is unbounded and requires unrestricted mode with trusted "
                           "launch-time risk acceptance");
  }
  if (call.has_class("os_permission_prompt") &&
      !is_class_exempt_guarded(*call.entry, "os_permission_prompt", call.arguments_copy, call.stop)) {
    return refusal_outcome(
        "os_permission_prompt_requires_trusted_host",
        "operating-system permission prompts must be initiated by a trusted host outside the "
        "agent tool path; call check_permissions with prompt=false to inspect state");
  }
  if (call.unknown_argument) {
    return refusal_outcome("invalid_arguments", call.tool + ": unknown argument " + *call.unknown_argument);
  }
  return std::nullopt;
}

Gate observation_gate(CallState& call) {
  const bool history = call.has_class("computer_history");
  if (!history && !call.has_class("private_observation")) {
    return std::nullopt;
  }
  const std::string class_name = history ? "computer_history" : "private_observation";
  const Json& args = call.arguments_copy;
  if (!history) {
    if (call.launched && !call.has_manifest()) {
      return std::nullopt;
    }
    if (!call.launched && !call.has_manifest() &&
        is_class_exempt_guarded(*call.entry, "private_observation", args, call.stop)) {
      return std::nullopt;
    }
  }
  if (call.mode() == Mode::unrestricted && !call.has_manifest()) {
    return std::nullopt;
  }
  const std::string* target_id = string_of(member(&args, "target_id"));
  if (call.mode() == Mode::standard && !call.has_manifest() && !history) {
    if (target_id == nullptr) {
      return std::nullopt;
    }
    auto attested = attest_protected_resource_guarded(*call.entry, "private_observation", args, call.stop);
    if (!attested) {
      return host_failed(std::move(attested.error()));
    }
    if (attested->has_value()) {
      return std::nullopt;
    }
    return host_failed("browser observation did not attest a live top-level origin");
  }
  Json resource;
  std::string prompt;
  if (auto scope = computer_history_scope(call.tool)) {
    resource = std::move(scope->first);
    prompt = std::move(scope->second);
  } else {
    auto attested = attest_protected_resource_guarded(*call.entry, "private_observation", args, call.stop);
    if (!attested) {
      return host_failed(std::move(attested.error()));
    }
    const auto window = non_negative(args, "window_id");
    const auto pid = integer(args, "pid");
    if (attested->has_value()) {
      resource = std::move(**attested);
      prompt = "Allow Ovro to observe browser target " + (target_id ? *target_id : std::string("unknown"));
      if (const std::string* tab = string_of(member(&args, "tab_id"))) {
        prompt += ", tab " + *tab;
      }
    } else if (target_id != nullptr) {
      return host_failed("browser observation did not attest a live top-level origin");
    } else if (call.resource() == ToolResource::capture_scope_escalation) {
      resource = {{"kind", "session_capture_scope"}, {"capture_scope", "desktop"}};
      prompt = "Allow Ovro to expand this session's observation scope";
    } else if (window) {
      resource = {{"kind", "window"}, {"window_id", *window}, {"pid", pid_or_null(pid)}};
      prompt = "Allow Ovro to observe window " + std::to_string(*window);
      if (pid) {
        prompt += " of process " + std::to_string(*pid);
      }
    } else if (pid) {
      resource = {{"kind", "application"}, {"pid", *pid}};
      prompt = "Allow Ovro to observe process " + std::to_string(*pid);
    } else if (call.resource() == ToolResource::recording_start &&
               !(member(&args, "record_video") != nullptr && member(&args, "record_video")->is_boolean() &&
                 member(&args, "record_video")->get<bool>())) {
      resource = {{"kind", "session_trajectory_recording"}, {"record_video", false}};
      prompt = "Allow Ovro to record separately authorized actions in this session";
    } else {
      auto display = display_identity(call);
      if (!display) {
        return std::move(display.error());
      }
      resource = std::move(*display);
      resource["kind"] = "display";
      prompt = "Allow Ovro to observe the current desktop";
    }
  }
  complete_process_identity(call, resource);
  return admit(call, class_name, seconds(1800), seconds(28800), ToolRiskClass::r2, std::move(resource),
               prompt + " using " + call.tool);
}

Gate clipboard_gate(CallState& call) {
  if (!call.has_class("clipboard") || (call.mode() != Mode::bounded && !call.has_manifest())) {
    return std::nullopt;
  }
  const Json& args = call.arguments_copy;
  Json resource;
  std::string prompt;
  if (call.resource() == ToolResource::clipboard_read) {
    const Json* include = member(&args, "include_text");
    const bool text = include != nullptr && include->is_boolean() && include->get<bool>();
    resource = {{"kind", "system_clipboard"},
                {"operation", "read"},
                {"content_kind", text ? "text_and_types" : "types"}};
    prompt = "Allow Ovro to read the current system clipboard";
  } else {
    const char* kind = string_of(member(&args, "text"))         ? "text"
                       : string_of(member(&args, "image_path")) ? "image"
                                                                : "file_url";
    resource = {{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", kind}};
    prompt = "Allow Ovro to replace the current system clipboard";
  }
  return admit(call, "clipboard", seconds(1800), seconds(28800), ToolRiskClass::r2, std::move(resource),
               prompt + " using " + call.tool);
}

Gate file_transfer_gate(CallState& call) {
  if (!call.has_class("file_transfer_and_output")) {
    return std::nullopt;
  }
  Json rewritten = call.arguments_copy;
  if (auto refused = resolve_file_resource_scope(call.session_id, call.tool, call.driver, rewritten,
                                                 call.context, call.stop)) {
    return refused;
  }
  Json arguments = rewritten;
  inject_runtime_arguments(arguments, call.context, call.options);
  // Private members the pipeline set itself (the implicit session, a process fingerprint) stay.
  for (const auto& [key, value] : call.arguments.items()) {
    if (key.starts_with('_') && !arguments.contains(key)) {
      arguments[key] = value;
    }
  }
  call.arguments = std::move(arguments);
  call.arguments_copy = std::move(rewritten);
  return std::nullopt;
}

Gate desktop_input_gate(CallState& call) {
  if (!call.has_class("desktop_input")) {
    return std::nullopt;
  }
  if ((call.launched && !call.has_manifest()) || (call.mode() != Mode::bounded && !call.has_manifest())) {
    return std::nullopt;
  }
  const Json& args = call.arguments_copy;
  std::string mode = "background";
  if (call.facts != nullptr && call.facts->foreground_input) {
    mode = "foreground";
  } else if (const std::string* given = string_of(member(&args, "delivery_mode"))) {
    mode = *given;
  }
  const auto window = non_negative(args, "window_id");
  const auto pid = integer(args, "pid");
  Json resource;
  std::string prompt;
  if (window) {
    resource = {{"kind", "window_input"},
                {"pid", pid_or_null(pid)},
                {"window_id", *window},
                {"delivery_mode_ceiling", mode}};
    prompt = "Allow Ovro to control window " + std::to_string(*window);
    if (pid) {
      prompt += " of process " + std::to_string(*pid);
    }
    prompt += " in " + mode + " mode";
  } else if (pid) {
    resource = {{"kind", "application_input"}, {"pid", *pid}, {"delivery_mode_ceiling", mode}};
    prompt = "Allow Ovro to control process " + std::to_string(*pid) + " in " + mode + " mode";
  } else {
    auto display = display_identity(call);
    if (!display) {
      return std::move(display.error());
    }
    resource = std::move(*display);
    resource["kind"] = "display_input";
    resource["delivery_mode_ceiling"] = mode;
    prompt = "Allow Ovro to control the current desktop in " + mode + " mode";
  }
  complete_process_identity(call, resource);
  return admit(call, "desktop_input", seconds(1800), seconds(28800), ToolRiskClass::r1, std::move(resource),
               prompt + " using " + call.tool);
}

// Attestation admits the exact resource; the re-check then makes sure the target did not change while
// the person decided.
std::expected<Json, ToolCallOutcome> attested_gate(CallState& call, std::string_view class_name, seconds idle,
                                                   seconds absolute, ToolRiskClass risk, std::string prompt) {
  ScopeAdmission admission{idle, absolute, std::string(class_name), std::move(prompt), risk};
  auto resource = attest_protected_resource_scope(call.driver, *call.entry, admission, call.arguments_copy,
                                                  call.context, call.session_id, call.stop);
  if (!resource) {
    return resource;
  }
  if (auto stale = recheck_protected_resource_scope(call.driver, *call.entry, class_name, call.arguments_copy,
                                                    call.context, *resource, call.session_id, call.stop)) {
    return std::unexpected(std::move(*stale));
  }
  return resource;
}

// The two browser classes share one rule: a tool exempt from the class skips it unless a manifest is bound,
// since a manifest bounds the exact tab or dialog either way.
Gate exemptible_browser_gate(CallState& call, std::string_view class_name, seconds idle, seconds absolute,
                             ToolRiskClass risk, std::string prompt) {
  if (!call.has_class(class_name)) {
    return std::nullopt;
  }
  if (is_class_exempt_guarded(*call.entry, class_name, call.arguments_copy, call.stop) &&
      !call.has_manifest()) {
    return std::nullopt;
  }
  auto resource = attested_gate(call, class_name, idle, absolute, risk, std::move(prompt));
  if (!resource) {
    return std::move(resource.error());
  }
  return std::nullopt;
}

Gate browser_gates(CallState& call) {
  if (auto refused = exemptible_browser_gate(call, "browser_consequential_action", seconds(300),
                                             seconds(1800), ToolRiskClass::r3,
                                             "Allow Ovro to resolve this exact page-owned browser dialog")) {
    return refused;
  }
  if (auto refused = exemptible_browser_gate(call, "browser_bound_input", seconds(1800), seconds(28800),
                                             ToolRiskClass::r2,
                                             "Allow Ovro to control this exact authenticated browser tab")) {
    return refused;
  }
  if (call.has_class("process_control") && !(call.launched && !call.has_manifest())) {
    auto resource = attested_gate(call, "process_control", seconds(120), seconds(600), ToolRiskClass::r3,
                                  "Allow Ovro to force-terminate this exact process instance");
    if (!resource) {
      return std::move(resource.error());
    }
    if (call.mode() != Mode::unrestricted) {
      const Json* fingerprint = member(&*resource, "fingerprint");
      call.arguments["_protected_process_fingerprint"] = fingerprint ? *fingerprint : Json(nullptr);
    }
  }
  return std::nullopt;
}

Gate driver_configuration_gate(CallState& call) {
  if (!call.has_class("driver_configuration")) {
    return std::nullopt;
  }
  const Json& args = call.arguments_copy;
  if (args.is_object() &&
      (args.contains("capture_scope") || is_text(member(&args, "key"), "capture_scope"))) {
    return tool_call_outcome_with_error(
        error_outcome_from_text(
            "config key 'capture_scope' is retired; select a window or desktop target on each action"),
        Json{{"code", "config_key_retired"}, {"key", "capture_scope"}, {"replacement", "action.target"}});
  }
  if (call.mode() == Mode::unrestricted && !call.has_manifest()) {
    return std::nullopt;
  }
  const Json* properties = member(&call.entry->definition().input_schema, "properties");
  if (properties == nullptr || !properties->is_object()) {
    return scope_invalid_outcome("set_config has no reviewable input schema");
  }
  if (!args.is_object()) {
    return scope_invalid_outcome("set_config arguments must be an object");
  }
  auto reviewable = [](const std::string& key) { return key != "session" && !key.starts_with('_'); };
  for (const auto& [key, value] : args.items()) {
    if (reviewable(key) && !properties->contains(key)) {
      return scope_invalid_outcome("set_config field '" + key +
                                   "' is not present in the concrete tool schema");
    }
  }
  Json changes = Json::object();
  if (const std::string* key = string_of(member(&args, "key"))) {
    static const std::set<std::string, std::less<>> kReserved{"key", "value", "session", "_session_id"};
    if (kReserved.contains(*key) || !properties->contains(*key)) {
      return scope_invalid_outcome("set_config key '" + *key +
                                   "' is not present in the concrete tool schema");
    }
    const Json* value = member(&args, "value");
    if (value == nullptr) {
      return scope_invalid_outcome("set_config key requires an exact value");
    }
    changes[*key] = *value;
  } else if (args.contains("value")) {
    return scope_invalid_outcome("set_config value requires an exact key");
  }
  for (const auto& [key, value] : args.items()) {
    if (key != "key" && key != "value" && reviewable(key)) {
      changes[key] = value;
    }
  }
  if (changes.empty()) {
    return scope_invalid_outcome("set_config did not contain a reviewed configuration field");
  }
  std::string names;
  for (const auto& [key, value] : changes.items()) {
    names += (names.empty() ? "" : ", ") + key;
  }
  return admit(call, "driver_configuration", seconds(300), seconds(1800), ToolRiskClass::r2,
               Json{{"kind", "driver_configuration"}, {"exact_changes", std::move(changes)}},
               "Allow Ovro to change exact driver configuration field(s): " + names);
}

}  // namespace

std::optional<ToolCallOutcome> run_protected_class_gates(CallState& call) {
  for (auto gate :
       {process_probe, script_and_prompt_gates, observation_gate, clipboard_gate, file_transfer_gate}) {
    if (auto refused = gate(call)) {
      return refused;
    }
  }
  // Only the history and the recording read the redacted arguments.
  if (call.driver.history || call.driver.recorder) {
    call.redacted = redacted_arguments(call.tool, call.arguments);
  }
  for (auto gate : {desktop_input_gate, browser_gates, driver_configuration_gate}) {
    if (auto refused = gate(call)) {
      return refused;
    }
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core::detail
