#pragma once

// What the tool-call pipeline needs of the action history and the trajectory recorder, kept narrow:
// those are built elsewhere and the pipeline sees them only through these interfaces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/capture_registry.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

struct ActionRecord;

class ActionHistory {
 public:
  virtual ~ActionHistory() = default;
  // A start token, or none while history is disabled or paused.
  virtual std::optional<std::uint64_t> record_action_started(
      std::string_view tool, const support::json::Value& arguments,
      const std::optional<std::string>& session_id) = 0;
  virtual void record_action_completed(std::uint64_t token, const ActionRecord* record, bool is_error) = 0;
  virtual void record_session_lifecycle(std::string_view session_label, bool started) = 0;
};

// One recording turn between its opening and its writing; the recorder's own type.
class PendingTurn {
 public:
  virtual ~PendingTurn() = default;
};

struct TurnOpening {
  std::string_view tool;
  const support::json::Value* redacted_arguments = nullptr;
  std::uint64_t started_unix_ms = 0;
  std::optional<std::string> session_id;
  std::optional<std::string> transport_session_id;
};

class TrajectoryRecorder {
 public:
  virtual ~TrajectoryRecorder() = default;
  // The turn's capture is taken now, before the action.
  virtual std::shared_ptr<PendingTurn> record_turn_before_action(const TurnOpening& opening) = 0;
  // The turn's capture is taken when it is written, after the action.
  virtual std::shared_ptr<PendingTurn> record_turn_after_action(
      const TurnOpening& opening, std::optional<CaptureBindingCode> capture_binding) = 0;
  virtual void record_turn(std::shared_ptr<PendingTurn> turn, const std::optional<std::string>& first_text,
                           const ActionRecord* record, bool is_error) = 0;
  // The active recording's output directory, or none when nothing is being recorded.
  virtual std::optional<std::string> active_output_directory() const = 0;
};

}  // namespace ovro_driver_core
