#include "ovro_driver_core/history_event.hpp"

#include <fmt/format.h>

#include <array>
#include <type_traits>
#include <utility>

#include "support/crypto.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_core {
namespace {

constexpr std::array<std::string_view, 13> kHealthCategories = {
    "ready",           "disabled",           "paused",
    "not_admitted",    "key_unavailable",    "key_locked",
    "key_corrupt",     "key_destroy_failed", "storage_unavailable",
    "storage_corrupt", "quota_reached",      "events_dropped",
    "writer_stopped"};
constexpr std::array<std::string_view, 6> kControlOperations = {"enable", "disable", "pause",
                                                                "resume", "flush",   "delete"};

constexpr std::string_view kEpochTime = "1970-01-01T00:00:00Z";

template <class J>
J application_value(const HistoryApplication& application) {
  J out = J::object();
  if (application.bundle_id) {
    out["bundle_id"] = *application.bundle_id;
  }
  if (application.display_name) {
    out["display_name"] = *application.display_name;
  }
  return out;
}

template <class J>
J payload_value(const HistoryPayload& payload) {
  J out = J::object();
  std::visit(
      [&](const auto& variant) {
        using T = std::decay_t<decltype(variant)>;
        if constexpr (std::is_same_v<T, HistoryControlPayload>) {
          out["kind"] = "control";
          out["operation"] = std::string(history_control_operation_name(variant.operation));
        } else if constexpr (std::is_same_v<T, HistoryActionStartedPayload>) {
          out["kind"] = "action_started";
        } else if constexpr (std::is_same_v<T, HistoryActionCompletedPayload>) {
          out["kind"] = "action_completed";
          out["effect"] = variant.effect;
          out["route"] = variant.route;
          if (variant.delivery) {
            out["delivery"] = *variant.delivery;
          }
          if (variant.delivered_count) {
            out["delivered_count"] = *variant.delivered_count;
          }
          out["evidence_kinds"] = J::array();
          for (const auto& kind : variant.evidence_kinds) {
            out["evidence_kinds"].push_back(kind);
          }
          if (variant.escalation_kind) {
            out["escalation_kind"] = *variant.escalation_kind;
          }
        } else if constexpr (std::is_same_v<T, HistorySessionPayload>) {
          out["kind"] = "session";
          out["phase"] = variant.phase;
        } else if constexpr (std::is_same_v<T, HistoryAccessPayload>) {
          out["kind"] = "access";
          out["operation"] = variant.operation;
          out["returned_events"] = variant.returned_events;
        } else {
          out["kind"] = "health";
          out["category"] = std::string(history_health_category_name(variant.category));
          out["count"] = variant.count;
        }
      },
      payload);
  return out;
}

template <class J>
J data_value(const HistoryEventData& data) {
  J out = J::object();
  if (data.session_id) {
    out["session_id"] = *data.session_id;
  }
  if (data.action_id) {
    out["action_id"] = *data.action_id;
  }
  out["sequence"] = data.sequence;
  out["platform"] = data.platform;
  out["process_model"] = data.process_model;
  if (data.capability) {
    out["capability"] = *data.capability;
  }
  out["caller_category"] = data.caller_category;
  if (data.application) {
    out["application"] = application_value<J>(*data.application);
  }
  out["payload"] = payload_value<J>(data.payload);
  return out;
}

template <class J>
J event_value(const HistoryEvent& event) {
  J out = J::object();
  out["specversion"] = event.specversion;
  out["id"] = event.id;
  out["source"] = event.source;
  out["type"] = event.type;
  out["subject"] = event.subject;
  out["time"] = event.time;
  out["datacontenttype"] = event.datacontenttype;
  out["dataschema"] = event.dataschema;
  out["data"] = data_value<J>(event.data);
  return out;
}

}  // namespace

std::string_view history_health_category_name(HistoryHealthCategory category) {
  return kHealthCategories[static_cast<std::size_t>(category)];
}

std::string_view history_control_operation_name(HistoryControlOperation operation) {
  return kControlOperations[static_cast<std::size_t>(operation)];
}

std::string encode_hex_lower(std::span<const std::uint8_t> bytes) {
  return support::crypto::to_hex(bytes);
}

std::string history_action_id() {
  const auto digest = support::crypto::sha256(support::uuid::v4());
  return encode_hex_lower(std::span(digest).first(16));
}

std::string history_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto nanos = time_point_cast<nanoseconds>(time);
  const auto day = floor<days>(nanos);
  const year_month_day date(day);
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    return std::string(kEpochTime);
  }
  const hh_mm_ss clock_time(nanos - day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), clock_time.hours().count(), clock_time.minutes().count(),
                  clock_time.seconds().count());
  if (const auto fraction = clock_time.subseconds().count(); fraction != 0) {
    std::string digits = fmt::format("{:09}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  text += 'Z';
  return text;
}

HistoryEvent build_history_envelope(const HistoryEnvelopeSource& source, std::string_view type,
                                    std::string_view subject, std::optional<std::string> session_id,
                                    std::optional<std::string> action_id,
                                    std::optional<std::string> capability, HistoryPayload payload) {
  HistoryEvent event;
  event.specversion = "1.0";
  event.id = history_action_id();
  event.source = std::string(kHistorySourcePrefix) + source.source_id;
  event.type = type;
  event.subject = subject;
  event.time = history_timestamp(source.clock->now_wall());
  event.datacontenttype = "application/json";
  event.dataschema = kHistoryDataSchema;
  event.data.platform = source.platform;
  event.data.process_model = "in_daemon";
  event.data.caller_category = "ovro_runtime";
  event.data.session_id = std::move(session_id);
  event.data.action_id = std::move(action_id);
  event.data.capability = std::move(capability);
  event.data.payload = std::move(payload);
  event.data.sequence = 1;
  return event;
}

support::json::Value serialize_history_event_envelope(const HistoryEvent& event) {
  return event_value<support::json::Value>(event);
}

support::json::Value serialize_history_event_data(const HistoryEventData& data) {
  return data_value<support::json::Value>(data);
}

support::json::Value serialize_history_payload(const HistoryPayload& payload) {
  return payload_value<support::json::Value>(payload);
}

support::json::Value serialize_history_application(const HistoryApplication& application) {
  return application_value<support::json::Value>(application);
}

support::json::Value history_health_category_to_value(HistoryHealthCategory category) {
  return std::string(history_health_category_name(category));
}

support::json::Value history_control_operation_to_value(HistoryControlOperation operation) {
  return std::string(history_control_operation_name(operation));
}

support::json::OrderedValue history_event_in_declaration_order(const HistoryEvent& event) {
  return event_value<support::json::OrderedValue>(event);
}

}  // namespace ovro_driver_core
