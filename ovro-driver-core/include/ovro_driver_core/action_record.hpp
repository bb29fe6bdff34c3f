#pragma once

// The internal execution record of one input-tool call: the tool's loosely shaped raw output, its
// arguments and its name condensed into what the action did, over which transport and with what
// evidence. The record is projected onto the public ActionResult, written whole into recordings and
// reduced to the outcome fields of the action history. Everything here is a pure function.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_core/action_outcome.hpp"

namespace ovro_driver_core {

// The detailed mechanism that carried the input; each implies one public route.
enum class ActionTransport : std::uint8_t {
  agent_cursor_overlay,
  macos_ax_action,
  macos_ax_value,
  macos_ax_window_frame,
  macos_cg_event_pid,
  macos_cg_event_hid,
  windows_uia_invoke,
  windows_uia_toggle,
  windows_uia_selection,
  windows_uia_expand_collapse,
  windows_uia_value,
  windows_uia_range_value,
  windows_uia_scroll,
  windows_msaa_action,
  windows_post_message,
  windows_targeted_injection,
  windows_send_input,
  windows_set_cursor_pos,
  windows_shell_execute,
  windows_set_window_pos,
  linux_at_spi_action,
  linux_at_spi_value,
  linux_pty,
  linux_x_send_event,
  linux_x_test,
  linux_x11_mpx_uinput,
  linux_libei,
  linux_wayland_virtual_pointer,
  linux_ovro_compositor_inject,
  linux_hyprland_isolated_input,
  linux_hyprland_foreground_input,
  linux_x11_configure_window,
  browser_cdp_input_mouse,
  browser_cdp_input_key,
  browser_cdp_runtime_function,
};

// The delivery the arguments asked for.
enum class RequestedDelivery : std::uint8_t { background, foreground, not_applicable };

// The first four kinds back an effect; the others are kept in the record and count for nothing else.
enum class ActionRecordEvidenceKind : std::uint8_t {
  accessibility_readback,
  browser_readback,
  value_readback,
  window_change,
  native_api_result,
  screenshot_comparison,
  event_receipt,
  operator_observation,
};

enum class ActionEscalationKind : std::uint8_t {
  activate_target,
  retry_with_pixel_target,
  retry_with_page_action,
  refresh_page_state,
  request_permission,
  elevate_access,
  expand_capture_scope,
  prepare_session,
  retry_with_foreground_delivery,
};

struct DeliveryAttempt {
  ActionTransport transport = ActionTransport::agent_cursor_overlay;
  ActionDeliveryMode delivery = ActionDeliveryMode::unknown;
  std::optional<std::string> detail;
  friend bool operator==(const DeliveryAttempt&, const DeliveryAttempt&) = default;
};

struct TransportFallback {
  ActionTransport from = ActionTransport::agent_cursor_overlay;
  ActionTransport to = ActionTransport::agent_cursor_overlay;
  std::string reason;
  friend bool operator==(const TransportFallback&, const TransportFallback&) = default;
};

struct ActionRecordEvidence {
  ActionRecordEvidenceKind kind = ActionRecordEvidenceKind::accessibility_readback;
  std::string detail;
  friend bool operator==(const ActionRecordEvidence&, const ActionRecordEvidence&) = default;
};

struct ActionRecordEscalation {
  ActionEscalationKind kind = ActionEscalationKind::activate_target;
  std::optional<std::string> detail;
  friend bool operator==(const ActionRecordEscalation&, const ActionRecordEscalation&) = default;
};

struct ActionRefusal {
  std::string code;
  std::optional<std::string> hint;
  friend bool operator==(const ActionRefusal&, const ActionRefusal&) = default;
};

struct ActionRecord {
  ActionEffect effect = ActionEffect::unverifiable;
  ActionTransport transport = ActionTransport::agent_cursor_overlay;
  RequestedDelivery requested_delivery = RequestedDelivery::background;
  std::optional<ActionDeliveryMode> actual_delivery;  // absent when nothing was delivered
  std::optional<std::uint32_t> delivered_count;
  std::vector<DeliveryAttempt> attempts;
  std::vector<TransportFallback> fallbacks;
  std::vector<ActionRecordEvidence> evidence;  // at most one entry per kind
  std::optional<ActionRecordEscalation> escalation;
  std::optional<std::string> detail;
  std::optional<ActionRefusal> refusal;
  friend bool operator==(const ActionRecord&, const ActionRecord&) = default;
};

// The rule a record breaks; the names are also the printed form.
enum class ActionRecordError : std::uint8_t {
  ConfirmedRequiresEvidence,
  PartialRequiresDeliveredCount,
  RefusedCannotHaveDelivery,
  RefusedCannotHaveEvidence,
};

// The outcome fields the history reports and the public projection is made from.
struct ActionHistoryOutcome {
  std::optional<std::vector<ActionRecordEvidence>> evidence;  // first four kinds only; never empty
  std::optional<ActionRecordEscalation> escalation;
  std::optional<ActionDelivery> delivery;
  ActionEffect effect = ActionEffect::unverifiable;
  ActionRoute route = ActionRoute::accessibility;
  friend bool operator==(const ActionHistoryOutcome&, const ActionHistoryOutcome&) = default;
};

std::string_view action_transport_name(ActionTransport transport);
ActionRoute action_transport_route(ActionTransport transport);
std::string_view requested_delivery_name(RequestedDelivery delivery);
std::string_view action_record_evidence_kind_name(ActionRecordEvidenceKind kind);
std::string_view action_escalation_kind_name(ActionEscalationKind kind);
std::string_view action_record_error_name(ActionRecordError error);
// True for the four kinds that back an effect.
bool is_effect_evidence(ActionRecordEvidenceKind kind);

// The record of one input-tool call, or none when the tool is not an input tool or its output cannot be
// condensed. `tool` is the name after old aliases were replaced; `output` is null when the tool
// returned no value.
std::optional<ActionRecord> build_action_record(std::string_view tool, const Value& arguments,
                                                const Value& output);
std::expected<void, ActionRecordError> validate_action_record(const ActionRecord& record);
std::expected<ActionHistoryOutcome, ActionRecordError> action_record_history_outcome(
    const ActionRecord& record);
// The public projection; its summary is left for the caller.
std::expected<ActionResult, ActionRecordError> action_record_execution_summary(const ActionRecord& record);
// The twelve-member recording form; every member is always present.
Value action_record_to_recording_value(const ActionRecord& record);

// The kit's in-process interface asks the core which tools answer with an outcome.
using ovro_driver_contract::is_action_result_tool;

// What a successful input-tool call shows in place of its structured output: the projection of its
// record with the summary filled in, checked against the contract's outcome rules. The error is the
// text the tool-call path wraps with action_outcome_mismatch_message.
std::expected<ActionResult, std::string> public_action_outcome(const std::optional<ActionRecord>& record,
                                                               std::optional<std::string> summary);
inline constexpr std::string_view kActionOutcomeMismatchCode = "action_outcome_mismatch";
std::string action_outcome_mismatch_message(std::string_view tool, std::string_view text);

// The list converters of the recording form and the outcome fields.
std::vector<ActionRecordEvidence> collect_action_record_strings(
    std::span<const ActionRecordEvidence> entries);
Value collect_action_record_pairs(std::span<const DeliveryAttempt> attempts);
Value collect_action_record_entries(std::span<const TransportFallback> fallbacks);
Value collect_action_record_targets(std::span<const ActionRecordEvidence> entries);

}  // namespace ovro_driver_core
