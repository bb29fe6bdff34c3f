#pragma once

// Inputs of the agent-cursor tools, and the motion settings a session start carries.

#include <optional>
#include <string>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"

namespace ovro_driver_contract::inputs {

// Motion settings without a session. Every field is optional: an unset one keeps the saved default.
struct CursorMotionSelection {
  std::optional<cursor::CursorMotionStyle> style;
  std::optional<cursor::CursorMotionTiming> timing;
  std::optional<cursor::CursorMotionEffects> effects;
  std::optional<double> start_handle;
  std::optional<double> end_handle;
  std::optional<double> arc_size;
  std::optional<double> arc_flow;
  std::optional<double> spring;
  std::optional<double> glide_duration_ms;
  std::optional<double> dwell_after_click_ms;
  std::optional<double> idle_hide_ms;
  std::optional<double> turn_radius;
  friend bool operator==(const CursorMotionSelection&, const CursorMotionSelection&) = default;
};

struct GetAgentCursorStateInput {
  std::string session;
};

struct SetAgentCursorEnabledInput {
  std::string session;
  bool enabled = false;
};

struct SetAgentCursorThemeInput {
  std::string session;
  std::string theme_id;
  cursor::CursorReducedMotion reduced_motion = cursor::CursorReducedMotion::auto_;
};

// The session, then the same twelve motion fields, held here rather than as a nested record since on
// the wire they stand beside the session; unset fields keep their current value.
struct SetAgentCursorMotionInput {
  std::string session;
  std::optional<cursor::CursorMotionStyle> style;
  std::optional<cursor::CursorMotionTiming> timing;
  std::optional<cursor::CursorMotionEffects> effects;
  std::optional<double> start_handle;
  std::optional<double> end_handle;
  std::optional<double> arc_size;
  std::optional<double> arc_flow;
  std::optional<double> spring;
  std::optional<double> glide_duration_ms;
  std::optional<double> dwell_after_click_ms;
  std::optional<double> idle_hide_ms;
  std::optional<double> turn_radius;
};

const RecordDesc& contract_record(std::type_identity<CursorMotionSelection>);
const RecordDesc& contract_record(std::type_identity<GetAgentCursorStateInput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorEnabledInput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorThemeInput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorMotionInput>);

Read<CursorMotionSelection> read_cursor_motion_selection(Value&& value);

}  // namespace ovro_driver_contract::inputs
