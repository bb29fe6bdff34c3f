#pragma once

// Turns what the tool-call path does into history events and hands them to the host's writer over a
// channel. Recording never waits for the writer and never changes a call's result: an event that cannot
// be delivered is counted, and the next one that gets through is preceded by one "events_dropped"
// health event carrying the count.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/history_event.hpp"
#include "ovro_driver_core/history_pseudonym.hpp"
#include "support/runtime.hpp"
#include "support/sync.hpp"

namespace ovro_driver_core {

enum class HistoryAdmission : std::uint8_t { admitted, not_admitted };

struct HistoryEventMessage {
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> window_id;
  HistoryEvent event;
};

using HistoryAcknowledgement = support::runtime::Channel<bool>;

// The writer acknowledges on `acknowledge` and ends.
struct HistoryShutdownRequest {
  std::shared_ptr<HistoryAcknowledgement> acknowledge;
};

using HistoryWriterMessage = std::variant<HistoryEventMessage, HistoryShutdownRequest>;
using HistoryWriterChannel = support::runtime::Channel<HistoryWriterMessage>;

struct HistoryWriterHandle {
  std::shared_ptr<HistoryWriterChannel> channel;
  std::optional<std::thread> thread;  // the writer thread, when the host hands it over
};

// The tool's capability ids, in order; the tool-call path supplies the catalog's lookup.
using HistoryCapabilityLookup = std::function<std::vector<std::string>(std::string_view tool)>;

struct HistoryRecorderConfig {
  std::string platform;
  std::string source_id;
  std::string key_reference;
  HistoryKeyProvider key_provider;
  HistoryAdmission admission = HistoryAdmission::admitted;
  bool enabled = true;
  bool paused = false;
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_total = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> dropped_pending =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t first_sequence = 1;
  HistoryWriterHandle writer;
  HistoryCapabilityLookup capability_ids;
  // The whole close, waiting for room included, takes at most this long before the writer is left.
  std::chrono::milliseconds close_timeout{5000};
  const support::runtime::Clock* clock = &support::runtime::SystemClock::instance();
};

struct PendingHistoryAction {
  std::optional<std::int64_t> pid;
  std::optional<std::uint64_t> window_id;
  std::string action_id;
  std::string capability;
  std::optional<std::string> session_id;
};

class HistoryRecorder {
 public:
  explicit HistoryRecorder(HistoryRecorderConfig config);
  // Closes the writer (bounded) and wipes the session-id key.
  ~HistoryRecorder();
  HistoryRecorder(const HistoryRecorder&) = delete;
  HistoryRecorder& operator=(const HistoryRecorder&) = delete;

  std::optional<PendingHistoryAction> record_action_started(std::string_view tool,
                                                            const support::json::Value& arguments,
                                                            std::optional<std::string_view> session_label);
  void record_action_completed(PendingHistoryAction pending, const std::optional<ActionRecord>& record,
                               bool failed);
  void record_session_lifecycle(std::string_view session_label, bool started);

  std::expected<std::string, HistoryHealthCategory> pseudonymise_session_id(std::string_view label);

  // Validates, numbers and offers one event without waiting.
  void emit_history_event(HistoryEvent event, std::optional<std::int64_t> pid,
                          std::optional<std::uint64_t> window_id);

  // Takes the writer out and closes it; later events are dropped and counted. Idempotent.
  void close();

  std::uint64_t dropped_total() const { return config_.dropped_total->load(); }
  std::uint64_t dropped_pending() const { return config_.dropped_pending->load(); }

 private:
  bool recording_new_events() const;
  std::optional<std::string> pseudonym_or_none(std::string_view label);
  void count_drop();

  HistoryRecorderConfig config_;
  HistoryEnvelopeSource source_;
  SessionIdKeyCache key_cache_;
  std::atomic<std::uint64_t> next_sequence_;
  support::sync::PoisonableMutex<std::optional<HistoryWriterHandle>> writer_;
};

// Closing a writer: the shutdown request, waiting for room; the acknowledgement; the writer thread's
// end. All of it within `timeout`; a writer that does not answer in time is left to itself.
void drop_history_recorder(HistoryWriterHandle writer, std::chrono::milliseconds timeout);

}  // namespace ovro_driver_core
