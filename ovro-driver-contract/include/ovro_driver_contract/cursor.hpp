#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::cursor {

// The semantic action the agent cursor plays; the index is what the catalog and the cue store.
enum class CursorAction : std::uint8_t {
  idle,
  observe,
  click,
  drag,
  scroll,
  text,
  key,
  navigate,
  app,
  transfer,
  record,
  system
};
// The path shape of cursor motion. Older names are accepted on reading, never written.
enum class CursorMotionStyle : std::uint8_t {
  signature_arc,
  spring_settle,
  magnetic,
  comet_swoop,
  adaptive,
  classic
};
enum class CursorMotionTiming : std::uint8_t { native, fitts, fixed };
enum class CursorReducedMotion : std::uint8_t { auto_, on, off };

// Per-effect overrides: unset effects keep their current setting.
struct CursorMotionEffects {
  std::optional<bool> trail;
  std::optional<bool> glow;
  std::optional<bool> magnet;
  std::optional<bool> ripple;
  std::optional<bool> squish;
  friend bool operator==(const CursorMotionEffects&, const CursorMotionEffects&) = default;
};

// The effects in use after the overrides were applied to the style's defaults.
struct CursorMotionEffectsOutput {
  bool trail = false;
  bool glow = false;
  bool magnet = false;
  bool ripple = false;
  bool squish = false;
  friend bool operator==(const CursorMotionEffectsOutput&, const CursorMotionEffectsOutput&) = default;
};

struct CursorThemeSelection {
  std::string theme_id;
  CursorReducedMotion reduced_motion = CursorReducedMotion::auto_;
  friend bool operator==(const CursorThemeSelection&, const CursorThemeSelection&) = default;
};

const EnumDesc& contract_enum(std::type_identity<CursorAction>);
const EnumDesc& contract_enum(std::type_identity<CursorMotionStyle>);
const EnumDesc& contract_enum(std::type_identity<CursorMotionTiming>);
const EnumDesc& contract_enum(std::type_identity<CursorReducedMotion>);
const RecordDesc& contract_record(std::type_identity<CursorMotionEffects>);
const RecordDesc& contract_record(std::type_identity<CursorMotionEffectsOutput>);
const RecordDesc& contract_record(std::type_identity<CursorThemeSelection>);

// What the action of a tool call aims at.
enum class CursorCueTarget : std::uint8_t { element, point, browser, none, unknown };
// How the call's input reaches the application.
enum class CursorCueDelivery : std::uint8_t { background, foreground, unspecified };

struct CursorCue {
  CursorAction action = CursorAction::idle;
  CursorCueTarget target = CursorCueTarget::none;
  CursorCueDelivery delivery = CursorCueDelivery::unspecified;
  friend bool operator==(const CursorCue&, const CursorCue&) = default;
};

// The cue the agent cursor plays for a tool call: from the tool name through a fixed table, and from a
// few well-known argument keys. None for a name outside the table. Arguments that are not an object
// count as an object without keys.
std::optional<CursorCue> cursor_action_for_tool(std::string_view name, const Value& arguments);

}  // namespace ovro_driver_contract::cursor
