#pragma once

// Linking this computer to a company by device authorization: the company's link page opens in the
// browser, the user confirms there, and the device token the company then issues becomes the saved
// access key.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connection/texts.hpp"
#include "platform/credential_store.hpp"
#include "support/runtime.hpp"
#include "support/secret_string.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::connection {

// The token-kind prefix of device tokens, shared with the company server.
inline constexpr std::string_view kDeviceTokenPrefix = "vd_";

inline constexpr std::size_t kDeviceLinkReplyLimit = 16'384;

// The process-wide link generation. Starting a link or cancelling makes every older link stale.
void cancel_device_links();
std::expected<void, std::string> check_link_generation(std::uint64_t generation);

// The saved key when it is longer than 31 bytes and not itself a device token.
std::optional<support::SecretString> keep_long_token(std::optional<support::SecretString> key);
// "VelkorBot · " and the cleaned computer name, or "VelkorBot".
std::string device_link_name(std::optional<std::string_view> computer_name);
// The link page built here from the company address and the user code, provided the company's own
// "verification_uri" names exactly that page.
std::expected<support::url::Url, std::string> device_link_url(const support::url::Url& address,
                                                              std::string_view verification_uri,
                                                              std::string_view user_code);

struct DeviceLinkStarted {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};
std::optional<DeviceLinkStarted> parse_device_link_started(std::string_view body);

struct DeviceLinkToken {
  std::string status;
  std::optional<support::SecretString> access_token;
};
std::optional<DeviceLinkToken> parse_device_link_token(std::string_view body);

// How long the link page stays open (at most 600 s) and the pause between token requests (2 to 10 s).
std::chrono::seconds device_link_lifetime(std::uint64_t expires_in);
std::chrono::seconds device_link_pause(std::uint64_t interval);

// The computer's host name, or none when it cannot be read.
std::optional<std::string> computer_host_name();

struct DeviceLinkContext {
  std::shared_ptr<platform::CredentialStore> credentials;
  // Credential access and pauses run on its blocking pool.
  std::shared_ptr<support::runtime::Runtime> runtime;
  support::runtime::Clock* clock = &support::runtime::SystemClock::instance();
  std::function<std::expected<void, std::string>(std::string_view)> open_browser;
  std::function<std::optional<std::string>()> computer_name;
  // Trust these PEM authorities instead of the system's (tests only).
  std::filesystem::path trust_anchors;
};

// Answers once linked (the key saved), or with one sentence.
std::expected<void, std::string> link_device(const DeviceLinkContext& context, std::string_view address,
                                             std::stop_token stop = {});

}  // namespace velkor_tarvo::connection
