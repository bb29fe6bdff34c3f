#include "ovro_driver_core/history_recorder.hpp"

#include <future>
#include <utility>

#include "json_members.hpp"
#include "ovro_driver_core/history_validation.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

std::optional<std::int64_t> positive_pid(const Value& arguments) {
  auto pid = json_members::signed_of(json_members::member(&arguments, "pid"));
  return pid && *pid > 0 ? pid : std::nullopt;
}

HistoryActionCompletedPayload completed_payload(const std::optional<ActionRecord>& record, bool failed) {
  HistoryActionCompletedPayload payload;
  auto outcome = record ? action_record_history_outcome(*record)
                        : std::expected<ActionHistoryOutcome, ActionRecordError>(
                              std::unexpected(ActionRecordError::ConfirmedRequiresEvidence));
  if (!record || !outcome) {
    payload.effect = failed ? "failed" : "unverifiable";
    payload.route = "unknown";
    return payload;
  }
  payload.effect = action_effect_to_value(outcome->effect).get<std::string>();
  payload.route = action_route_to_value(outcome->route).get<std::string>();
  if (outcome->delivery) {
    payload.delivery = action_delivery_mode_to_value(outcome->delivery->mode).get<std::string>();
    payload.delivered_count = outcome->delivery->delivered_count;
  }
  if (outcome->evidence) {
    for (const auto& entry : *outcome->evidence) {
      payload.evidence_kinds.emplace_back(action_record_evidence_kind_name(entry.kind));
    }
  }
  if (outcome->escalation) {
    payload.escalation_kind = std::string(action_escalation_kind_name(outcome->escalation->kind));
  }
  return payload;
}

// Sends, waiting for room, until the deadline; false when the channel is closed or stays full.
bool send_until(HistoryWriterChannel& channel, HistoryWriterMessage message,
                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    switch (channel.try_send(std::move(message))) {
      case support::runtime::SendResult::sent:
        return true;
      case support::runtime::SendResult::full:
        break;
      default:
        return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

HistoryRecorder::HistoryRecorder(HistoryRecorderConfig config)
    : config_(std::move(config)),
      source_{config_.platform, config_.source_id, config_.clock},
      key_cache_(config_.key_provider, config_.key_reference),
      next_sequence_(config_.first_sequence == 0 ? 1 : config_.first_sequence),
      writer_(std::move(config_.writer)) {}

HistoryRecorder::~HistoryRecorder() {
  close();
}

bool HistoryRecorder::recording_new_events() const {
  return config_.admission == HistoryAdmission::admitted && config_.enabled && !config_.paused;
}

std::expected<std::string, HistoryHealthCategory> HistoryRecorder::pseudonymise_session_id(
    std::string_view label) {
  return key_cache_.pseudonymise_session_id(label);
}

std::optional<std::string> HistoryRecorder::pseudonym_or_none(std::string_view label) {
  if (label.empty()) {
    return std::nullopt;
  }
  auto pseudonym = key_cache_.pseudonymise_session_id(label);
  return pseudonym ? std::optional(std::move(*pseudonym)) : std::nullopt;
}

std::optional<PendingHistoryAction> HistoryRecorder::record_action_started(
    std::string_view tool, const Value& arguments, std::optional<std::string_view> session_label) {
  if (!recording_new_events() || !is_action_result_tool(tool)) {
    return std::nullopt;
  }
  PendingHistoryAction pending;
  pending.action_id = history_action_id();
  std::string_view label = session_label.value_or("");
  if (arguments.is_object()) {
    if (auto session = arguments.find("session"); session != arguments.end() && session->is_string()) {
      label = session->get_ref<const std::string&>();
    }
  }
  pending.session_id = pseudonym_or_none(label);
  std::vector<std::string> ids;
  if (config_.capability_ids) {
    ids = config_.capability_ids(tool);
  }
  pending.capability = ids.empty() ? "tool." + std::string(tool) : std::move(ids.front());
  pending.pid = positive_pid(arguments);
  pending.window_id = json_members::count_of(json_members::member(&arguments, "window_id"));
  emit_history_event(build_history_envelope(source_, kHistoryTypeActionStarted, "action/" + pending.action_id,
                                            pending.session_id, pending.action_id, pending.capability,
                                            HistoryActionStartedPayload{}),
                     pending.pid, pending.window_id);
  return pending;
}

void HistoryRecorder::record_action_completed(PendingHistoryAction pending,
                                              const std::optional<ActionRecord>& record, bool failed) {
  if (!config_.enabled) {
    return;
  }
  auto event = build_history_envelope(source_, kHistoryTypeActionCompleted, "action/" + pending.action_id,
                                      std::move(pending.session_id), pending.action_id,
                                      std::move(pending.capability), completed_payload(record, failed));
  emit_history_event(std::move(event), pending.pid, pending.window_id);
}

void HistoryRecorder::record_session_lifecycle(std::string_view session_label, bool started) {
  if (!recording_new_events()) {
    return;
  }
  emit_history_event(
      build_history_envelope(source_, started ? kHistoryTypeSessionStarted : kHistoryTypeSessionEnded,
                             "session", pseudonym_or_none(session_label), std::nullopt, std::nullopt,
                             HistorySessionPayload{started ? "started" : "ended"}),
      std::nullopt, std::nullopt);
}

void HistoryRecorder::count_drop() {
  config_.dropped_total->fetch_add(1);
  config_.dropped_pending->fetch_add(1);
}

void HistoryRecorder::emit_history_event(HistoryEvent event, std::optional<std::int64_t> pid,
                                         std::optional<std::uint64_t> window_id) {
  if (!validate_history_event(event)) {
    return count_drop();
  }
  auto writer = writer_.try_lock();
  if (!writer) {
    return count_drop();
  }
  auto& slot = **writer;
  if (!slot || slot->channel == nullptr) {
    return count_drop();
  }
  auto& channel = *slot->channel;
  if (const auto pending = config_.dropped_pending->exchange(0); pending > 0) {
    auto report = build_history_envelope(
        source_, kHistoryTypeHealth, "writer", std::nullopt, std::nullopt, std::nullopt,
        HistoryHealthPayload{HistoryHealthCategory::events_dropped, pending});
    report.data.sequence = next_sequence_.fetch_add(1);
    if (channel.try_send(HistoryWriterMessage(HistoryEventMessage{
            std::nullopt, std::nullopt, std::move(report)})) != support::runtime::SendResult::sent) {
      config_.dropped_pending->fetch_add(pending);
    }
  }
  event.data.sequence = next_sequence_.fetch_add(1);
  if (channel.try_send(HistoryWriterMessage(HistoryEventMessage{pid, window_id, std::move(event)})) !=
      support::runtime::SendResult::sent) {
    count_drop();
  }
}

void HistoryRecorder::close() {
  std::optional<HistoryWriterHandle> handle;
  {
    // Closing waits for a sender to finish; only emissions try the lock.
    auto writer = writer_.lock_ignoring_poison();
    handle = std::exchange(*writer, std::nullopt);
  }
  if (handle) {
    drop_history_recorder(std::move(*handle), config_.close_timeout);
  }
}

void drop_history_recorder(HistoryWriterHandle writer, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto acknowledge = std::make_shared<HistoryAcknowledgement>(1);
  bool acknowledged = false;
  if (writer.channel != nullptr &&
      send_until(*writer.channel, HistoryWriterMessage(HistoryShutdownRequest{acknowledge}), deadline)) {
    const auto left = deadline - std::chrono::steady_clock::now();
    acknowledged =
        acknowledge->recv_for(std::max(left, std::chrono::steady_clock::duration::zero())).has_value();
  }
  if (!writer.thread || !writer.thread->joinable()) {
    return;
  }
  if (!acknowledged) {
    // A writer that never answered may never end; waiting for it would make closing unbounded.
    writer.thread->detach();
    return;
  }
  // It promised to end; still, a join that outlives the deadline is left to a helper thread.
  std::promise<void> joined;
  auto done = joined.get_future();
  std::thread([thread = std::move(*writer.thread), joined = std::move(joined)]() mutable {
    thread.join();
    joined.set_value();
  }).detach();
  done.wait_until(deadline);
}

}  // namespace ovro_driver_core
