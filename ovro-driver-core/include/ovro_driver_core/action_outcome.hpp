#pragma once

// The JSON form of an action's public outcome in both directions, and of a process fingerprint. The
// record types are the tool contract's; this is the core's one door to them, so the tool-call path and
// the kit read and write outcomes the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/outputs.hpp"

namespace ovro_driver_core {

using Value = ovro_driver_contract::Value;
template <class T>
using Read = ovro_driver_contract::Read<T>;

using ovro_driver_contract::outputs::ActionDelivery;
using ovro_driver_contract::outputs::ActionDeliveryMode;
using ovro_driver_contract::outputs::ActionEffect;
using ovro_driver_contract::outputs::ActionError;
using ovro_driver_contract::outputs::ActionEscalation;
using ovro_driver_contract::outputs::ActionEscalationReason;
using ovro_driver_contract::outputs::ActionEscalationTarget;
using ovro_driver_contract::outputs::ActionEvidence;
using ovro_driver_contract::outputs::ActionEvidenceKind;
using ovro_driver_contract::outputs::ActionResult;
using ovro_driver_contract::outputs::ActionRoute;

// One process instance as the host's process-control hook reports it. `start_time` is whatever unit the
// host uses; nothing here interprets it.
struct ProcessFingerprint {
  std::int64_t pid = 0;
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> executable;
  friend bool operator==(const ProcessFingerprint&, const ProcessFingerprint&) = default;
};

const ovro_driver_contract::RecordDesc& contract_record(std::type_identity<ProcessFingerprint>);

// Writers. Absent optional members are left out, never written as null; a present but empty evidence
// list is written as an empty array.
Value action_result_to_value(const ActionResult& result);
Value action_delivery_to_value(const ActionDelivery& delivery);
Value action_evidence_to_value(const ActionEvidence& evidence);
Value action_escalation_to_value(const ActionEscalation& escalation);
Value action_error_to_value(const ActionError& error);
Value action_effect_to_value(ActionEffect effect);
Value action_route_to_value(ActionRoute route);
Value action_delivery_mode_to_value(ActionDeliveryMode mode);
Value action_escalation_target_to_value(ActionEscalationTarget target);
Value action_escalation_reason_to_value(ActionEscalationReason reason);
// All three keys always; an absent start time or executable is null.
Value process_fingerprint_to_value(const ProcessFingerprint& fingerprint);

// A unit variant as a generic writer sees it: the type's name, the variant's position and its name.
// `writer(type_name, index, name)` is called once and its result returned.
template <class Writer>
decltype(auto) serialize_action_effect_variant(ActionEffect effect, Writer&& writer);
template <class Writer>
decltype(auto) serialize_action_route_variant(ActionRoute route, Writer&& writer);
template <class Writer>
decltype(auto) serialize_escalation_reason_variant(ActionEscalationReason reason, Writer&& writer);

// Readers. Each takes the parsed value; the error text is the contract reader's, final and exact.
Read<ActionResult> action_result_from_value(Value value);
Read<ActionDelivery> action_delivery_from_value(Value value);
Read<ActionEvidence> action_evidence_from_value(Value value);
Read<ActionEscalation> action_escalation_from_value(Value value);
Read<ActionError> predicate_error_from_value(Value value);
Read<ActionEffect> action_effect_from_value(Value value);
Read<ActionRoute> action_route_from_value(Value value);
Read<ActionDeliveryMode> action_delivery_mode_from_value(Value value);
Read<ActionEvidenceKind> action_evidence_kind_from_value(Value value);
Read<ActionEscalationTarget> action_escalation_target_from_value(Value value);
Read<ActionEscalationReason> action_escalation_reason_from_value(Value value);
// Unknown members are skipped; the array form needs all three elements, the last two may be null.
Read<ProcessFingerprint> process_fingerprint_from_value(Value value);
Read<std::uint64_t> read_json_unsigned_integer(Value value);
// An array read element by element; the first failing element ends the read.
Read<std::vector<ActionEvidence>> action_evidence_list_from_value(Value value);

// What the kit reports when a tool's structured result is not an outcome.
std::string invalid_action_result_message(std::string_view tool, std::string_view error_text);

namespace detail {
template <class E, class Writer>
decltype(auto) serialize_variant(E value, Writer&& writer) {
  const auto& desc = ovro_driver_contract::Codec<E>::desc();
  const auto index = static_cast<std::uint32_t>(value);
  return std::forward<Writer>(writer)(desc.name, index, desc.values[index]);
}
}  // namespace detail

template <class Writer>
decltype(auto) serialize_action_effect_variant(ActionEffect effect, Writer&& writer) {
  return detail::serialize_variant(effect, std::forward<Writer>(writer));
}
template <class Writer>
decltype(auto) serialize_action_route_variant(ActionRoute route, Writer&& writer) {
  return detail::serialize_variant(route, std::forward<Writer>(writer));
}
template <class Writer>
decltype(auto) serialize_escalation_reason_variant(ActionEscalationReason reason, Writer&& writer) {
  return detail::serialize_variant(reason, std::forward<Writer>(writer));
}

}  // namespace ovro_driver_core
