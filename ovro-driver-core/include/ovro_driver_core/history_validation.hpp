#pragma once

// The check every action and session event passes before it leaves the driver core: the envelope's
// format, the pairing of type and payload, and a privacy guard over the event's JSON form that refuses
// members named like user content and any text longer than 256 bytes. Every refusal is
// "storage_corrupt"; nothing is logged.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "ovro_driver_core/history_event.hpp"

namespace ovro_driver_core {

inline constexpr std::size_t kHistoryTextLimit = 256;

std::expected<void, HistoryHealthCategory> validate_history_event(const HistoryEvent& event);
std::expected<void, HistoryHealthCategory> check_history_payload_privacy(const support::json::Value& value);
bool check_history_type_payload_pairing(std::string_view type, const HistoryPayload& payload);
// True when the application keeps within its limits.
bool check_history_application(const HistoryApplication& application);
bool check_history_capability(std::string_view capability);
std::optional<std::array<std::uint8_t, 16>> parse_history_hex_id(std::string_view text);

}  // namespace ovro_driver_core
