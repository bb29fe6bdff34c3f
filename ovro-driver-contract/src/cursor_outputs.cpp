#include "ovro_driver_contract/cursor_outputs.hpp"

#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::outputs {
namespace {

namespace h = helpers::outputs;

// {"anyOf": [the point's body, {"type": "null"}]}, the point taken through the generator.
Value nullable_cursor_point_schema(ContractSchemaGenerator& generator) {
  return Value{{"anyOf", Value::array({schema_for_use<CursorPointOutput>(generator), Value{{"type", "null"}}})}};
}
constexpr SchemaHelper kNullablePoint{"outputs", "nullable_cursor_point_schema", "", &nullable_cursor_point_schema};

constexpr FieldDesc kPointFields[] = {
    field<&CursorPointOutput::x>("x", Presence::required),
    field<&CursorPointOutput::y>("y", Presence::required),
};
constexpr FieldDesc kThemeFields[] = {
    field<&CursorThemeOutput::id>("id", Presence::required),
    field<&CursorThemeOutput::version>("version", Presence::required),
    field<&CursorThemeOutput::profile>("profile", Presence::required),
    field<&CursorThemeOutput::reduced_motion>("reduced_motion", Presence::required),
    field<&CursorThemeOutput::fallback>("fallback", Presence::optional,
                                        {.helper = &h::nullable_string_schema, .schema_required = true}),
};
constexpr FieldDesc kVisualFields[] = {
    field<&CursorVisualOutput::requested_action>("requested_action", Presence::required),
    field<&CursorVisualOutput::resolved_action>("resolved_action", Presence::required),
    field<&CursorVisualOutput::modifiers>("modifiers", Presence::required),
    field<&CursorVisualOutput::phase>("phase", Presence::required),
    field<&CursorVisualOutput::frame>("frame", Presence::required),
    field<&CursorVisualOutput::preempted_count>("preempted_count", Presence::required),
};
// A short array form may stop after the nine parameters: the last three then read as none.
constexpr FieldDesc kMotionFields[] = {
    field<&CursorMotionOutput::start_handle>("start_handle", Presence::required),
    field<&CursorMotionOutput::end_handle>("end_handle", Presence::required),
    field<&CursorMotionOutput::arc_size>("arc_size", Presence::required),
    field<&CursorMotionOutput::arc_flow>("arc_flow", Presence::required),
    field<&CursorMotionOutput::spring>("spring", Presence::required),
    field<&CursorMotionOutput::glide_duration_ms>("glide_duration_ms", Presence::required),
    field<&CursorMotionOutput::dwell_after_click_ms>("dwell_after_click_ms", Presence::required),
    field<&CursorMotionOutput::idle_hide_ms>("idle_hide_ms", Presence::required),
    field<&CursorMotionOutput::turn_radius>("turn_radius", Presence::required),
    field<&CursorMotionOutput::style>(
        "style", Presence::defaulted,
        {.description = "Trajectory style. Absent from daemons that predate motion styles.",
         .helper = &h::cursor_motion_style_output_schema}),
    field<&CursorMotionOutput::timing>(
        "timing", Presence::defaulted,
        {.description = "Move duration model. Absent from daemons that predate motion styles.",
         .helper = &h::cursor_motion_timing_output_schema}),
    field<&CursorMotionOutput::effects>(
        "effects", Presence::defaulted,
        {.description = "Effects in use after the style defaults. Absent from daemons that\n"
                        "predate motion styles."}),
};
constexpr FieldDesc kStateFields[] = {
    field<&GetAgentCursorStateOutput::session>("session", Presence::required),
    field<&GetAgentCursorStateOutput::enabled>("enabled", Presence::required),
    field<&GetAgentCursorStateOutput::position>("position", Presence::optional,
                                                {.helper = &kNullablePoint, .schema_required = true}),
    field<&GetAgentCursorStateOutput::theme>("theme", Presence::required),
    field<&GetAgentCursorStateOutput::visual_state>("visual_state", Presence::required),
    field<&GetAgentCursorStateOutput::motion>("motion", Presence::required),
};
constexpr FieldDesc kEnabledFields[] = {
    field<&SetAgentCursorEnabledOutput::session>("session", Presence::required),
    field<&SetAgentCursorEnabledOutput::enabled>("enabled", Presence::required),
};
constexpr FieldDesc kSetMotionFields[] = {
    field<&SetAgentCursorMotionOutput::session>("session", Presence::required),
    field<&SetAgentCursorMotionOutput::motion>("motion", Presence::required),
};
constexpr FieldDesc kSetThemeFields[] = {
    field<&SetAgentCursorThemeOutput::session>("session", Presence::required),
    field<&SetAgentCursorThemeOutput::theme>("theme", Presence::required),
};

constexpr RecordDesc lenient(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "outputs", .fields = fields};
}
constexpr RecordDesc kPointDesc = lenient("CursorPointOutput", kPointFields);
constexpr RecordDesc kThemeDesc = lenient("CursorThemeOutput", kThemeFields);
constexpr RecordDesc kVisualDesc = lenient("CursorVisualOutput", kVisualFields);
constexpr RecordDesc kMotionDesc = lenient("CursorMotionOutput", kMotionFields);
constexpr RecordDesc kStateDesc = lenient("GetAgentCursorStateOutput", kStateFields);
constexpr RecordDesc kEnabledDesc = lenient("SetAgentCursorEnabledOutput", kEnabledFields);
constexpr RecordDesc kSetMotionDesc = lenient("SetAgentCursorMotionOutput", kSetMotionFields);
constexpr RecordDesc kSetThemeDesc = lenient("SetAgentCursorThemeOutput", kSetThemeFields);

}  // namespace

const RecordDesc& contract_record(std::type_identity<CursorPointOutput>) {
  return kPointDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorThemeOutput>) {
  return kThemeDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorVisualOutput>) {
  return kVisualDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorMotionOutput>) {
  return kMotionDesc;
}
const RecordDesc& contract_record(std::type_identity<GetAgentCursorStateOutput>) {
  return kStateDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorEnabledOutput>) {
  return kEnabledDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorMotionOutput>) {
  return kSetMotionDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorThemeOutput>) {
  return kSetThemeDesc;
}

}  // namespace ovro_driver_contract::outputs
