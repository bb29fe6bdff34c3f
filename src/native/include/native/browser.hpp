#pragma once

// Addresses leaving the app for the default browser: the outside-address rules and the launch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connection/connection_state.hpp"
#include "services/common.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::native {

using services::Answer;

inline constexpr std::size_t kMaxResourceAddressBytes = 4096;

// Lowercased with "-" as "_", one of the 11 credential-like keys.
bool is_sensitive_query_key(std::string_view key);
// Any key of the form-urlencoded pairs of `query` is credential-like.
bool has_sensitive_query_key(std::string_view query);

// A plain https link of at most 4096 bytes: no white space, control character or encoded NUL, line feed
// or carriage return; a host, no user name or password; no credential-like key in query or fragment.
Answer<support::url::Url> check_resource_address(std::string_view address);

// Starts `xdg-open` with the address as its only argument and answers at once; the child is reaped in
// the background. The error is the system's description.
Answer<void> launch_in_browser(const support::url::Url& address);

// The notch's new-window handler: while `generation` is current and live, opens a passing address
// (refusals and launch failures are dropped). False when stale; the lock is held for the check and the
// start of the process only.
bool open_resource_if_live(connection::ConnectionState& connection, std::uint64_t generation,
                           std::string_view address);

// The notch's connector link, an address the app built itself: while `generation` is current and live,
// starts the default handler with it and answers at once. None when stale.
std::optional<Answer<void>> open_link_if_live(connection::ConnectionState& connection,
                                              std::uint64_t generation, std::string_view address);

}  // namespace velkor_tarvo::native
