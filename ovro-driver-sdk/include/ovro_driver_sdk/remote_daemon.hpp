#pragma once

// A driver reached through a carrier its host supplies: an authenticated asynchronous channel the kit
// only speaks through. The kit builds the versioned envelope, judges the reply, and cancels on the far
// side a request its caller gave up on, so the far side never runs work nobody waits for.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "ovro_driver_sdk/records.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk {

__extension__ using UnixMillis128 = unsigned __int128;

struct CarrierCapabilities {
  std::uint32_t min_envelope_version = 0;
  std::uint32_t max_envelope_version = 0;
  bool supports_cancellation = false;
};

struct RemoteEnvelope {
  std::uint32_t version = 1;
  // A fresh version-4 UUID, lowercase and hyphenated.
  std::string request_id;
  // "call" or "metadata".
  std::string operation;
  std::optional<std::string> name;
  std::optional<support::json::Value> arguments;
  // Milliseconds since the Unix epoch at send time plus two minutes.
  UnixMillis128 deadline_ms = 0;
};

struct RemoteReply {
  std::string request_id;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  // Absent reads as JSON null.
  std::optional<support::json::Value> result;
  std::uint32_t version = 0;
  bool ok = false;
  bool completed = false;
};

// A carrier's pending answer: a task the kit awaits; its text error is the carrier's failure.
template <class T>
using RemotePending = support::runtime::Task<std::expected<T, std::string>>;

// The host's carrier; usable from any thread. Its transport, serialisation and authentication are the
// host's. Outcomes of close and cancel are not looked at.
class RemoteCarrier {
 public:
  virtual ~RemoteCarrier() = default;
  virtual RemotePending<CarrierCapabilities> capabilities() = 0;
  virtual RemotePending<RemoteReply> send(const RemoteEnvelope& envelope) = 0;
  virtual support::runtime::Task<void> close() = 0;
  virtual support::runtime::Task<void> cancel(std::string request_id) = 0;
};

inline constexpr std::uint32_t kRemoteEnvelopeVersion = 1;
inline constexpr std::uint64_t kRemoteDeadlineMs = 120'000;

// Milliseconds since the Unix epoch, 0 before it.
UnixMillis128 now_unix_ms(const support::runtime::Clock& clock = support::runtime::SystemClock::instance());

struct RemoteRequestOptions {
  // Cancellations of dropped requests run here; a detached thread takes them when it is stopping.
  support::runtime::Runtime* runtime = nullptr;
  const support::runtime::Clock* clock = nullptr;
};

// One request through the carrier. Stopping `stop` while the carrier is sending drops the request: one
// cancellation for its id goes out in the background and the caller gets the uncompleted kind at once.
std::expected<support::json::Value, DriverError> remote_request(const std::shared_ptr<RemoteCarrier>& carrier,
                                                                std::string operation,
                                                                std::optional<std::string> name,
                                                                std::optional<support::json::Value> arguments,
                                                                std::stop_token stop = {},
                                                                const RemoteRequestOptions& options = {});

// The reply's judgement alone, once the envelope went out: identity first, then completion and success.
std::expected<support::json::Value, DriverError> judge_remote_reply(const RemoteEnvelope& envelope,
                                                                    RemoteReply reply);

// The "metadata" request read as the driver's identity; no version check follows.
std::expected<DriverMetadata, DriverError> remote_driver_metadata(
    const std::shared_ptr<RemoteCarrier>& carrier, std::stop_token stop = {},
    const RemoteRequestOptions& options = {});

// A logical channel the host bound for one remote session.
struct RemoteSessionChannel {
  std::shared_ptr<RemoteCarrier> carrier;
  std::atomic<bool> closed{false};
};

// Closes the channel once, on a short-lived thread; the caller does not wait, unless no thread can be
// had: the close then runs on the caller's thread, bounded, so the far side still hears of it. Fails
// only when the memory the close needs cannot be had, and then leaves the channel open for a later close.
std::expected<void, SessionCloseError> close_remote_channel(RemoteSessionChannel& channel) noexcept;
// The release path of a channel nobody closed: as above, but whatever is short, the close still goes
// out, on the releasing thread if need be.
void release_remote_channel(RemoteSessionChannel& channel) noexcept;

inline constexpr std::string_view kRemoteTrustedSessionRefusal =
    "remote trusted sessions require create_remote_trusted_session so the authenticated carrier can bind a "
    "new logical channel";

}  // namespace ovro_driver_sdk
