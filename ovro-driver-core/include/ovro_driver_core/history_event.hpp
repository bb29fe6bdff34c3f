#pragma once

// The action history's events: CloudEvents 1.0 envelopes whose data names what the driver did with
// identifiers, pseudonyms, fixed vocabularies and counts, never the call's arguments, texts or paths.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

enum class HistoryHealthCategory : std::uint8_t {
  ready,
  disabled,
  paused,
  not_admitted,
  key_unavailable,
  key_locked,
  key_corrupt,
  key_destroy_failed,
  storage_unavailable,
  storage_corrupt,
  quota_reached,
  events_dropped,
  writer_stopped,
};

enum class HistoryControlOperation : std::uint8_t { enable, disable, pause, resume, flush, delete_events };

std::string_view history_health_category_name(HistoryHealthCategory category);
std::string_view history_control_operation_name(HistoryControlOperation operation);

struct HistoryApplication {
  std::optional<std::string> bundle_id;
  std::optional<std::string> display_name;
  friend bool operator==(const HistoryApplication&, const HistoryApplication&) = default;
};

struct HistoryControlPayload {
  HistoryControlOperation operation = HistoryControlOperation::enable;
  friend bool operator==(const HistoryControlPayload&, const HistoryControlPayload&) = default;
};
struct HistoryActionStartedPayload {
  friend bool operator==(const HistoryActionStartedPayload&, const HistoryActionStartedPayload&) = default;
};
struct HistoryActionCompletedPayload {
  std::string effect;
  std::string route;
  std::optional<std::string> delivery;
  std::optional<std::uint32_t> delivered_count;
  std::vector<std::string> evidence_kinds;
  std::optional<std::string> escalation_kind;
  friend bool operator==(const HistoryActionCompletedPayload&,
                         const HistoryActionCompletedPayload&) = default;
};
struct HistorySessionPayload {
  std::string phase;  // "started" or "ended"
  friend bool operator==(const HistorySessionPayload&, const HistorySessionPayload&) = default;
};
struct HistoryAccessPayload {
  std::string operation;  // "local_cli" or "agent_query"
  std::uint32_t returned_events = 0;
  friend bool operator==(const HistoryAccessPayload&, const HistoryAccessPayload&) = default;
};
struct HistoryHealthPayload {
  HistoryHealthCategory category = HistoryHealthCategory::ready;
  std::uint64_t count = 0;
  friend bool operator==(const HistoryHealthPayload&, const HistoryHealthPayload&) = default;
};

using HistoryPayload =
    std::variant<HistoryControlPayload, HistoryActionStartedPayload, HistoryActionCompletedPayload,
                 HistorySessionPayload, HistoryAccessPayload, HistoryHealthPayload>;

struct HistoryEventData {
  std::optional<std::string> session_id;
  std::optional<std::string> action_id;
  std::uint64_t sequence = 1;
  std::string platform;
  std::string process_model;
  std::optional<std::string> capability;
  std::string caller_category;
  std::optional<HistoryApplication> application;
  HistoryPayload payload;
  friend bool operator==(const HistoryEventData&, const HistoryEventData&) = default;
};

struct HistoryEvent {
  std::string specversion;
  std::string id;
  std::string source;
  std::string type;
  std::string subject;
  std::string time;
  std::string datacontenttype;
  std::string dataschema;
  HistoryEventData data;
  friend bool operator==(const HistoryEvent&, const HistoryEvent&) = default;
};

inline constexpr std::string_view kHistorySourcePrefix = "urn:ovro-driver:history:";
inline constexpr std::string_view kHistoryDataSchema = "urn:ovro-driver:schema:history-event:v0";
inline constexpr std::string_view kHistoryTypeSessionStarted = "ovro-driver.history.session_started.v0";
inline constexpr std::string_view kHistoryTypeSessionEnded = "ovro-driver.history.session_ended.v0";
inline constexpr std::string_view kHistoryTypeActionStarted = "ovro-driver.history.action_started.v0";
inline constexpr std::string_view kHistoryTypeActionCompleted = "ovro-driver.history.action_completed.v0";
inline constexpr std::string_view kHistoryTypeHealth = "ovro-driver.history.health.v0";
inline constexpr std::string_view kHistoryTypeAccess = "ovro-driver.history.access.v0";
inline constexpr std::string_view kHistoryTypeControl = "ovro-driver.history.control.v0";

// What an envelope takes from its recorder.
struct HistoryEnvelopeSource {
  std::string platform;
  std::string source_id;
  const support::runtime::Clock* clock = &support::runtime::SystemClock::instance();
};

// A new envelope; its sequence is the placeholder 1 until the recorder numbers it.
HistoryEvent build_history_envelope(const HistoryEnvelopeSource& source, std::string_view type,
                                    std::string_view subject, std::optional<std::string> session_id,
                                    std::optional<std::string> action_id,
                                    std::optional<std::string> capability, HistoryPayload payload);

// 32 lowercase hexadecimal digits: the first half of SHA-256 over a fresh version-4 UUID's text.
std::string history_action_id();

std::string encode_hex_lower(std::span<const std::uint8_t> bytes);

// RFC 3339 in UTC with the nanoseconds' significant digits; the epoch when the year cannot be written.
std::string history_timestamp(std::chrono::system_clock::time_point time);

support::json::Value serialize_history_event_envelope(const HistoryEvent& event);
support::json::Value serialize_history_event_data(const HistoryEventData& data);
support::json::Value serialize_history_payload(const HistoryPayload& payload);
support::json::Value serialize_history_application(const HistoryApplication& application);
support::json::Value history_health_category_to_value(HistoryHealthCategory category);
support::json::Value history_control_operation_to_value(HistoryControlOperation operation);
// The same members in declaration order, for writers that stream an event out.
support::json::OrderedValue history_event_in_declaration_order(const HistoryEvent& event);

}  // namespace ovro_driver_core
