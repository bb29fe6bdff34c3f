#include "ovro_driver_core/history_validation.hpp"

#include <algorithm>
#include <string>

#include "support/unicode.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 18> kPrivateWords = {
    "args",     "arguments", "result",    "content",    "text",       "clipboard",
    "path",     "url",       "title",     "screenshot", "image",      "tree",
    "selector", "detail",    "keystroke", "password",   "credential", "token"};

constexpr std::array<std::string_view, 7> kEventTypes = {
    kHistoryTypeSessionStarted,  kHistoryTypeSessionEnded, kHistoryTypeActionStarted,
    kHistoryTypeActionCompleted, kHistoryTypeHealth,       kHistoryTypeAccess,
    kHistoryTypeControl};

constexpr std::array<std::string_view, 6> kEffects = {"failed",    "partial",      "refused",
                                                      "confirmed", "unverifiable", "suspected_noop"};
constexpr std::array<std::string_view, 7> kRoutes = {
    "dom", "unknown", "system_api", "global_input", "accessibility", "trusted_input", "synthetic_events"};
constexpr std::array<std::string_view, 4> kDeliveries = {"unknown", "not_applicable", "background",
                                                         "foreground"};
constexpr std::array<std::string_view, 4> kEvidenceKinds = {"window_change", "value_readback",
                                                            "browser_readback", "accessibility_readback"};
constexpr std::array<std::string_view, 9> kEscalationKinds = {
    "activate_target",      "retry_with_pixel_target", "retry_with_page_action",
    "refresh_page_state",   "request_permission",      "elevate_access",
    "expand_capture_scope", "prepare_session",         "retry_with_foreground_delivery"};
constexpr std::size_t kMostEvidenceKinds = 16;

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::ranges::find(names, text) != names.end();
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool bounded_line(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && !has_line_break(text);
}

bool is_hex_id(std::string_view text) {
  return parse_history_hex_id(text).has_value();
}

bool private_key(const std::string& key) {
  std::string lowered = key;
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::ranges::any_of(kPrivateWords, [&](std::string_view word) {
    if (lowered == word) {
      return true;
    }
    return lowered.size() > word.size() && lowered.ends_with(word) &&
           lowered[lowered.size() - word.size() - 1] == '_';
  });
}

bool completed_payload_ok(const HistoryActionCompletedPayload& payload) {
  return one_of(payload.effect, kEffects) && one_of(payload.route, kRoutes) &&
         (!payload.delivery || one_of(*payload.delivery, kDeliveries)) &&
         payload.evidence_kinds.size() <= kMostEvidenceKinds &&
         std::ranges::all_of(payload.evidence_kinds,
                             [](const std::string& kind) { return one_of(kind, kEvidenceKinds); }) &&
         (!payload.escalation_kind || one_of(*payload.escalation_kind, kEscalationKinds));
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_history_hex_id(std::string_view text) {
  if (text.size() != 32) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = support::unicode::hex_value(text[2 * i]);
    const int low = support::unicode::hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

bool check_history_capability(std::string_view capability) {
  return bounded_line(capability, 128);
}

bool check_history_application(const HistoryApplication& application) {
  return (!application.bundle_id || bounded_line(*application.bundle_id, 160)) &&
         (!application.display_name || bounded_line(*application.display_name, 120));
}

bool check_history_type_payload_pairing(std::string_view type, const HistoryPayload& payload) {
  if (type == kHistoryTypeControl) {
    return std::holds_alternative<HistoryControlPayload>(payload);
  }
  if (type == kHistoryTypeActionStarted) {
    return std::holds_alternative<HistoryActionStartedPayload>(payload);
  }
  if (type == kHistoryTypeActionCompleted) {
    const auto* completed = std::get_if<HistoryActionCompletedPayload>(&payload);
    return completed != nullptr && completed_payload_ok(*completed);
  }
  if (type == kHistoryTypeSessionStarted || type == kHistoryTypeSessionEnded) {
    const auto* session = std::get_if<HistorySessionPayload>(&payload);
    return session != nullptr && session->phase == (type == kHistoryTypeSessionStarted ? "started" : "ended");
  }
  if (type == kHistoryTypeAccess) {
    const auto* access = std::get_if<HistoryAccessPayload>(&payload);
    return access != nullptr && (access->operation == "local_cli" || access->operation == "agent_query");
  }
  if (type == kHistoryTypeHealth) {
    return std::holds_alternative<HistoryHealthPayload>(payload);
  }
  return false;
}

std::expected<void, HistoryHealthCategory> check_history_payload_privacy(const Value& value) {
  const auto refuse = std::unexpected(HistoryHealthCategory::storage_corrupt);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (private_key(key)) {
        return refuse;
      }
      if (auto checked = check_history_payload_privacy(member); !checked) {
        return checked;
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (auto checked = check_history_payload_privacy(element); !checked) {
        return checked;
      }
    }
  } else if (value.is_string() && value.get_ref<const std::string&>().size() > kHistoryTextLimit) {
    return refuse;
  }
  return {};
}

std::expected<void, HistoryHealthCategory> validate_history_event(const HistoryEvent& event) {
  const auto& data = event.data;
  const std::string_view source = event.source;
  const bool valid =
      event.specversion == "1.0" && event.datacontenttype == "application/json" &&
      event.dataschema == kHistoryDataSchema && source.starts_with(kHistorySourcePrefix) &&
      is_hex_id(source.substr(kHistorySourcePrefix.size())) && one_of(event.type, kEventTypes) &&
      is_hex_id(event.id) && event.subject.size() <= 160 && data.sequence != 0 &&
      (data.platform == "windows" || data.platform == "macos" || data.platform == "linux") &&
      data.process_model == "in_daemon" && data.caller_category == "ovro_runtime" &&
      (!data.session_id || is_hex_id(*data.session_id)) && (!data.action_id || is_hex_id(*data.action_id)) &&
      (!data.capability || check_history_capability(*data.capability)) &&
      (!data.application || check_history_application(*data.application)) &&
      check_history_type_payload_pairing(event.type, data.payload);
  if (!valid) {
    return std::unexpected(HistoryHealthCategory::storage_corrupt);
  }
  return check_history_payload_privacy(serialize_history_event_envelope(event));
}

}  // namespace ovro_driver_core
