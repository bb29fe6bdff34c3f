#include "ovro_driver_core/call_recording_adapters.hpp"

#include "current_exception.hpp"

namespace ovro_driver_core {

std::optional<std::uint64_t> HistoryCallAdapter::record_action_started(
    std::string_view tool, const support::json::Value& arguments,
    std::optional<std::string_view> session_label) {
  auto pending = recorder_->record_action_started(tool, arguments, session_label);
  if (!pending) {
    return std::nullopt;
  }
  std::scoped_lock lock(mutex_);
  const std::uint64_t token = next_token_++;
  pending_.emplace(token, std::move(*pending));
  return token;
}

void HistoryCallAdapter::record_action_completed(std::uint64_t token, const ActionRecord* record,
                                                 bool failed) {
  std::optional<PendingHistoryAction> pending;
  {
    std::scoped_lock lock(mutex_);
    auto it = pending_.find(token);
    if (it == pending_.end()) {
      return;
    }
    pending = std::move(it->second);
    pending_.erase(it);
  }
  recorder_->record_action_completed(
      std::move(*pending), record != nullptr ? std::optional<ActionRecord>(*record) : std::nullopt, failed);
}

void HistoryCallAdapter::record_session_lifecycle(std::string_view session_label, bool started) {
  recorder_->record_session_lifecycle(session_label, started);
}

std::size_t HistoryCallAdapter::pending() const {
  std::scoped_lock lock(mutex_);
  return pending_.size();
}

namespace {

// What the recording could not do is its own last error.
void note_failure(TrajectoryRecorder& recorder, std::string_view step) noexcept {
  try {
    std::string text = std::string(step) + " failed: " + detail::describe_current_exception();
    recorder.lock()->last_error = std::move(text);
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<RecordingTurn> TrajectoryTurnAdapter::begin_turn(const TurnOpening& opening) noexcept {
  try {
    return open_turn(opening);
  } catch (...) {
    note_failure(*recorder_, "beginning a recording turn");
    return nullptr;
  }
}

std::shared_ptr<RecordingTurn> TrajectoryTurnAdapter::open_turn(const TurnOpening& opening) {
  TurnRequest request{
      .tool = std::string(opening.tool),
      .arguments = opening.arguments != nullptr ? *opening.arguments : support::json::Value::object(),
      .call_started_at_ms = opening.call_started_at_ms,
      .session_key = opening.session_key,
      .transport_session_id = opening.transport_session_id,
      .state_capture_allowed = opening.state_capture_allowed,
      .predicted_refusal = opening.predicted_refusal};
  auto turn = ovro_driver_core::begin_turn(*recorder_, std::move(request));
  if (!turn) {
    return nullptr;
  }
  return std::make_shared<PendingRecordingTurn>(std::move(*turn));
}

void TrajectoryTurnAdapter::record_turn(std::shared_ptr<RecordingTurn> turn,
                                        const std::optional<std::string>& first_text,
                                        const ActionRecord* record, bool is_error) noexcept {
  auto* pending = dynamic_cast<PendingRecordingTurn*>(turn.get());
  if (pending == nullptr || std::exchange(pending->written_, true)) {
    return;
  }
  try {
    ovro_driver_core::record_turn(*recorder_, std::move(pending->turn_), first_text.value_or(std::string()),
                                  record != nullptr ? std::optional<ActionRecord>(*record) : std::nullopt,
                                  is_error);
  } catch (...) {
    note_failure(*recorder_, "writing a recording turn");
  }
}

void TrajectoryTurnAdapter::note_hook_failure(std::string text) {
  recorder_->lock()->last_error = std::move(text);
}

std::optional<std::string> TrajectoryTurnAdapter::active_output_directory() const {
  auto snapshot = recording_state_snapshot(*recorder_);
  if (!snapshot.active || !snapshot.output_dir) {
    return std::nullopt;
  }
  return snapshot.output_dir->string();
}

}  // namespace ovro_driver_core
