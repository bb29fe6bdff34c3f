#include "ovro_driver_contract/verification.hpp"

#include "enum_table.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::verification {
namespace {

namespace h = helpers::verification;

constexpr std::array<std::string_view, 3> kStatus = {"satisfied", "unsatisfied", "unknown"};
constexpr std::array<std::string_view, 7> kUnknownReason = {
    "invalid_predicate", "unsupported_predicate",   "untrusted_source",  "multi_match",
    "target_missing",    "observation_unavailable", "stability_unproven"};

constexpr EnumDesc kStatusDesc = detail::plain_enum("VerificationStatus", "verification", kStatus);
constexpr EnumDesc kUnknownReasonDesc = detail::plain_enum("UnknownReason", "verification", kUnknownReason);

// The two fragments only PredicateOutcome uses; they have no name of their own in the module.
constexpr SchemaHelper kNullableReason{
    "verification", "unknown_reason_field",
    R"({"anyOf":[{"type":"string","enum":["invalid_predicate","unsupported_predicate","untrusted_source",)"
    R"("multi_match","target_missing","observation_unavailable","stability_unproven"]},{"type":"null"}]})"};
constexpr SchemaHelper kNullableString{"verification", "observed_json_field",
                                       R"({"anyOf":[{"type":"string"},{"type":"null"}]})"};

Value expect_schema(ContractSchemaGenerator& generator) {
  Value schema = schema_for_use<std::vector<StatePredicate>>(generator);
  schema["minItems"] = 1;
  schema["maxItems"] = 8;
  return schema;
}
constexpr SchemaHelper kExpect{"verification", "expect_field", "", &expect_schema};

constexpr FieldDesc kSelectorFields[] = {
    field<&ElementSelector::role>("role", Presence::optional, {.helper = &h::nonempty_string_schema}),
    field<&ElementSelector::label_contains>("label_contains", Presence::optional,
                                            {.helper = &h::nonempty_string_schema}),
};
constexpr FieldDesc kElementFields[] = {
    field<&ElementPredicate::selector>("selector", Presence::required),
    field<&ElementPredicate::exists>(
        "exists", Presence::optional,
        {.description = "Assert that at least one trusted element matches the selector.\n\n"
                        "Element walks are not yet exhaustive on every platform, so absence\n"
                        "cannot be proven. `false` is rejected instead of returning an\n"
                        "indefinitely-unknown predicate.",
         .helper = &h::boolean_schema}),
    field<&ElementPredicate::value_equals>("value_equals", Presence::optional),
    field<&ElementPredicate::enabled>("enabled", Presence::optional),
    field<&ElementPredicate::selected>("selected", Presence::optional),
};
constexpr FieldDesc kBoundsFields[] = {
    field<&BoundsExpectation::x>("x", Presence::required, {.helper = &h::number_schema}),
    field<&BoundsExpectation::y>("y", Presence::required, {.helper = &h::number_schema}),
    field<&BoundsExpectation::width>("width", Presence::required, {.helper = &h::number_schema}),
    field<&BoundsExpectation::height>("height", Presence::required, {.helper = &h::number_schema}),
    field<&BoundsExpectation::tolerance_px>("tolerance_px", Presence::optional,
                                            {.helper = &h::tolerance_schema}),
};
constexpr FieldDesc kWindowFields[] = {
    field<&WindowPredicate::exists>("exists", Presence::optional),
    field<&WindowPredicate::bounds>("bounds", Presence::optional),
};
constexpr FieldDesc kPredicateFields[] = {
    field<&StatePredicate::window>("window", Presence::optional),
    field<&StatePredicate::element>("element", Presence::optional),
};
constexpr FieldDesc kInputFields[] = {
    field<&VerifyStateInput::pid>(
        "pid", Presence::required,
        {.description = "Exact process whose window may be observed.", .helper = &h::positive_integer_schema}),
    field<&VerifyStateInput::window_id>(
        "window_id", Presence::required,
        {.description = "Exact native window identifier.", .helper = &h::integer_schema}),
    field<&VerifyStateInput::expect>(
        "expect", Presence::required,
        {.description = "One to eight predicates, combined with logical AND.", .helper = &kExpect}),
    field<&VerifyStateInput::session>(
        "session", Presence::optional,
        {.description =
             "For multi-call work, prefer a short public session label and repeat it on every call that\n"
             "accepts it. Omit it to use the authenticated transport's implicit lifecycle session. This\n"
             "field never selects capture modality or authorization.",
         .helper = &h::string_schema}),
    field<&VerifyStateInput::timeout_ms>(
        "timeout_ms", Presence::defaulted,
        {.description = "Bounded wait. Zero performs one sample.", .helper = &h::timeout_schema}),
    field<&VerifyStateInput::stable_samples>(
        "stable_samples", Presence::defaulted,
        {.description = "Consecutive satisfied samples required before returning success.",
         .helper = &h::stable_samples_schema}),
    field<&VerifyStateInput::include_screenshot>(
        "include_screenshot", Presence::optional,
        {.description = "Return the final window screenshot as image content for a multimodal\n"
                        "caller. The driver does not interpret that image."}),
};
constexpr FieldDesc kOutcomeFields[] = {
    field<&PredicateOutcome::index>("index", Presence::required),
    field<&PredicateOutcome::status>("status", Presence::required),
    field<&PredicateOutcome::unknown_reason>("unknown_reason", Presence::optional,
                                             {.helper = &kNullableReason, .schema_required = true}),
    field<&PredicateOutcome::observed_json>(
        "observed_json", Presence::optional,
        {.description = "Normalized, bounded JSON projection of the matched state.",
         .helper = &kNullableString,
         .schema_required = true}),
};
constexpr FieldDesc kOutputFields[] = {
    field<&VerifyStateOutput::status>("status", Presence::required),
    field<&VerifyStateOutput::stable>("stable", Presence::required),
    field<&VerifyStateOutput::elapsed_ms>("elapsed_ms", Presence::required),
    field<&VerifyStateOutput::samples>("samples", Presence::required),
    field<&VerifyStateOutput::predicates>("predicates", Presence::required),
};

constexpr RecordDesc input_record(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "verification", .unknown = UnknownMembers::reject, .fields = fields};
}
constexpr RecordDesc output_record(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "verification", .unknown = UnknownMembers::ignore, .fields = fields};
}

constexpr RecordDesc kSelectorDesc = input_record("ElementSelector", kSelectorFields);
constexpr RecordDesc kElementDesc = input_record("ElementPredicate", kElementFields);
constexpr RecordDesc kBoundsDesc = input_record("BoundsExpectation", kBoundsFields);
constexpr RecordDesc kWindowDesc = input_record("WindowPredicate", kWindowFields);
constexpr RecordDesc kPredicateDesc = input_record("StatePredicate", kPredicateFields);
constexpr RecordDesc kInputDesc = input_record("VerifyStateInput", kInputFields);
constexpr RecordDesc kOutcomeDesc = output_record("PredicateOutcome", kOutcomeFields);
constexpr RecordDesc kOutputDesc = output_record("VerifyStateOutput", kOutputFields);

}  // namespace

const EnumDesc& contract_enum(std::type_identity<VerificationStatus>) {
  return kStatusDesc;
}
const EnumDesc& contract_enum(std::type_identity<UnknownReason>) {
  return kUnknownReasonDesc;
}
const RecordDesc& contract_record(std::type_identity<ElementSelector>) {
  return kSelectorDesc;
}
const RecordDesc& contract_record(std::type_identity<ElementPredicate>) {
  return kElementDesc;
}
const RecordDesc& contract_record(std::type_identity<BoundsExpectation>) {
  return kBoundsDesc;
}
const RecordDesc& contract_record(std::type_identity<WindowPredicate>) {
  return kWindowDesc;
}
const RecordDesc& contract_record(std::type_identity<StatePredicate>) {
  return kPredicateDesc;
}
const RecordDesc& contract_record(std::type_identity<VerifyStateInput>) {
  return kInputDesc;
}
const RecordDesc& contract_record(std::type_identity<PredicateOutcome>) {
  return kOutcomeDesc;
}
const RecordDesc& contract_record(std::type_identity<VerifyStateOutput>) {
  return kOutputDesc;
}

Read<VerifyStateOutput> read_verify_state_output(Value&& value) {
  return read<VerifyStateOutput>(std::move(value));
}
Read<PredicateOutcome> read_predicate_outcome(Value&& value) {
  return read<PredicateOutcome>(std::move(value));
}
Read<VerifyStateOutput> verify_state_output_from_value(Value value) {
  return read<VerifyStateOutput>(std::move(value));
}
Read<PredicateOutcome> predicate_outcome_from_value(Value value) {
  return read<PredicateOutcome>(std::move(value));
}
Read<VerificationStatus> deserialize_verification_status(Value&& value) {
  return read<VerificationStatus>(std::move(value));
}
Read<UnknownReason> deserialize_unknown_reason(Value&& value) {
  return read<UnknownReason>(std::move(value));
}

}  // namespace ovro_driver_contract::verification
