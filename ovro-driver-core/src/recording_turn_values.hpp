#pragma once

// The two JSON files of a turn, "action.json" and "evidence.json", from what the turn learnt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/recording_turns.hpp"

namespace ovro_driver_core {

struct TurnFacts {
  std::string tool;
  const support::json::Value* arguments = nullptr;
  bool result_error = false;
  bool click = false;
  std::optional<Png> slot_image;
  std::optional<std::string> slot_failure;
  std::optional<ClickPoint> point;
  bool point_valid = false;
  std::optional<support::json::Value> action_truth;
  bool refused_before_target_resolution = false;
  bool refused_before_dispatch = false;
  bool semantic_click = false;
  bool click_marked = false;

  bool slot_gave_something() const { return slot_image.has_value() || slot_failure.has_value(); }
};

// A successful left click on an accessibility element with no point: nothing was clicked at a pixel.
bool is_semantic_click(const TurnFacts& facts);
// Whether the turn's click is one that a marker image describes.
bool marks_click(const TurnFacts& facts);

support::json::Value action_file_value(const TurnFacts& facts, std::string_view result_summary,
                                       std::uint64_t now_ms, std::uint64_t call_started_at_ms,
                                       std::uint64_t recording_started_at_ms);
support::json::Value evidence_file_value(const TurnFacts& facts, const TurnObservation& before,
                                         const TurnObservation& after, bool target_known);

}  // namespace ovro_driver_core
