#pragma once

// One HTTPS POST of a JSON body to a relay endpoint under "/hosted/desktop/" on the company's origin.
// The caller learns only whether a usable reply came back: every failure gives nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "connection/company_client.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "support/secret_string.hpp"

namespace velkor_tarvo::desktop {

inline constexpr std::size_t kSmallReplyCap = 65'536;
inline constexpr std::size_t kPollReplyCap = 1'114'112;
inline constexpr std::size_t kFilesPollReplyCap = 1'048'576;
inline constexpr std::size_t kMaxRelayBodyBytes = 16'781'312;
inline constexpr std::size_t kMaxCompanyAddressBytes = 2'048;

// The company origin and the client that talks to it; shared read-only by every call for it.
struct NativeHttp {
  std::string origin;  // "https://" and the host: no port, path or trailing slash
  std::shared_ptr<connection::CompanyClient> client;
};

struct RelayReply {
  support::json::Value value;
  std::uint64_t elapsed_ms = 0;
};

// The origin of an https address on port 443 with no credentials, path, query or fragment.
std::optional<std::string> parse_company_address(std::string_view address);

// `options` are the client's settings beyond the fixed recipe (which certificate authorities to trust).
std::optional<NativeHttp> native_http_client(std::string_view address,
                                             connection::CompanyClientOptions options = {});

// `timeout` run `room` times its own: only ever longer, and at most a thousand times.
std::chrono::milliseconds with_room(std::chrono::milliseconds timeout, double room);

// The time-out of an endpoint, run `room` times its own (see DesktopOptions::timeout_room), or none for a
// name outside the allow-list.
std::optional<std::chrono::milliseconds> relay_timeout(std::string_view endpoint, double room = 1);

// A stop request aborts the transfer in flight; the elapsed time is measured on `clock`.
std::optional<RelayReply> post_relay(
    const NativeHttp& http, std::string_view endpoint, const support::json::Value& body,
    const support::SecretString* bearer, std::size_t reply_cap, std::stop_token stop = {},
    const support::runtime::Clock& clock = support::runtime::SystemClock::instance(),
    double timeout_room = 1);

}  // namespace velkor_tarvo::desktop
