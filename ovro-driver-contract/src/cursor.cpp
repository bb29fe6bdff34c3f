#include "ovro_driver_contract/cursor.hpp"

#include <array>

#include "enum_table.hpp"
#include "ovro_driver_contract/tool_table.hpp"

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

const Value* member(const Value& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  const auto& members = arguments.get_ref<const Value::object_t&>();
  auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

CursorCueTarget cue_target(const ToolFacts& row, const Value& arguments) {
  if (row.name.starts_with("browser_")) {
    return CursorCueTarget::browser;
  }
  if (row.cue_without_target) {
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
  const ToolFacts* row = find_tool_facts(name);
  if (row == nullptr || !row->cue) {
    return std::nullopt;
  }
  return CursorCue{*row->cue, cue_target(*row, arguments), cue_delivery(arguments)};
}

}  // namespace ovro_driver_contract::cursor
