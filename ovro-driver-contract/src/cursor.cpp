#include "ovro_driver_contract/cursor.hpp"

#include <array>

#include "enum_table.hpp"

namespace ovro_driver_contract::cursor {
namespace {

constexpr std::array<std::string_view, 12> kAction = {"idle",   "observe",  "click",  "drag",
                                                      "scroll", "text",     "key",    "navigate",
                                                      "app",    "transfer", "record", "system"};
constexpr std::array<std::string_view, 6> kStyle = {"signature_arc", "spring_settle", "magnetic",
                                                    "comet_swoop",   "adaptive",      "classic"};
// Each value's accepted names in byte order, value by value; the unknown-variant text lists them so.
constexpr std::array<std::string_view, 13> kStyleAccepted = {
    "dc-signature-arc", "signature_arc", "dc-spring-settle", "spring_settle", "dc-magnetic",
    "magnetic",         "comet_swoop",   "dc-comet-swoop",   "adaptive",      "adaptive-auto",
    "classic",          "dubins",        "dubins-glide"};
constexpr std::array<std::uint8_t, 13> kStyleAcceptedIndex = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5};
constexpr std::array<std::string_view, 3> kTiming = {"native", "fitts", "fixed"};
constexpr std::array<std::string_view, 3> kReducedMotion = {"auto", "on", "off"};

constexpr EnumDesc kActionDesc = detail::plain_enum("CursorAction", "cursor", kAction);
// Style and timing have no schema of their own: their fields name the motion helpers.
constexpr EnumDesc kStyleDesc{
    "CursorMotionStyle",         "cursor", kStyle, kStyleAccepted, kStyleAcceptedIndex,
    EnumSchemaForm::string_enum, {},       {}};
constexpr EnumDesc kTimingDesc = detail::plain_enum("CursorMotionTiming", "cursor", kTiming);
constexpr EnumDesc kReducedMotionDesc = detail::plain_enum("CursorReducedMotion", "cursor", kReducedMotion);

constexpr FieldDesc kEffectsFields[] = {
    field<&CursorMotionEffects::trail>("trail", Presence::defaulted,
                                       {.description = "Short fading trail behind the cursor."}),
    field<&CursorMotionEffects::glow>("glow", Presence::defaulted,
                                      {.description = "Soft glow around the cursor that grows with speed."}),
    field<&CursorMotionEffects::magnet>("magnet", Presence::defaulted,
                                        {.description = "Target glow when the `magnetic` style locks on."}),
    field<&CursorMotionEffects::ripple>("ripple", Presence::defaulted,
                                        {.description = "Ring that expands from the hotspot on click."}),
    field<&CursorMotionEffects::squish>("squish", Presence::defaulted,
                                        {.description = "Brief scale-down of the cursor on click."}),
};
constexpr RecordDesc kEffectsDesc{
    .name = "CursorMotionEffects",
    .module = "cursor",
    .description =
        "Per-effect overrides for the agent cursor. Unset fields are omitted on the wire, so they\n"
        "keep their current setting.",
    .unknown = UnknownMembers::reject,
    .fields = kEffectsFields};

constexpr FieldDesc kEffectsOutputFields[] = {
    field<&CursorMotionEffectsOutput::trail>("trail", Presence::required),
    field<&CursorMotionEffectsOutput::glow>("glow", Presence::required),
    field<&CursorMotionEffectsOutput::magnet>("magnet", Presence::required),
    field<&CursorMotionEffectsOutput::ripple>("ripple", Presence::required),
    field<&CursorMotionEffectsOutput::squish>("squish", Presence::required),
};
constexpr RecordDesc kEffectsOutputDesc{
    .name = "CursorMotionEffectsOutput",
    .module = "cursor",
    .description = "Effects in use after applying overrides to the style's defaults.",
    .unknown = UnknownMembers::ignore,
    .fields = kEffectsOutputFields};

constexpr FieldDesc kThemeFields[] = {
    field<&CursorThemeSelection::theme_id>("theme_id", Presence::required),
    field<&CursorThemeSelection::reduced_motion>("reduced_motion", Presence::defaulted,
                                                 {.publish_default = true}),
};
constexpr RecordDesc kThemeDesc{.name = "CursorThemeSelection",
                                .module = "cursor",
                                .unknown = UnknownMembers::ignore,
                                .fields = kThemeFields};

struct ActionRow {
  std::string_view tool;
  CursorAction action;
};

constexpr ActionRow kActionTable[] = {
    {"zoom", CursorAction::observe},
    {"screenshot", CursorAction::observe},
    {"get_ax_tree", CursorAction::observe},
    {"get_screen_size", CursorAction::observe},
    {"get_window_state", CursorAction::observe},
    {"get_desktop_state", CursorAction::observe},
    {"get_cursor_position", CursorAction::observe},
    {"get_accessibility_tree", CursorAction::observe},
    {"browser_tabs", CursorAction::observe},
    {"browser_snapshot", CursorAction::observe},
    {"browser_get_tabs", CursorAction::observe},
    {"browser_get_state", CursorAction::observe},
    {"browser_screenshot", CursorAction::observe},
    {"click", CursorAction::click},
    {"right_click", CursorAction::click},
    {"double_click", CursorAction::click},
    {"browser_click", CursorAction::click},
    {"browser_right_click", CursorAction::click},
    {"browser_double_click", CursorAction::click},
    {"drag", CursorAction::drag},
    {"browser_drag", CursorAction::drag},
    {"scroll", CursorAction::scroll},
    {"browser_scroll", CursorAction::scroll},
    {"type_text", CursorAction::text},
    {"set_value", CursorAction::text},
    {"browser_type", CursorAction::text},
    {"browser_fill", CursorAction::text},
    {"hotkey", CursorAction::key},
    {"press_key", CursorAction::key},
    {"browser_hotkey", CursorAction::key},
    {"browser_press_key", CursorAction::key},
    {"move_cursor", CursorAction::navigate},
    {"browser_reload", CursorAction::navigate},
    {"browser_go_back", CursorAction::navigate},
    {"browser_new_tab", CursorAction::navigate},
    {"browser_navigate", CursorAction::navigate},
    {"browser_close_tab", CursorAction::navigate},
    {"browser_go_forward", CursorAction::navigate},
    {"browser_select_tab", CursorAction::navigate},
    {"kill_app", CursorAction::app},
    {"list_apps", CursorAction::app},
    {"launch_app", CursorAction::app},
    {"invoke_menu", CursorAction::app},
    {"activate_app", CursorAction::app},
    {"list_windows", CursorAction::app},
    {"bring_to_front", CursorAction::app},
    {"set_window_frame", CursorAction::app},
    {"copy_file", CursorAction::transfer},
    {"move_file", CursorAction::transfer},
    {"upload_file", CursorAction::transfer},
    {"download_file", CursorAction::transfer},
    {"stop_recording", CursorAction::record},
    {"start_recording", CursorAction::record},
    {"replay_trajectory", CursorAction::record},
    {"get_recording_state", CursorAction::record},
    {"update", CursorAction::system},
    {"get_config", CursorAction::system},
    {"set_config", CursorAction::system},
    {"end_session", CursorAction::system},
    {"check_update", CursorAction::system},
    {"start_session", CursorAction::system},
    {"health_report", CursorAction::system},
    {"browser_close", CursorAction::system},
    {"install_ffmpeg", CursorAction::system},
    {"browser_prepare", CursorAction::system},
    {"browser_release", CursorAction::system},
    {"escalate_session", CursorAction::system},
    {"browser_activate", CursorAction::system},
    {"get_session_state", CursorAction::system},
    {"check_permissions", CursorAction::system},
    {"install_extension", CursorAction::system},
};
static_assert(std::size(kActionTable) == 71);

const Value* member(const Value& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  const auto& members = arguments.get_ref<const Value::object_t&>();
  auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

CursorCueTarget cue_target(std::string_view name, const Value& arguments) {
  if (name.starts_with("browser_")) {
    return CursorCueTarget::browser;
  }
  if (name == "invoke_menu" || name == "set_window_frame") {
    return CursorCueTarget::none;
  }
  if (const Value* token = member(arguments, "element_token"); token != nullptr && !token->is_null()) {
    return CursorCueTarget::element;
  }
  if (member(arguments, "x") != nullptr || member(arguments, "y") != nullptr) {
    return CursorCueTarget::point;
  }
  return CursorCueTarget::none;
}

CursorCueDelivery cue_delivery(const Value& arguments) {
  const Value* mode = member(arguments, "delivery_mode");
  if (mode == nullptr) {
    mode = member(arguments, "delivery");
  }
  if (mode != nullptr && mode->is_string()) {
    const auto& text = mode->get_ref<const std::string&>();
    if (text == "background" || text == "background_ax" || text == "background_pixel") {
      return CursorCueDelivery::background;
    }
    if (text == "foreground") {
      return CursorCueDelivery::foreground;
    }
  }
  if (const Value* background = member(arguments, "background");
      background != nullptr && background->is_boolean()) {
    return background->get<bool>() ? CursorCueDelivery::background : CursorCueDelivery::foreground;
  }
  return CursorCueDelivery::unspecified;
}

}  // namespace

const EnumDesc& contract_enum(std::type_identity<CursorAction>) {
  return kActionDesc;
}
const EnumDesc& contract_enum(std::type_identity<CursorMotionStyle>) {
  return kStyleDesc;
}
const EnumDesc& contract_enum(std::type_identity<CursorMotionTiming>) {
  return kTimingDesc;
}
const EnumDesc& contract_enum(std::type_identity<CursorReducedMotion>) {
  return kReducedMotionDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorMotionEffects>) {
  return kEffectsDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorMotionEffectsOutput>) {
  return kEffectsOutputDesc;
}
const RecordDesc& contract_record(std::type_identity<CursorThemeSelection>) {
  return kThemeDesc;
}

std::optional<CursorCue> cursor_action_for_tool(std::string_view name, const Value& arguments) {
  for (const auto& row : kActionTable) {
    if (row.tool == name) {
      return CursorCue{row.action, cue_target(name, arguments), cue_delivery(arguments)};
    }
  }
  return std::nullopt;
}

}  // namespace ovro_driver_contract::cursor
