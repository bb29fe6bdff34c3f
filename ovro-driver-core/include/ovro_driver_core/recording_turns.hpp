#pragma once

// One recorded tool call becomes one numbered turn folder: what was called, how it ended, the target's
// state and window before and after, the click's source image and an evidence file. `begin_turn` runs
// before the tool, `record_turn` after it; both check the recording's generation, so a turn begun under
// one recording is never written into the next.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/recording_files.hpp"
#include "ovro_driver_core/recording_recorder.hpp"
#include "ovro_driver_core/recording_state_capture.hpp"

namespace ovro_driver_core {

using ClickPoint = std::pair<double, double>;

// Where a running click tool leaves the image it clicked on and the point in that image's pixels, or
// why it has none.
class ClickSourceSlot {
 public:
  struct Content {
    std::optional<Png> image;
    ClickPoint point{0.0, 0.0};
    std::optional<std::string> failure_reason;
  };

  ClickSourceSlot(std::uint64_t window_id, std::int64_t pid) : window_id_(window_id), pid_(pid) {}

  void deposit_image(Png image, ClickPoint point);
  void deposit_failure(std::string reason);
  // Takes the content, leaving the slot empty.
  Content take();

  std::uint64_t window_id() const { return window_id_; }
  std::int64_t pid() const { return pid_; }

 private:
  std::mutex mutex_;
  Content content_;
  const std::uint64_t window_id_;
  const std::int64_t pid_;
};

// What the tool-call path hands to `begin_turn`. Session keys are the runtime-namespaced forms, the
// same form the recording's session filter holds.
struct TurnRequest {
  std::string tool;
  support::json::Value arguments;
  std::uint64_t call_started_at_ms = 0;
  std::optional<std::string> session_key;
  std::optional<std::string> transport_session_id;
  bool state_capture_allowed = true;
  std::optional<std::string> predicted_refusal;
};

struct PendingTurn {
  std::optional<std::uint64_t> window_id;
  std::optional<std::int64_t> pid;
  std::optional<ClickPoint> click_point;
  std::optional<std::uint64_t> state_capture_budget_ms;
  TurnObservation before;
  std::filesystem::path turn_dir;
  std::optional<RecordingDir> dir;  // the folder this turn created, held open
  std::string tool;
  support::json::Value arguments;
  std::uint64_t generation = 0;
  std::uint64_t call_started_at_ms = 0;
  std::uint64_t recording_started_at_ms = 0;
  std::optional<std::string> predicted_refusal;
  std::shared_ptr<ClickSourceSlot> click_source;
  bool state_capture_allowed = true;
};

bool is_click_tool(std::string_view tool);

// "turn-" and the number with at least five digits.
std::string turn_folder_name(std::uint32_t number);

std::optional<PendingTurn> begin_turn(TrajectoryRecorder& recorder, TurnRequest request);

void record_turn(TrajectoryRecorder& recorder, PendingTurn turn, std::string_view result_summary,
                 const std::optional<ActionRecord>& action_record, bool result_error);

std::expected<void, std::error_code> write_observation_files(const RecordingDir& dir, std::string_view prefix,
                                                             const TurnObservation& observation);

}  // namespace ovro_driver_core
