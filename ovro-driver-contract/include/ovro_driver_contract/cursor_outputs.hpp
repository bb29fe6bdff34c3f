#pragma once

// Results of the agent-cursor tools.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"

namespace ovro_driver_contract::outputs {

struct CursorPointOutput {
  double x = 0;
  double y = 0;
  friend bool operator==(const CursorPointOutput&, const CursorPointOutput&) = default;
};

struct CursorThemeOutput {
  std::string id;
  std::string version;
  std::string profile;
  cursor::CursorReducedMotion reduced_motion = cursor::CursorReducedMotion::auto_;
  std::optional<std::string> fallback;
  friend bool operator==(const CursorThemeOutput&, const CursorThemeOutput&) = default;
};

struct CursorVisualOutput {
  cursor::CursorAction requested_action = cursor::CursorAction::idle;
  cursor::CursorAction resolved_action = cursor::CursorAction::idle;
  std::vector<std::string> modifiers;
  std::string phase;
  std::uint64_t frame = 0;
  std::uint64_t preempted_count = 0;
  friend bool operator==(const CursorVisualOutput&, const CursorVisualOutput&) = default;
};

// The motion in effect: the nine parameters first; style, timing and effects are absent from daemons
// that predate motion styles.
struct CursorMotionOutput {
  double start_handle = 0;
  double end_handle = 0;
  double arc_size = 0;
  double arc_flow = 0;
  double spring = 0;
  double glide_duration_ms = 0;
  double dwell_after_click_ms = 0;
  double idle_hide_ms = 0;
  double turn_radius = 0;
  std::optional<cursor::CursorMotionStyle> style;
  std::optional<cursor::CursorMotionTiming> timing;
  std::optional<cursor::CursorMotionEffectsOutput> effects;
  friend bool operator==(const CursorMotionOutput&, const CursorMotionOutput&) = default;
};

struct GetAgentCursorStateOutput {
  std::string session;
  bool enabled = false;
  std::optional<CursorPointOutput> position;
  CursorThemeOutput theme;
  CursorVisualOutput visual_state;
  CursorMotionOutput motion;
  friend bool operator==(const GetAgentCursorStateOutput&, const GetAgentCursorStateOutput&) = default;
};

struct SetAgentCursorEnabledOutput {
  std::string session;
  bool enabled = false;
  friend bool operator==(const SetAgentCursorEnabledOutput&, const SetAgentCursorEnabledOutput&) = default;
};

struct SetAgentCursorMotionOutput {
  std::string session;
  CursorMotionOutput motion;
  friend bool operator==(const SetAgentCursorMotionOutput&, const SetAgentCursorMotionOutput&) = default;
};

struct SetAgentCursorThemeOutput {
  std::string session;
  CursorThemeOutput theme;
  friend bool operator==(const SetAgentCursorThemeOutput&, const SetAgentCursorThemeOutput&) = default;
};

const RecordDesc& contract_record(std::type_identity<CursorPointOutput>);
const RecordDesc& contract_record(std::type_identity<CursorThemeOutput>);
const RecordDesc& contract_record(std::type_identity<CursorVisualOutput>);
const RecordDesc& contract_record(std::type_identity<CursorMotionOutput>);
const RecordDesc& contract_record(std::type_identity<GetAgentCursorStateOutput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorEnabledOutput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorMotionOutput>);
const RecordDesc& contract_record(std::type_identity<SetAgentCursorThemeOutput>);

}  // namespace ovro_driver_contract::outputs
