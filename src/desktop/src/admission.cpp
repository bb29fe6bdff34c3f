#include "desktop/admission.hpp"

#include <array>

#include "support/unicode.hpp"

namespace velkor_tarvo::desktop {
namespace {

constexpr std::array<std::string_view, 8> kRefusedArgumentKeys{
    "session",     "screenshot_out_file",   "debug_image_out",      "file_path",
    "image_path",  "webkit_inspector_port", "additional_arguments", "cursor_id"};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

bool is_relay_id(std::string_view text, std::string_view prefix) {
  if (text.size() != 35 || prefix.size() != 3 || !text.starts_with(prefix)) {
    return false;
  }
  for (char c : text.substr(3)) {
    if (!is_lower_hex(c)) {
      return false;
    }
  }
  return true;
}

bool is_company_id(std::string_view text) {
  if (text.empty() || text.size() > 512) {
    return false;
  }
  auto scalars = support::unicode::decode_utf8(text);
  if (!scalars || scalars->size() > 120) {
    return false;
  }
  for (char32_t c : *scalars) {
    if (is_control(c)) {
      return false;
    }
  }
  return true;
}

bool is_relay_device_token(std::string_view text) {
  if (text.size() != kRelayTokenPrefix.size() + 48 || !text.starts_with(kRelayTokenPrefix)) {
    return false;
  }
  for (char c : text.substr(kRelayTokenPrefix.size())) {
    if (!is_id_char(c)) {
      return false;
    }
  }
  return true;
}

bool check_pair_reply(const Pair& pair, std::string_view origin) {
  return !pair.device_token.starts_with(kRelayTokenPrefix) || pair.origin != origin ||
         !is_relay_id(pair.device_id, "dc-") || !is_relay_id(pair.worker_id, "wk-") ||
         !is_company_id(pair.company_id) || !is_relay_device_token(pair.device_token);
}

bool consent_mismatch(const Consent& consent, const Pair& pair, std::string_view session) {
  const bool belongs = consent.origin == pair.origin && consent.company == pair.company_id &&
                       consent.worker == pair.worker_id && consent.device == pair.device_id &&
                       consent.session == session && consent.session_id == session &&
                       is_relay_id(session, "ss-") && is_relay_id(consent.consent_id, "dl-") &&
                       consent.expires_at_ms > consent.issued_at_ms &&
                       consent.expires_at_ms - consent.issued_at_ms <= 86'400'000;
  return !belongs;
}

bool scope_matches_consent(const Consent& consent, const WireScope& scope) {
  return scope.origin == consent.origin && scope.company == consent.company && scope.worker == consent.worker &&
         scope.device == consent.device && (consent.standing || scope.session == consent.session);
}

std::optional<Authority> admit_authority(const WireAuthority& wire, const Consent& consent) {
  if (!scope_matches_consent(consent, wire.scope) || !is_relay_id(wire.scope.task, "tk-") ||
      !is_relay_id(wire.scope.runtime, "rt-")) {
    return std::nullopt;
  }
  return Authority{wire};
}

std::optional<RelayTool> relay_tool_by_name(std::string_view name) {
  for (std::uint8_t index = 0; index <= static_cast<std::uint8_t>(RelayTool::clipboard_write); ++index) {
    const auto tool = static_cast<RelayTool>(index);
    if (ovro_driver_sdk::relay_tool_name(tool) == name) {
      return tool;
    }
  }
  return std::nullopt;
}

std::optional<AdmittedAction> map_relay_tool(const Offer& offer, const Consent& consent) {
  if (!is_relay_id(offer.id, "dx-")) {
    return std::nullopt;
  }
  auto tool = relay_tool_by_name(offer.action);
  if (!tool) {
    return std::nullopt;
  }
  auto arguments = support::json::parse(offer.arguments, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!arguments || !arguments->is_object() || offer.arguments.size() > kMaxRelayArgumentsBytes) {
    return std::nullopt;
  }
  for (std::string_view key : kRefusedArgumentKeys) {
    if (arguments->contains(key)) {
      return std::nullopt;
    }
  }
  auto authority = admit_authority(offer.authority, consent);
  if (!authority) {
    return std::nullopt;
  }
  return AdmittedAction{*tool, std::move(*authority)};
}

}  // namespace velkor_tarvo::desktop
