#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::outputs {

// What an input action did.
enum class ActionEffect : std::uint8_t { confirmed, partial, unverifiable, suspected_noop, refused };
// The input route the action went by.
enum class ActionRoute : std::uint8_t {
  accessibility,
  synthetic_events,
  global_input,
  system_api,
  dom,
  trusted_input
};
enum class ActionDeliveryMode : std::uint8_t { background, foreground, not_applicable, unknown };
enum class ActionEvidenceKind : std::uint8_t { value_readback, window_change };
enum class ActionEscalationReason : std::uint8_t {
  route_unavailable,
  delivery_failed,
  effect_unconfirmed,
  suspected_noop,
  permission_required
};
enum class ActionEscalationTarget : std::uint8_t { pixel, foreground, page, session };

struct ActionDelivery {
  ActionDeliveryMode mode = ActionDeliveryMode::background;
  std::optional<std::uint32_t> delivered_count;
  friend bool operator==(const ActionDelivery&, const ActionDelivery&) = default;
};

struct ActionEvidence {
  ActionEvidenceKind kind = ActionEvidenceKind::value_readback;
  std::optional<std::string> detail;
  friend bool operator==(const ActionEvidence&, const ActionEvidence&) = default;
};

struct ActionEscalation {
  ActionEscalationTarget target = ActionEscalationTarget::pixel;
  ActionEscalationReason reason = ActionEscalationReason::route_unavailable;
  friend bool operator==(const ActionEscalation&, const ActionEscalation&) = default;
};

// Why a refused action sent no input. `code` is free text, not an enumeration.
struct ActionError {
  std::string code;
  std::optional<std::string> hint;
  friend bool operator==(const ActionError&, const ActionError&) = default;
};

// The result of every tool that acts on the desktop. An absent evidence list and an empty one differ.
struct ActionResult {
  ActionEffect effect = ActionEffect::confirmed;
  ActionRoute route = ActionRoute::accessibility;
  std::optional<ActionDelivery> delivery;
  std::optional<std::vector<ActionEvidence>> evidence;
  std::optional<ActionEscalation> escalation;
  std::optional<std::string> summary;
  std::optional<ActionError> error;
  friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

// Enumerations of the other outputs, read by the same rules.
enum class Platform : std::uint8_t { macos, windows, linux_ };
enum class AgentOverlayCaptureStatus : std::uint8_t { excluded, not_present, not_excluded };
enum class EffectiveScope : std::uint8_t { window, desktop };
enum class SessionLifecycleState : std::uint8_t { active, ending };
enum class SessionTransportOutput : std::uint8_t { cli, daemon, mcp_stdio, mcp_http };
enum class SessionClientKindOutput : std::uint8_t { cli, direct, mcp, python_sdk, typescript_sdk };

const EnumDesc& contract_enum(std::type_identity<ActionEffect>);
const EnumDesc& contract_enum(std::type_identity<ActionRoute>);
const EnumDesc& contract_enum(std::type_identity<ActionDeliveryMode>);
const EnumDesc& contract_enum(std::type_identity<ActionEvidenceKind>);
const EnumDesc& contract_enum(std::type_identity<ActionEscalationReason>);
const EnumDesc& contract_enum(std::type_identity<ActionEscalationTarget>);
const EnumDesc& contract_enum(std::type_identity<Platform>);
const EnumDesc& contract_enum(std::type_identity<AgentOverlayCaptureStatus>);
const EnumDesc& contract_enum(std::type_identity<EffectiveScope>);
const EnumDesc& contract_enum(std::type_identity<SessionLifecycleState>);
const EnumDesc& contract_enum(std::type_identity<SessionTransportOutput>);
const EnumDesc& contract_enum(std::type_identity<SessionClientKindOutput>);

const RecordDesc& contract_record(std::type_identity<ActionDelivery>);
const RecordDesc& contract_record(std::type_identity<ActionEvidence>);
const RecordDesc& contract_record(std::type_identity<ActionEscalation>);
const RecordDesc& contract_record(std::type_identity<ActionError>);
const RecordDesc& contract_record(std::type_identity<ActionResult>);

Read<ActionResult> read_action_result(Value&& value);
Read<ActionDelivery> read_action_delivery(Value&& value);
Read<ActionEvidence> read_action_evidence(Value&& value);
Read<ActionEscalation> read_action_escalation(Value&& value);
Read<ActionError> read_action_error(Value&& value);

// The readers the driver kit and core use on a tool's structured result.
Read<ActionResult> action_result_from_value(Value value);
Read<ActionError> action_error_from_value(Value value);

// The consistency of an outcome, tested by effect; the first failing rule's message.
std::expected<void, std::string> validate_action_result(const ActionResult& result);

}  // namespace ovro_driver_contract::outputs
