#pragma once

// The concrete action history and trajectory recorder behind the tool-call pipeline's narrow
// interfaces. A host that builds a driver runtime installs these in its `history` and `recorder` slots.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_core/call_recording.hpp"
#include "ovro_driver_core/history_recorder.hpp"
#include "ovro_driver_core/recording_recorder.hpp"
#include "ovro_driver_core/recording_turns.hpp"

namespace ovro_driver_core {

// Hands out a token for each started action and keeps its pending record until the call completes. A
// token that never completes (a call that failed between start and end) is dropped with the adapter.
class HistoryCallAdapter final : public CallHistory {
 public:
  explicit HistoryCallAdapter(std::shared_ptr<HistoryRecorder> recorder) : recorder_(std::move(recorder)) {}

  std::optional<std::uint64_t> record_action_started(std::string_view tool,
                                                     const support::json::Value& arguments,
                                                     std::optional<std::string_view> session_label) override;
  void record_action_completed(std::uint64_t token, const ActionRecord* record, bool failed) override;
  void record_session_lifecycle(std::string_view session_label, bool started) override;

  const std::shared_ptr<HistoryRecorder>& recorder() const { return recorder_; }
  // Actions started and not completed yet.
  std::size_t pending() const;

 private:
  std::shared_ptr<HistoryRecorder> recorder_;
  mutable std::mutex mutex_;
  std::uint64_t next_token_ = 1;
  std::map<std::uint64_t, PendingHistoryAction> pending_;
};

// The recorder's pending turn as the pipeline carries it; a click tool finds its source-image slot here.
class PendingRecordingTurn final : public RecordingTurn {
 public:
  explicit PendingRecordingTurn(PendingTurn turn) : turn_(std::move(turn)) {}
  const std::shared_ptr<ClickSourceSlot>& click_source() const { return turn_.click_source; }

 private:
  friend class TrajectoryTurnAdapter;
  PendingTurn turn_;
  bool written_ = false;
};

class TrajectoryTurnAdapter final : public TurnRecorder {
 public:
  explicit TrajectoryTurnAdapter(std::shared_ptr<TrajectoryRecorder> recorder)
      : recorder_(std::move(recorder)) {}

  // Neither throws: what fails while recording is the recording's last error, never the call's.
  std::shared_ptr<RecordingTurn> begin_turn(const TurnOpening& opening) noexcept override;
  // A turn is written once; a turn of another recorder's making is ignored.
  void record_turn(std::shared_ptr<RecordingTurn> turn, const std::optional<std::string>& first_text,
                   const ActionRecord* record, bool is_error) noexcept override;
  std::optional<std::string> active_output_directory() const override;
  void note_hook_failure(std::string text) override;

  const std::shared_ptr<TrajectoryRecorder>& recorder() const { return recorder_; }

 private:
  std::shared_ptr<RecordingTurn> open_turn(const TurnOpening& opening);
  std::shared_ptr<TrajectoryRecorder> recorder_;
};

}  // namespace ovro_driver_core
