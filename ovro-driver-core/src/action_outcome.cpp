#include "ovro_driver_core/action_outcome.hpp"

namespace ovro_driver_core {
namespace {

namespace contract = ovro_driver_contract;
using contract::FieldDesc;
using contract::Presence;

// The start time and executable must be there in the array form, even as null.
constexpr FieldDesc kFingerprintFields[] = {
    contract::field<&ProcessFingerprint::pid>("pid", Presence::required),
    contract::field<&ProcessFingerprint::start_time>("start_time", Presence::optional),
    contract::field<&ProcessFingerprint::executable>("executable", Presence::optional),
};
constexpr contract::RecordDesc kFingerprintDesc{.name = "ProcessFingerprint",
                                                .module = "",
                                                .unknown = contract::UnknownMembers::ignore,
                                                .fields = kFingerprintFields};

}  // namespace

const contract::RecordDesc& contract_record(std::type_identity<ProcessFingerprint>) {
  return kFingerprintDesc;
}

Value action_result_to_value(const ActionResult& result) {
  return contract::write(result);
}
Value action_delivery_to_value(const ActionDelivery& delivery) {
  return contract::write(delivery);
}
Value action_evidence_to_value(const ActionEvidence& evidence) {
  return contract::write(evidence);
}
Value action_escalation_to_value(const ActionEscalation& escalation) {
  return contract::write(escalation);
}
Value action_error_to_value(const ActionError& error) {
  return contract::write(error);
}
Value action_effect_to_value(ActionEffect effect) {
  return contract::write(effect);
}
Value action_route_to_value(ActionRoute route) {
  return contract::write(route);
}
Value action_delivery_mode_to_value(ActionDeliveryMode mode) {
  return contract::write(mode);
}
Value action_escalation_target_to_value(ActionEscalationTarget target) {
  return contract::write(target);
}
Value action_escalation_reason_to_value(ActionEscalationReason reason) {
  return contract::write(reason);
}

Value process_fingerprint_to_value(const ProcessFingerprint& fingerprint) {
  Value out = Value::object();
  out["pid"] = fingerprint.pid;
  out["start_time"] = fingerprint.start_time ? Value(*fingerprint.start_time) : Value(nullptr);
  out["executable"] = fingerprint.executable ? Value(*fingerprint.executable) : Value(nullptr);
  return out;
}

Read<ActionResult> action_result_from_value(Value value) {
  return contract::read<ActionResult>(std::move(value));
}
Read<ActionDelivery> action_delivery_from_value(Value value) {
  return contract::read<ActionDelivery>(std::move(value));
}
Read<ActionEvidence> action_evidence_from_value(Value value) {
  return contract::read<ActionEvidence>(std::move(value));
}
Read<ActionEscalation> action_escalation_from_value(Value value) {
  return contract::read<ActionEscalation>(std::move(value));
}
Read<ActionError> predicate_error_from_value(Value value) {
  return contract::read<ActionError>(std::move(value));
}
Read<ActionEffect> action_effect_from_value(Value value) {
  return contract::read<ActionEffect>(std::move(value));
}
Read<ActionRoute> action_route_from_value(Value value) {
  return contract::read<ActionRoute>(std::move(value));
}
Read<ActionDeliveryMode> action_delivery_mode_from_value(Value value) {
  return contract::read<ActionDeliveryMode>(std::move(value));
}
Read<ActionEvidenceKind> action_evidence_kind_from_value(Value value) {
  return contract::read<ActionEvidenceKind>(std::move(value));
}
Read<ActionEscalationTarget> action_escalation_target_from_value(Value value) {
  return contract::read<ActionEscalationTarget>(std::move(value));
}
Read<ActionEscalationReason> action_escalation_reason_from_value(Value value) {
  return contract::read<ActionEscalationReason>(std::move(value));
}
Read<ProcessFingerprint> process_fingerprint_from_value(Value value) {
  return contract::read<ProcessFingerprint>(std::move(value));
}
Read<std::uint64_t> read_json_unsigned_integer(Value value) {
  return contract::read<std::uint64_t>(value);
}
Read<std::vector<ActionEvidence>> action_evidence_list_from_value(Value value) {
  return contract::read<std::vector<ActionEvidence>>(std::move(value));
}

std::string invalid_action_result_message(std::string_view tool, std::string_view error_text) {
  std::string out;
  out.reserve(tool.size() + error_text.size() + 32);
  out.append(tool).append(" returned an invalid ActionResult: ").append(error_text);
  return out;
}

}  // namespace ovro_driver_core
