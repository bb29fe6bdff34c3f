#pragma once

// The company relay's replies as records. Each reader takes the JSON value the relay client read (a
// repeated key already reduced to its last occurrence) in object or array form, and refuses any key
// the record does not name.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace velkor_tarvo::desktop {

// The form of the device tokens the company issues: this prefix and 48 id characters. The fake
// company server issues its tokens with this same constant.
inline constexpr std::string_view kRelayTokenPrefix = "vr-";

struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

struct WireScope {
  std::string origin;
  std::string company;
  std::string worker;
  std::string device;
  std::string session;
  std::string task;
  std::string runtime;

  friend bool operator==(const WireScope&, const WireScope&) = default;
};

struct WireAuthority {
  WireScope scope;
  bool permitted = false;
  bool task_running = false;
  bool device_online = false;
  std::uint64_t checked_at_ms = 0;
  std::uint64_t valid_until_ms = 0;

  friend bool operator==(const WireAuthority&, const WireAuthority&) = default;
};

struct Consent {
  std::string consent_id;
  std::string session_id;
  std::uint64_t generation = 0;
  std::string origin;
  std::string company;
  std::string worker;
  std::string device;
  std::string session;
  std::uint64_t issued_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  bool standing = false;

  friend bool operator==(const Consent&, const Consent&) = default;
};

struct Pair {
  std::string device_id;
  std::string device_token;
  std::string origin;
  std::string company_id;
  std::string worker_id;
  std::optional<Consent> standing;

  friend bool operator==(const Pair&, const Pair&) = default;
};

struct Offer {
  std::string id;
  std::string action;
  std::string arguments;
  WireAuthority authority;
  std::uint64_t now_ms = 0;

  friend bool operator==(const Offer&, const Offer&) = default;
};

struct Poll {
  std::optional<Offer> request;
  bool stopped = false;

  friend bool operator==(const Poll&, const Poll&) = default;
};

struct Started {
  bool allow_start = false;
  std::optional<WireAuthority> authority;
  std::uint64_t now_ms = 0;

  friend bool operator==(const Started&, const Started&) = default;
};

struct Fresh {
  bool allowed = false;
  std::optional<WireAuthority> authority;
  std::uint64_t now_ms = 0;

  friend bool operator==(const Fresh&, const Fresh&) = default;
};

struct Completed {
  bool accepted = false;
  friend bool operator==(const Completed&, const Completed&) = default;
};

struct Stopped {
  bool stopped = false;
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

ReadResult<WireScope> deserialize_wire_scope(const support::json::Value& value);
ReadResult<WireAuthority> deserialize_wire_authority(const support::json::Value& value);
ReadResult<Consent> deserialize_consent(const support::json::Value& value);
ReadResult<std::optional<Consent>> deserialize_optional_consent(const support::json::Value& value);
ReadResult<Pair> deserialize_pair(const support::json::Value& value);
ReadResult<Offer> deserialize_offer(const support::json::Value& value);
ReadResult<Poll> deserialize_poll(const support::json::Value& value);
ReadResult<Started> deserialize_started(const support::json::Value& value);
ReadResult<Fresh> deserialize_fresh(const support::json::Value& value);
ReadResult<Completed> deserialize_completed(const support::json::Value& value);
ReadResult<Stopped> deserialize_stopped(const support::json::Value& value);

}  // namespace velkor_tarvo::desktop
