#include "ovro_driver_contract/cursor_inputs.hpp"

#include <array>

#include "ovro_driver_contract/schema_helpers.hpp"

namespace ovro_driver_contract::inputs {
namespace {

namespace h = helpers::inputs;

constexpr std::string_view kOwnerSession = "Public label of the session that owns the cursor.";

// The twelve motion fields, shared by the motion input and the selection a session start carries.
template <class C>
constexpr std::array<FieldDesc, 12> motion_fields() {
  return {
      field<&C::style>(
          "style", Presence::defaulted,
          {.description =
               "Trajectory style. `signature_arc` (default) is one arc with a small follow-through;\n"
               "`spring_settle` lands with one soft bounce; `magnetic` is pulled into the target;\n"
               "`comet_swoop` is a wide arc with a short trail; `adaptive` picks a careful approach for\n"
               "small targets and a swoop for long moves; `classic` is the previous Dubins glide. When\n"
               "the theme's reduced motion is on, every move is a short straight glide with no effects.",
           .helper = &h::cursor_motion_style_schema}),
      field<&C::timing>(
          "timing", Presence::defaulted,
          {.description =
               "`native` uses the style's own timing; `fitts` scales the move time with distance and\n"
               "target size; `fixed` uses glide_duration_ms (1430 ms when 0).",
           .helper = &h::cursor_motion_timing_schema}),
      field<&C::effects>(
          "effects", Presence::defaulted,
          {.description = "Turn single effects on or off. An omitted effect keeps its current setting; null\n"
                          "restores the style's default."}),
      field<&C::start_handle>(
          "start_handle", Presence::defaulted,
          {.description = "Arc control-point offset from the start, as a fraction of the distance, for\n"
                          "`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."}),
      field<&C::end_handle>(
          "end_handle", Presence::defaulted,
          {.description = "Arc control-point offset from the end, as a fraction of the distance, for\n"
                          "`signature_arc`, `spring_settle` and `comet_swoop`. Clamped to 0..1 (default 0.3)."}),
      field<&C::arc_size>(
          "arc_size", Presence::defaulted,
          {.description =
               "Scales the arc of `signature_arc`, `spring_settle` and `comet_swoop`: 0.25 (default)\n"
               "keeps the style's arc, 0 is a straight line, 0.5 doubles it. Clamped to 0..1."}),
      field<&C::arc_flow>(
          "arc_flow", Presence::defaulted,
          {.description = "Added to the arc asymmetry of `signature_arc`, `spring_settle` and `comet_swoop`:\n"
                          "positive moves the apex toward the destination. Clamped to -1..1 (default 0)."}),
      field<&C::spring>(
          "spring", Presence::defaulted,
          {.description = "Arrival spring damping for `classic`: 1 is critically damped, 0.3 is bouncy. Clamped\n"
                          "to 0.3..1 (default 0.72)."}),
      field<&C::glide_duration_ms>(
          "glide_duration_ms", Presence::defaulted,
          {.description = "Move duration in milliseconds for `fixed` timing (1430 ms when 0, the default). A\n"
                          "nonzero value with `native` timing also fixes the duration. Clamped to 0..5000."}),
      field<&C::dwell_after_click_ms>(
          "dwell_after_click_ms", Presence::defaulted,
          {.description = "Pause after a click animation, in milliseconds. Clamped to 0..5000 (default 80)."}),
      field<&C::idle_hide_ms>(
          "idle_hide_ms", Presence::defaulted,
          {.description = "Hide the cursor after this many idle milliseconds; 0 never hides it. Clamped to\n"
                          "0..60000 (default 15000)."}),
      field<&C::turn_radius>(
          "turn_radius", Presence::defaulted,
          {.description = "Minimum turning radius of the `classic` glide path, in points; smaller turns tighter.\n"
                          "Clamped to 1..1000 (default 80)."}),
  };
}

constexpr auto kSelectionFields = motion_fields<CursorMotionSelection>();
constexpr RecordDesc kSelectionDesc{
    .name = "CursorMotionSelection",
    .module = "inputs",
    .description =
        "Cursor motion for a session, with the fields of `set_agent_cursor_motion` minus `session`.\n"
        "Omitted or null fields keep the saved default (`cursor.motion.*` in the driver config), then\n"
        "the built-in `signature_arc`.",
    .unknown = UnknownMembers::reject,
    .fields = kSelectionFields};

constexpr FieldDesc kGetStateFields[] = {
    field<&GetAgentCursorStateInput::session>(
        "session", Presence::required, {.description = "Public label of the session whose cursor to inspect."}),
};
constexpr FieldDesc kEnabledFields[] = {
    field<&SetAgentCursorEnabledInput::session>("session", Presence::required, {.description = kOwnerSession}),
    field<&SetAgentCursorEnabledInput::enabled>(
        "enabled", Presence::required,
        {.description = "`true` shows the session's agent cursor overlay; `false` hides it."}),
};
constexpr FieldDesc kThemeFields[] = {
    field<&SetAgentCursorThemeInput::session>("session", Presence::required, {.description = kOwnerSession}),
    field<&SetAgentCursorThemeInput::theme_id>(
        "theme_id", Presence::required,
        {.description = "Id of an installed cursor theme (see `ovro-driver cursor-theme list`).",
         .helper = &h::cursor_theme_id_schema}),
    field<&SetAgentCursorThemeInput::reduced_motion>(
        "reduced_motion", Presence::defaulted,
        {.description =
             "Theme animation policy: `on` uses the theme's reduced-motion frames, `off` always\n"
             "animates, `auto` (default) leaves the choice to the host.",
         .publish_default = true}),
};
constexpr auto kMotionInputFields = [] {
  std::array<FieldDesc, 13> fields{};
  fields[0] = field<&SetAgentCursorMotionInput::session>(
      "session", Presence::required,
      {.description = "Public label of the session that owns the cursor. Omitted or null motion fields keep\n"
                      "their current value."});
  const auto motion = motion_fields<SetAgentCursorMotionInput>();
  for (std::size_t i = 0; i < motion.size(); ++i) {
    fields[i + 1] = motion[i];
  }
  return fields;
}();

constexpr RecordDesc closed(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{.name = name, .module = "inputs", .unknown = UnknownMembers::reject, .fields = fields};
}
constexpr RecordDesc kGetStateDesc = closed("GetAgentCursorStateInput", kGetStateFields);
constexpr RecordDesc kEnabledDesc = closed("SetAgentCursorEnabledInput", kEnabledFields);
constexpr RecordDesc kThemeDesc = closed("SetAgentCursorThemeInput", kThemeFields);
constexpr RecordDesc kMotionInputDesc = closed("SetAgentCursorMotionInput", kMotionInputFields);

}  // namespace

const RecordDesc& contract_record(std::type_identity<CursorMotionSelection>) {
  return kSelectionDesc;
}
const RecordDesc& contract_record(std::type_identity<GetAgentCursorStateInput>) {
  return kGetStateDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorEnabledInput>) {
  return kEnabledDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorThemeInput>) {
  return kThemeDesc;
}
const RecordDesc& contract_record(std::type_identity<SetAgentCursorMotionInput>) {
  return kMotionInputDesc;
}

Read<CursorMotionSelection> read_cursor_motion_selection(Value&& value) {
  return read<CursorMotionSelection>(std::move(value));
}

}  // namespace ovro_driver_contract::inputs
