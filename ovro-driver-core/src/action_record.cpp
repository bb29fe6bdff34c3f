#include "ovro_driver_core/action_record.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_core {
namespace {

using enum ActionTransport;
using namespace json_members;

struct TransportRow {
  std::string_view name;
  ActionRoute route;
};

constexpr std::array<TransportRow, 35> kTransports = {{
    {"agent_cursor_overlay", ActionRoute::synthetic_events},
    {"macos_ax_action", ActionRoute::accessibility},
    {"macos_ax_value", ActionRoute::accessibility},
    {"macos_ax_window_frame", ActionRoute::accessibility},
    {"macos_cg_event_pid", ActionRoute::synthetic_events},
    {"macos_cg_event_hid", ActionRoute::global_input},
    {"windows_uia_invoke", ActionRoute::accessibility},
    {"windows_uia_toggle", ActionRoute::accessibility},
    {"windows_uia_selection", ActionRoute::accessibility},
    {"windows_uia_expand_collapse", ActionRoute::accessibility},
    {"windows_uia_value", ActionRoute::accessibility},
    {"windows_uia_range_value", ActionRoute::accessibility},
    {"windows_uia_scroll", ActionRoute::accessibility},
    {"windows_msaa_action", ActionRoute::accessibility},
    {"windows_post_message", ActionRoute::synthetic_events},
    {"windows_targeted_injection", ActionRoute::global_input},
    {"windows_send_input", ActionRoute::global_input},
    {"windows_set_cursor_pos", ActionRoute::global_input},
    {"windows_shell_execute", ActionRoute::global_input},
    {"windows_set_window_pos", ActionRoute::system_api},
    {"linux_at_spi_action", ActionRoute::accessibility},
    {"linux_at_spi_value", ActionRoute::accessibility},
    {"linux_pty", ActionRoute::synthetic_events},
    {"linux_x_send_event", ActionRoute::synthetic_events},
    {"linux_x_test", ActionRoute::global_input},
    {"linux_x11_mpx_uinput", ActionRoute::global_input},
    {"linux_libei", ActionRoute::global_input},
    {"linux_wayland_virtual_pointer", ActionRoute::global_input},
    {"linux_ovro_compositor_inject", ActionRoute::global_input},
    {"linux_hyprland_isolated_input", ActionRoute::synthetic_events},
    {"linux_hyprland_foreground_input", ActionRoute::global_input},
    {"linux_x11_configure_window", ActionRoute::system_api},
    {"browser_cdp_input_mouse", ActionRoute::trusted_input},
    {"browser_cdp_input_key", ActionRoute::trusted_input},
    {"browser_cdp_runtime_function", ActionRoute::dom},
}};

constexpr std::array<std::string_view, 3> kRequestedDelivery = {"background", "foreground", "not_applicable"};
constexpr std::array<std::string_view, 8> kEvidenceKinds = {
    "accessibility_readback", "browser_readback",      "value_readback", "window_change",
    "native_api_result",      "screenshot_comparison", "event_receipt",  "operator_observation"};
constexpr std::array<std::string_view, 9> kEscalationKinds = {
    "activate_target",      "retry_with_pixel_target", "retry_with_page_action",
    "refresh_page_state",   "request_permission",      "elevate_access",
    "expand_capture_scope", "prepare_session",         "retry_with_foreground_delivery"};
constexpr std::array<std::string_view, 4> kRecordErrors = {
    "ConfirmedRequiresEvidence", "PartialRequiresDeliveredCount", "RefusedCannotHaveDelivery",
    "RefusedCannotHaveEvidence"};
constexpr std::array<std::string_view, 4> kDeliveryModes = {"background", "foreground", "not_applicable",
                                                            "unknown"};

// Route texts longer than any known one are refused before the table is consulted.
constexpr std::size_t kMaxRouteText = 22;

const Value* path(const Value& value, std::initializer_list<std::string_view> keys) {
  const Value* at = &value;
  for (auto key : keys) {
    at = member(at, key);
  }
  return at;
}

bool is_true(const Value* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, text) != names.end();
}

using ovro_driver_contract::InputForm;

InputForm input_form(std::string_view tool) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  return facts == nullptr ? InputForm::none : facts->input;
}

bool is_browser_input(InputForm input) {
  return input == InputForm::browser_keys || input == InputForm::browser_pointer;
}

// Text that lands in a field, which a value readback can confirm.
bool is_field_text(InputForm input) {
  return input == InputForm::text || input == InputForm::value || input == InputForm::text_chars;
}

bool is_browser_transport(ActionTransport transport) {
  return transport == browser_cdp_input_mouse || transport == browser_cdp_input_key ||
         transport == browser_cdp_runtime_function;
}

std::optional<ActionTransport> transport_for_route_text(std::string_view route, InputForm input,
                                                        bool foreground_requested) {
  if (is_one_of(route, {"ax", "ax_fg"})) {
    return is_field_text(input) ? windows_uia_value : windows_uia_invoke;
  }
  if (route == "uia") {
    return input == InputForm::scroll ? windows_uia_scroll : windows_uia_invoke;
  }
  if (route == "uia_expand_collapse") {
    return windows_uia_expand_collapse;
  }
  if (route == "msaa") {
    return windows_msaa_action;
  }
  if (is_one_of(route, {"PostMessage", "post_message"})) {
    return windows_post_message;
  }
  if (route == "key_events") {
    return foreground_requested ? windows_send_input : windows_post_message;
  }
  if (is_one_of(route, {"key_events_fg", "SendInput"})) {
    return windows_send_input;
  }
  if (route == "pixel") {
    return foreground_requested ? windows_send_input : windows_targeted_injection;
  }
  if (route == "SetCursorPos") {
    return windows_set_cursor_pos;
  }
  if (route == "cgevent") {
    return foreground_requested ? macos_cg_event_hid : macos_cg_event_pid;
  }
  if (is_one_of(route, {"hid", "cgevent_fg", "cgevent_hid"})) {
    return macos_cg_event_hid;
  }
  if (is_one_of(route, {"atspi", "x11_atspi", "wayland_atspi"})) {
    return linux_at_spi_action;
  }
  if (route == "pty") {
    return linux_pty;
  }
  if (route == "x11_xsendevent") {
    return linux_x_send_event;
  }
  if (is_one_of(route,
                {"xtest", "x11_pixel", "x11_pixel_fg", "x11_xtest_fg", "xtest_desktop", "xtest_core_grab"})) {
    return linux_x_test;
  }
  if (is_one_of(route, {"mpx_uinput", "mpx_pointer"})) {
    return linux_x11_mpx_uinput;
  }
  if (is_one_of(route, {"wayland_focused", "wayland_activate"})) {
    return linux_libei;
  }
  if (route == "wayland_desktop") {
    return linux_wayland_virtual_pointer;
  }
  if (is_one_of(route, {"ovro_compositor_inject", "wayland_ovro_compositor"})) {
    return linux_ovro_compositor_inject;
  }
  if (route == "trusted") {
    return browser_cdp_input_mouse;
  }
  if (route == "dom_event") {
    return browser_cdp_runtime_function;
  }
  return std::nullopt;
}

// The transport a tool implies when its output names no route.
std::optional<ActionTransport> transport_for_tool(InputForm input, const Value& args,
                                                  bool foreground_requested) {
  const bool desktop = is_text(member(&args, "scope"), "desktop");
  if (input == InputForm::cursor_move && !desktop) {
    return agent_cursor_overlay;
  }
  if (input == InputForm::browser_keys) {
    return browser_cdp_input_key;
  }
  if (input == InputForm::browser_pointer) {
    return is_text(member(&args, "input_route"), "dom_event") ? browser_cdp_runtime_function
                                                              : browser_cdp_input_mouse;
  }
  if (desktop) {
    return windows_send_input;
  }
  switch (input) {
    case InputForm::value:
      return windows_uia_value;
    case InputForm::keys:
    case InputForm::text:
    case InputForm::text_chars:
      return foreground_requested ? windows_send_input : windows_post_message;
    case InputForm::pointer:
    case InputForm::click:
    case InputForm::scroll:
      return foreground_requested ? windows_send_input : windows_targeted_injection;
    default:
      return std::nullopt;
  }
}

bool is_foreground_route_text(std::string_view route) {
  return route.ends_with("_fg") ||
         is_one_of(route, {"hid", "SendInput", "cgevent_hid", "wayland_focused", "wayland_activate"});
}

std::optional<ActionRecordEvidenceKind> evidence_kind_named(std::string_view name) {
  for (std::size_t i = 0; i < kEvidenceKinds.size(); ++i) {
    if (kEvidenceKinds[i] == name) {
      return static_cast<ActionRecordEvidenceKind>(i);
    }
  }
  return std::nullopt;
}

bool has_kind(const std::vector<ActionRecordEvidence>& entries, ActionRecordEvidenceKind kind) {
  return std::ranges::any_of(entries, [kind](const auto& e) { return e.kind == kind; });
}

bool has_effect_evidence(const std::vector<ActionRecordEvidence>& entries) {
  return std::ranges::any_of(entries, [](const auto& e) { return is_effect_evidence(e.kind); });
}

std::optional<ActionEscalationKind> escalation_for_recommendation(const Value* recommended) {
  if (is_text(recommended, "px") || is_text(recommended, "pixel")) {
    return ActionEscalationKind::retry_with_pixel_target;
  }
  if (is_text(recommended, "page")) {
    return ActionEscalationKind::retry_with_page_action;
  }
  if (is_text(recommended, "session")) {
    return ActionEscalationKind::expand_capture_scope;
  }
  if (is_text(recommended, "foreground")) {
    return ActionEscalationKind::retry_with_foreground_delivery;
  }
  return std::nullopt;
}

std::optional<ActionEscalationKind> escalation_for_refusal_code(const std::string* code) {
  if (code == nullptr) {
    return std::nullopt;
  }
  if (is_one_of(*code, {"browser_ref_stale", "browser_tab_required", "browser_binding_stale",
                        "browser_tab_not_found", "browser_binding_ambiguous", "browser_action_unavailable",
                        "browser_wrong_target_refused", "browser_input_trust_unavailable"})) {
    return ActionEscalationKind::refresh_page_state;
  }
  if (is_one_of(*code,
                {"browser_consent_required", "browser_consent_revoked", "browser_origin_outside_scope"})) {
    return ActionEscalationKind::request_permission;
  }
  if (is_one_of(*code, {"browser_requires_setup", "browser_route_unavailable", "browser_reconnect_exhausted",
                        "browser_endpoint_owner_mismatch"})) {
    return ActionEscalationKind::prepare_session;
  }
  return std::nullopt;
}

std::optional<ActionRecordEscalation> escalation_of(const Value& out) {
  if (const Value* escalation = member(&out, "escalation")) {
    auto kind = escalation_for_recommendation(member(escalation, "recommended"));
    if (!kind) {
      return std::nullopt;
    }
    ActionRecordEscalation result{.kind = *kind, .detail = std::nullopt};
    if (const auto* reason = string_of(member(escalation, "reason"))) {
      result.detail = *reason;
    }
    return result;
  }
  auto kind = escalation_for_refusal_code(string_of(path(out, {"refusal", "code"})));
  if (!kind) {
    return std::nullopt;
  }
  return ActionRecordEscalation{.kind = *kind, .detail = std::nullopt};
}

std::optional<ActionRefusal> refusal_of(const Value& out) {
  const Value* code = path(out, {"refusal", "code"});
  if (code == nullptr) {
    code = member(&out, "code");
  }
  const auto* code_text = string_of(code);
  if (code_text == nullptr) {
    return std::nullopt;
  }
  ActionRefusal refusal{.code = *code_text, .hint = std::nullopt};
  for (const Value* candidate : {path(out, {"refusal", "hint"}), path(out, {"refusal", "message"}),
                                 member(&out, "hint"), member(&out, "message")}) {
    if (const auto* hint = string_of(candidate)) {
      refusal.hint = *hint;
      break;
    }
  }
  return refusal;
}

Value nullable_string(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

ActionEvidenceKind public_evidence_kind(ActionRecordEvidenceKind kind) {
  return kind == ActionRecordEvidenceKind::window_change ? ActionEvidenceKind::window_change
                                                         : ActionEvidenceKind::value_readback;
}

ActionEscalation public_escalation(ActionEscalationKind kind, ActionEffect effect) {
  using T = ActionEscalationTarget;
  using R = ActionEscalationReason;
  ActionEscalation out;
  switch (kind) {
    case ActionEscalationKind::activate_target:
      out = {T::foreground, R::delivery_failed};
      break;
    case ActionEscalationKind::retry_with_pixel_target:
      out = {T::pixel, R::effect_unconfirmed};
      break;
    case ActionEscalationKind::retry_with_page_action:
      out = {T::page, R::effect_unconfirmed};
      break;
    case ActionEscalationKind::refresh_page_state:
      out = {T::page, R::route_unavailable};
      break;
    case ActionEscalationKind::request_permission:
    case ActionEscalationKind::elevate_access:
      // A missing permission stays the reason even when nothing seemed to happen.
      return {T::session, R::permission_required};
    case ActionEscalationKind::expand_capture_scope:
    case ActionEscalationKind::prepare_session:
      out = {T::session, R::route_unavailable};
      break;
    case ActionEscalationKind::retry_with_foreground_delivery:
      out = {T::foreground, R::delivery_failed};
      break;
  }
  if (effect == ActionEffect::suspected_noop) {
    out.reason = R::suspected_noop;
  }
  return out;
}

}  // namespace

std::string_view action_transport_name(ActionTransport transport) {
  return kTransports[static_cast<std::size_t>(transport)].name;
}
ActionRoute action_transport_route(ActionTransport transport) {
  return kTransports[static_cast<std::size_t>(transport)].route;
}
std::string_view requested_delivery_name(RequestedDelivery delivery) {
  return kRequestedDelivery[static_cast<std::size_t>(delivery)];
}
std::string_view action_record_evidence_kind_name(ActionRecordEvidenceKind kind) {
  return kEvidenceKinds[static_cast<std::size_t>(kind)];
}
std::string_view action_escalation_kind_name(ActionEscalationKind kind) {
  return kEscalationKinds[static_cast<std::size_t>(kind)];
}
std::string_view action_record_error_name(ActionRecordError error) {
  return kRecordErrors[static_cast<std::size_t>(error)];
}
bool is_effect_evidence(ActionRecordEvidenceKind kind) {
  return kind <= ActionRecordEvidenceKind::window_change;
}

std::optional<ActionRecord> build_action_record(std::string_view tool, const Value& args, const Value& out) {
  if (!ovro_driver_contract::is_action_result_tool(tool)) {
    return std::nullopt;
  }
  const InputForm input = input_form(tool);
  ActionRecord record;
  const Value* requested_mode = member(&args, "delivery_mode");
  const bool foreground_requested = is_text(requested_mode, "foreground");
  const bool desktop_scope = is_text(member(&args, "scope"), "desktop");
  if (foreground_requested) {
    record.requested_delivery = RequestedDelivery::foreground;
  } else if (is_text(requested_mode, "background")) {
    record.requested_delivery = RequestedDelivery::background;
  } else if (desktop_scope || is_browser_input(input)) {
    record.requested_delivery = RequestedDelivery::not_applicable;
  } else {
    record.requested_delivery = RequestedDelivery::background;
  }

  // "path" wins over "route" whenever it is there, whatever its type.
  const Value* route_value = member(&out, "path");
  if (route_value == nullptr) {
    route_value = member(&out, "route");
  }
  const std::string* route = string_of(route_value);
  if (route != nullptr && route->size() > kMaxRouteText) {
    return std::nullopt;
  }
  auto transport = route != nullptr && !route->empty()
                       ? transport_for_route_text(*route, input, foreground_requested)
                       : transport_for_tool(input, args, foreground_requested);
  if (!transport) {
    return std::nullopt;
  }
  record.transport = *transport;

  const std::optional<std::uint64_t> delivered =
      member(&out, "delivered_chars") != nullptr
          ? count_of(member(&out, "delivered_chars"))
          : count_of(path(out, {"refusal", "detail", "delivered_chars"}));
  if (delivered && *delivered <= std::numeric_limits<std::uint32_t>::max()) {
    record.delivered_count = static_cast<std::uint32_t>(*delivered);
  }

  if (is_text(member(&out, "status"), "refused")) {
    const auto incomplete = count_of(path(out, {"refusal", "detail", "delivered_chars"}));
    const bool partial =
        is_text(path(out, {"refusal", "code"}), "browser_input_incomplete") && incomplete && *incomplete > 0;
    record.effect = partial ? ActionEffect::partial : ActionEffect::refused;
  } else {
    const Value* effect = member(&out, "effect");
    if (is_text(effect, "confirmed")) {
      record.effect = ActionEffect::confirmed;
    } else if (is_text(effect, "partial")) {
      record.effect = ActionEffect::partial;
    } else if (is_text(effect, "suspected_noop")) {
      record.effect = ActionEffect::suspected_noop;
    } else if (is_text(effect, "refused")) {
      record.effect = ActionEffect::refused;
    } else {
      record.effect = ActionEffect::unverifiable;
    }
  }

  if (record.effect != ActionEffect::refused) {
    const Value* stated_out = member(&out, "delivery_mode");
    const Value* stated = stated_out != nullptr ? stated_out : requested_mode;
    if (is_browser_input(input)) {
      record.actual_delivery = ActionDeliveryMode::background;
    } else if (record.transport == agent_cursor_overlay || desktop_scope) {
      record.actual_delivery = ActionDeliveryMode::not_applicable;
    } else if (is_text(stated, "foreground")) {
      record.actual_delivery = ActionDeliveryMode::foreground;
    } else if (stated_out != nullptr && is_text(stated_out, "background")) {
      // An arguments-only "background" is a wish, not a report of what happened.
      record.actual_delivery = ActionDeliveryMode::background;
    } else if (route == nullptr) {
      record.actual_delivery = ActionDeliveryMode::unknown;
    } else {
      record.actual_delivery =
          is_foreground_route_text(*route) ? ActionDeliveryMode::foreground : ActionDeliveryMode::background;
    }
  }

  const Value* listed = member(&out, "evidence");
  const bool listed_array = listed != nullptr && listed->is_array();
  const bool click_readback =
      input == InputForm::click && listed_array && std::ranges::any_of(*listed, [](const Value& element) {
        return is_text(member(&element, "kind"), "accessibility_readback");
      });
  if ((is_field_text(input) || click_readback) && is_true(member(&out, "verified")) &&
      is_text(member(&out, "effect"), "confirmed")) {
    const auto* verify = string_of(member(&out, "verify"));
    record.evidence.push_back({is_browser_transport(record.transport)
                                   ? ActionRecordEvidenceKind::browser_readback
                                   : ActionRecordEvidenceKind::accessibility_readback,
                               verify != nullptr ? *verify : std::string()});
  }

  record.escalation = escalation_of(out);

  if (listed_array) {
    for (const Value& element : *listed) {
      const auto* kind_name = string_of(member(&element, "kind"));
      auto kind = kind_name != nullptr ? evidence_kind_named(*kind_name) : std::nullopt;
      if (!kind || has_kind(record.evidence, *kind)) {
        continue;
      }
      const auto* detail = string_of(member(&element, "detail"));
      record.evidence.push_back({*kind, detail != nullptr ? *detail : std::string()});
    }
  }

  switch (record.effect) {
    case ActionEffect::confirmed:
      if (!has_effect_evidence(record.evidence)) {
        record.effect = ActionEffect::unverifiable;
      }
      break;
    case ActionEffect::partial:
      if (!record.delivered_count) {
        return std::nullopt;
      }
      break;
    case ActionEffect::refused:
      record.refusal = refusal_of(out);
      break;
    case ActionEffect::unverifiable:
    case ActionEffect::suspected_noop:
      break;
  }
  if (!validate_action_record(record)) {
    return std::nullopt;
  }
  return record;
}

std::expected<void, ActionRecordError> validate_action_record(const ActionRecord& record) {
  switch (record.effect) {
    case ActionEffect::confirmed:
      if (!has_effect_evidence(record.evidence)) {
        return std::unexpected(ActionRecordError::ConfirmedRequiresEvidence);
      }
      break;
    case ActionEffect::partial:
      if (!record.actual_delivery || !record.delivered_count) {
        return std::unexpected(ActionRecordError::PartialRequiresDeliveredCount);
      }
      break;
    case ActionEffect::refused:
      if (record.actual_delivery) {
        return std::unexpected(ActionRecordError::RefusedCannotHaveDelivery);
      }
      if (!record.evidence.empty()) {
        return std::unexpected(ActionRecordError::RefusedCannotHaveEvidence);
      }
      break;
    case ActionEffect::unverifiable:
    case ActionEffect::suspected_noop:
      break;
  }
  return {};
}

std::expected<ActionHistoryOutcome, ActionRecordError> action_record_history_outcome(
    const ActionRecord& record) {
  if (auto valid = validate_action_record(record); !valid) {
    return std::unexpected(valid.error());
  }
  ActionHistoryOutcome outcome;
  if (auto entries = collect_action_record_strings(record.evidence); !entries.empty()) {
    outcome.evidence = std::move(entries);
  }
  outcome.escalation = record.escalation;
  if (record.actual_delivery) {
    outcome.delivery =
        ActionDelivery{.mode = *record.actual_delivery, .delivered_count = record.delivered_count};
  }
  outcome.effect = record.effect;
  outcome.route = action_transport_route(record.transport);
  return outcome;
}

std::expected<ActionResult, ActionRecordError> action_record_execution_summary(const ActionRecord& record) {
  auto outcome = action_record_history_outcome(record);
  if (!outcome) {
    return std::unexpected(outcome.error());
  }
  ActionResult result;
  result.effect = outcome->effect;
  result.route = outcome->route;
  if (outcome->evidence) {
    std::vector<ActionEvidence> evidence;
    evidence.reserve(outcome->evidence->size());
    for (const auto& entry : *outcome->evidence) {
      evidence.push_back({.kind = public_evidence_kind(entry.kind),
                          .detail = entry.detail.empty() ? std::nullopt : std::optional(entry.detail)});
    }
    result.evidence = std::move(evidence);
  }
  result.delivery = outcome->delivery;
  if (outcome->escalation) {
    result.escalation = public_escalation(outcome->escalation->kind, outcome->effect);
  }
  if (record.effect == ActionEffect::refused && record.refusal) {
    result.error = ActionError{.code = record.refusal->code, .hint = record.refusal->hint};
  }
  return result;
}

Value action_record_to_recording_value(const ActionRecord& record) {
  Value out = Value::object();
  out["effect"] = action_effect_to_value(record.effect);
  out["transport"] = std::string(action_transport_name(record.transport));
  out["route"] = action_route_to_value(action_transport_route(record.transport));
  out["requested_delivery"] = std::string(requested_delivery_name(record.requested_delivery));
  out["actual_delivery"] =
      record.actual_delivery
          ? Value(std::string(kDeliveryModes[static_cast<std::size_t>(*record.actual_delivery)]))
          : Value(nullptr);
  out["delivered_count"] = record.delivered_count ? Value(*record.delivered_count) : Value(nullptr);
  out["attempts"] = collect_action_record_pairs(record.attempts);
  out["fallbacks"] = collect_action_record_entries(record.fallbacks);
  out["evidence"] = collect_action_record_targets(record.evidence);
  if (record.escalation) {
    out["escalation"] = {{"kind", std::string(action_escalation_kind_name(record.escalation->kind))},
                         {"detail", nullable_string(record.escalation->detail)}};
  } else {
    out["escalation"] = nullptr;
  }
  out["detail"] = nullable_string(record.detail);
  if (record.refusal) {
    out["refusal"] = {{"code", record.refusal->code}, {"hint", nullable_string(record.refusal->hint)}};
  } else {
    out["refusal"] = nullptr;
  }
  return out;
}

std::expected<ActionResult, std::string> public_action_outcome(const std::optional<ActionRecord>& record,
                                                               std::optional<std::string> summary) {
  if (!record) {
    return std::unexpected(std::string("successful action omitted its internal execution record"));
  }
  auto projection = action_record_execution_summary(*record);
  if (!projection) {
    return std::unexpected("invalid internal execution record: " +
                           std::string(action_record_error_name(projection.error())));
  }
  projection->summary = std::move(summary);
  if (auto valid = ovro_driver_contract::outputs::validate_action_result(*projection); !valid) {
    return std::unexpected("invalid public projection: " + valid.error());
  }
  return std::move(*projection);
}

std::string action_outcome_mismatch_message(std::string_view tool, std::string_view text) {
  std::string out = "internal action outcome mismatch for ";
  out.append(tool).append(": ").append(text).append(
      "; the tool may have executed. Verify state before retrying.");
  return out;
}

std::vector<ActionRecordEvidence> collect_action_record_strings(
    std::span<const ActionRecordEvidence> entries) {
  std::vector<ActionRecordEvidence> out;
  for (const auto& entry : entries) {
    if (is_effect_evidence(entry.kind)) {
      out.push_back(entry);
    }
  }
  return out;
}

Value collect_action_record_pairs(std::span<const DeliveryAttempt> attempts) {
  Value out = Value::array();
  for (const auto& attempt : attempts) {
    out.push_back({{"transport", std::string(action_transport_name(attempt.transport))},
                   {"delivery", std::string(kDeliveryModes[static_cast<std::size_t>(attempt.delivery)])},
                   {"detail", nullable_string(attempt.detail)}});
  }
  return out;
}

Value collect_action_record_entries(std::span<const TransportFallback> fallbacks) {
  Value out = Value::array();
  for (const auto& fallback : fallbacks) {
    out.push_back({{"from", std::string(action_transport_name(fallback.from))},
                   {"to", std::string(action_transport_name(fallback.to))},
                   {"reason", fallback.reason}});
  }
  return out;
}

Value collect_action_record_targets(std::span<const ActionRecordEvidence> entries) {
  Value out = Value::array();
  for (const auto& entry : entries) {
    out.push_back(
        {{"kind", std::string(action_record_evidence_kind_name(entry.kind))}, {"detail", entry.detail}});
  }
  return out;
}

}  // namespace ovro_driver_core
