#pragma once

// Whether what the company relay sent belongs to this computer's pairing and consent: relay ids, the
// pair reply, the consent, an authority's scope and an offered request. Pure checks; none says why.

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/relay_records.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"

namespace velkor_tarvo::desktop {

using ovro_driver_sdk::RelayTool;

inline constexpr std::size_t kMaxRelayArgumentsBytes = 1'048'576;

// The checked form of a WireAuthority, its members unchanged: its scope named the consent and its
// task and runtime ids are well formed. Only admit_authority makes one.
struct Authority : WireAuthority {};

struct AdmittedAction {
  RelayTool tool;
  Authority authority;
};

// The prefix and exactly 32 lowercase hexadecimal digits.
bool is_relay_id(std::string_view text, std::string_view prefix);
// 1 to 512 bytes of UTF-8, at most 120 characters, none of them a control character.
bool is_company_id(std::string_view text);
// The token prefix and 48 characters of [0-9A-Za-z_-].
bool is_relay_device_token(std::string_view text);
// True when the pair must not be used.
bool check_pair_reply(const Pair& pair, std::string_view origin);
// True when the consent does not belong to the pairing and the expected session.
bool consent_mismatch(const Consent& consent, const Pair& pair, std::string_view session);
bool scope_matches_consent(const Consent& consent, const WireScope& scope);
std::optional<Authority> admit_authority(const WireAuthority& wire, const Consent& consent);
std::optional<RelayTool> relay_tool_by_name(std::string_view name);
std::optional<AdmittedAction> map_relay_tool(const Offer& offer, const Consent& consent);

}  // namespace velkor_tarvo::desktop
