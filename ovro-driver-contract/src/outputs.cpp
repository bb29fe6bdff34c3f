#include "ovro_driver_contract/outputs.hpp"

#include "enum_table.hpp"

namespace ovro_driver_contract::outputs {
namespace {

using detail::plain_enum;

constexpr std::array<std::string_view, 5> kEffect = {"confirmed", "partial", "unverifiable", "suspected_noop",
                                                     "refused"};
constexpr std::array<std::string_view, 6> kRoute = {
    "accessibility", "synthetic_events", "global_input", "system_api", "dom", "trusted_input"};
constexpr std::array<std::string_view, 4> kDeliveryMode = {"background", "foreground", "not_applicable",
                                                           "unknown"};
constexpr std::array<std::string_view, 2> kEvidenceKind = {"value_readback", "window_change"};
constexpr std::array<std::string_view, 5> kEscalationReason = {
    "route_unavailable", "delivery_failed", "effect_unconfirmed", "suspected_noop", "permission_required"};
constexpr std::array<std::string_view, 4> kEscalationTarget = {"pixel", "foreground", "page", "session"};
constexpr std::array<std::string_view, 3> kPlatform = {"macos", "windows", "linux"};
constexpr std::array<std::string_view, 3> kOverlayStatus = {"excluded", "not_present", "not_excluded"};
constexpr std::array<std::string_view, 3> kOverlayStatusDescriptions = {
    "Overlay windows were on screen and were kept out of the pixels.",
    "No Driver overlay pixels were on screen, so there was nothing to keep out.",
    "Overlay pixels may be in the capture; `reason` says why."};
constexpr std::array<std::string_view, 2> kEffectiveScope = {"window", "desktop"};
constexpr std::array<std::string_view, 2> kLifecycle = {"active", "ending"};
constexpr std::array<std::string_view, 4> kTransport = {"cli", "daemon", "mcp_stdio", "mcp_http"};
constexpr std::array<std::string_view, 5> kClientKind = {"cli", "direct", "mcp", "python_sdk",
                                                         "typescript_sdk"};

constexpr EnumDesc kEffectDesc = plain_enum("ActionEffect", "outputs", kEffect);
constexpr EnumDesc kRouteDesc = plain_enum("ActionRoute", "outputs", kRoute);
constexpr EnumDesc kDeliveryModeDesc = plain_enum("ActionDeliveryMode", "outputs", kDeliveryMode);
constexpr EnumDesc kEvidenceKindDesc = plain_enum("ActionEvidenceKind", "outputs", kEvidenceKind);
constexpr EnumDesc kEscalationReasonDesc = plain_enum("ActionEscalationReason", "outputs", kEscalationReason);
constexpr EnumDesc kEscalationTargetDesc = plain_enum("ActionEscalationTarget", "outputs", kEscalationTarget);
// A field of this type takes its schema from platform_schema; it has no body of its own.
constexpr EnumDesc kPlatformDesc = plain_enum("Platform", "outputs", kPlatform);
constexpr EnumDesc kOverlayStatusDesc{
    "AgentOverlayCaptureStatus",
    "outputs",
    kOverlayStatus,
    kOverlayStatus,
    detail::kIdentityIndex<3>,
    EnumSchemaForm::documented_constants,
    "How a Driver-owned desktop capture treated Driver-owned overlay pixels.",
    kOverlayStatusDescriptions};
constexpr EnumDesc kEffectiveScopeDesc = plain_enum("EffectiveScope", "outputs", kEffectiveScope);
constexpr EnumDesc kLifecycleDesc = plain_enum("SessionLifecycleState", "outputs", kLifecycle);
constexpr EnumDesc kTransportDesc = plain_enum("SessionTransportOutput", "outputs", kTransport);
constexpr EnumDesc kClientKindDesc = plain_enum("SessionClientKindOutput", "outputs", kClientKind);

constexpr std::string_view kSummaryDescription =
    "The producer's human summary of what happened (resolved points, the\n"
    "element hit, popups that opened, focus outcome, follow-up calls).\n"
    "Clients that read only `structuredContent` still get everything the\n"
    "text content says.";
constexpr std::string_view kDetailDescription =
    "Human-readable readback the evidence rests on (what changed, which\n"
    "popup or window appeared and how to target it). Never request data.";

constexpr FieldDesc kDeliveryFields[] = {
    field<&ActionDelivery::mode>("mode", Presence::required),
    field<&ActionDelivery::delivered_count>("delivered_count", Presence::defaulted),
};
constexpr FieldDesc kEvidenceFields[] = {
    field<&ActionEvidence::kind>("kind", Presence::required),
    field<&ActionEvidence::detail>("detail", Presence::defaulted, {.description = kDetailDescription}),
};
constexpr FieldDesc kEscalationFields[] = {
    field<&ActionEscalation::target>("target", Presence::required),
    field<&ActionEscalation::reason>("reason", Presence::required),
};
constexpr FieldDesc kErrorFields[] = {
    field<&ActionError::code>("code", Presence::required),
    field<&ActionError::hint>("hint", Presence::defaulted),
};
constexpr FieldDesc kResultFields[] = {
    field<&ActionResult::effect>("effect", Presence::required),
    field<&ActionResult::route>("route", Presence::required),
    field<&ActionResult::delivery>("delivery", Presence::defaulted),
    field<&ActionResult::evidence>("evidence", Presence::defaulted),
    field<&ActionResult::escalation>("escalation", Presence::defaulted),
    field<&ActionResult::summary>("summary", Presence::defaulted, {.description = kSummaryDescription}),
    field<&ActionResult::error>("error", Presence::defaulted,
                                {.description = "Present only with `effect: refused`."}),
};

constexpr RecordDesc kDeliveryDesc{.name = "ActionDelivery",
                                   .module = "outputs",
                                   .unknown = UnknownMembers::reject,
                                   .fields = kDeliveryFields};
constexpr RecordDesc kEvidenceDesc{.name = "ActionEvidence",
                                   .module = "outputs",
                                   .unknown = UnknownMembers::reject,
                                   .fields = kEvidenceFields};
constexpr RecordDesc kEscalationDesc{.name = "ActionEscalation",
                                     .module = "outputs",
                                     .unknown = UnknownMembers::reject,
                                     .fields = kEscalationFields};
constexpr RecordDesc kErrorDesc{
    .name = "ActionError",
    .module = "outputs",
    .description = "Why a `refused` action sent no input, and what to do instead.",
    .unknown = UnknownMembers::reject,
    .fields = kErrorFields};
constexpr RecordDesc kResultDesc{
    .name = "ActionResult", .module = "outputs", .unknown = UnknownMembers::reject, .fields = kResultFields};

}  // namespace

const EnumDesc& contract_enum(std::type_identity<ActionEffect>) {
  return kEffectDesc;
}
const EnumDesc& contract_enum(std::type_identity<ActionRoute>) {
  return kRouteDesc;
}
const EnumDesc& contract_enum(std::type_identity<ActionDeliveryMode>) {
  return kDeliveryModeDesc;
}
const EnumDesc& contract_enum(std::type_identity<ActionEvidenceKind>) {
  return kEvidenceKindDesc;
}
const EnumDesc& contract_enum(std::type_identity<ActionEscalationReason>) {
  return kEscalationReasonDesc;
}
const EnumDesc& contract_enum(std::type_identity<ActionEscalationTarget>) {
  return kEscalationTargetDesc;
}
const EnumDesc& contract_enum(std::type_identity<Platform>) {
  return kPlatformDesc;
}
const EnumDesc& contract_enum(std::type_identity<AgentOverlayCaptureStatus>) {
  return kOverlayStatusDesc;
}
const EnumDesc& contract_enum(std::type_identity<EffectiveScope>) {
  return kEffectiveScopeDesc;
}
const EnumDesc& contract_enum(std::type_identity<SessionLifecycleState>) {
  return kLifecycleDesc;
}
const EnumDesc& contract_enum(std::type_identity<SessionTransportOutput>) {
  return kTransportDesc;
}
const EnumDesc& contract_enum(std::type_identity<SessionClientKindOutput>) {
  return kClientKindDesc;
}

const RecordDesc& contract_record(std::type_identity<ActionDelivery>) {
  return kDeliveryDesc;
}
const RecordDesc& contract_record(std::type_identity<ActionEvidence>) {
  return kEvidenceDesc;
}
const RecordDesc& contract_record(std::type_identity<ActionEscalation>) {
  return kEscalationDesc;
}
const RecordDesc& contract_record(std::type_identity<ActionError>) {
  return kErrorDesc;
}
const RecordDesc& contract_record(std::type_identity<ActionResult>) {
  return kResultDesc;
}

Read<ActionResult> read_action_result(Value&& value) {
  return read<ActionResult>(std::move(value));
}
Read<ActionDelivery> read_action_delivery(Value&& value) {
  return read<ActionDelivery>(std::move(value));
}
Read<ActionEvidence> read_action_evidence(Value&& value) {
  return read<ActionEvidence>(std::move(value));
}
Read<ActionEscalation> read_action_escalation(Value&& value) {
  return read<ActionEscalation>(std::move(value));
}
Read<ActionError> read_action_error(Value&& value) {
  return read<ActionError>(std::move(value));
}

Read<ActionResult> action_result_from_value(Value value) {
  return read<ActionResult>(std::move(value));
}
Read<ActionError> action_error_from_value(Value value) {
  return read<ActionError>(std::move(value));
}

std::expected<void, std::string> validate_action_result(const ActionResult& result) {
  auto fail = [](const char* message) { return std::unexpected(std::string(message)); };
  constexpr const char* kErrorNotRefused = "error is only reported with a refused effect";
  switch (result.effect) {
    case ActionEffect::confirmed:
      if (!result.evidence || result.evidence->empty()) {
        return fail("confirmed effect requires evidence");
      }
      break;
    case ActionEffect::partial:
      if (!result.delivery || !result.delivery->delivered_count) {
        return fail("partial effect requires delivered_count");
      }
      break;
    case ActionEffect::unverifiable:
    case ActionEffect::suspected_noop:
      break;
    case ActionEffect::refused:
      if (result.delivery) {
        return fail("refused effect cannot include delivery");
      }
      if (result.evidence) {
        return fail("refused effect cannot include evidence");
      }
      return {};
  }
  if (result.error) {
    return fail(kErrorNotRefused);
  }
  return {};
}

}  // namespace ovro_driver_contract::outputs
