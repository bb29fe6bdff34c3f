#pragma once

// What the tool-call pipeline needs of the action history and the trajectory recorder, kept narrow:
// those are built elsewhere and the pipeline sees them only through these interfaces.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_core {

struct ActionRecord;

class CallHistory {
 public:
  virtual ~CallHistory() = default;
  // A start token, or none while history is disabled or paused. The label is the namespaced session.
  virtual std::optional<std::uint64_t> record_action_started(
      std::string_view tool, const support::json::Value& arguments,
      std::optional<std::string_view> session_label) = 0;
  virtual void record_action_completed(std::uint64_t token, const ActionRecord* record, bool failed) = 0;
  virtual void record_session_lifecycle(std::string_view session_label, bool started) = 0;
};

// One recording turn between its beginning and its writing; the recorder's own type.
class RecordingTurn {
 public:
  virtual ~RecordingTurn() = default;
};

struct TurnOpening {
  std::string_view tool;
  const support::json::Value* arguments = nullptr;  // the call's redacted copy
  std::uint64_t call_started_at_ms = 0;
  std::optional<std::string> session_key;
  std::optional<std::string> transport_session_id;
  // False where the call's application state must not be captured (an existing browser profile).
  bool state_capture_allowed = true;
  // For click tools, the refusal the capture-binding check predicts.
  std::optional<std::string> predicted_refusal;
};

class TurnRecorder {
 public:
  virtual ~TurnRecorder() = default;
  // Runs before the tool is dispatched and takes the "before" observation; none when nothing records.
  virtual std::shared_ptr<RecordingTurn> begin_turn(const TurnOpening& opening) = 0;
  // Runs after the tool answered: takes the "after" observation and writes the turn.
  virtual void record_turn(std::shared_ptr<RecordingTurn> turn, const std::optional<std::string>& first_text,
                           const ActionRecord* record, bool is_error) = 0;
  // The active recording's output directory, or none when nothing is being recorded.
  virtual std::optional<std::string> active_output_directory() const = 0;
  // A host hook of the call's recording threw; the call went on without its answer.
  virtual void note_hook_failure(std::string text) { (void)text; }
};

}  // namespace ovro_driver_core
