#pragma once

// A driver child that belongs to one host and speaks one JSON object per line over its own standard
// input and output. The host starts it; the kit numbers, writes and judges the requests, one at a time,
// and terminates the child when the channel can no longer be trusted.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk {

// One reply line of the worker.
struct ChannelResponse {
  std::uint32_t protocol_version = 0;
  std::uint64_t request_id = 0;
  std::string generation;
  bool ok = false;
  RequestCompletion completion = RequestCompletion::unknown;
  // Absent or null on the wire reads as JSON null.
  support::json::Value result;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
};

// The kit's wire reading rules: object or array form, unknown keys skipped, a repeated field refused.
std::expected<ChannelResponse, std::string> channel_response_from_text(std::string_view text);
// A name as a string, or an object holding only that name with null as its value.
std::expected<RequestCompletion, std::string> request_completion_from_value(
    const support::json::Value& value);

struct WorkerRequest {
  std::uint64_t request_id = 0;
  std::string generation;
  std::string operation;
  std::optional<std::string> name;
  // Written as held: the session options keep their field order.
  std::optional<support::json::OrderedValue> arguments;
  std::optional<std::string> session_handle;
};

// Compact, keys in the wire order, absent fields left out, protocol_version 1; no line feed.
std::string write_worker_request(const WorkerRequest& request);

inline constexpr std::chrono::milliseconds kWorkerReplyLimit{120'000};

struct PrivateWorkerOptions {
  // How long a request waits for its reply line before the worker is terminated.
  std::chrono::milliseconds reply_limit = kWorkerReplyLimit;
  // A reply line past this many bytes is a read failure; a worker cannot make the host buffer without end.
  std::size_t max_reply_bytes = kMaxReplyLineBytes;
  std::uint64_t first_request_id = 1;
};

class PrivateWorker {
 public:
  // `child` was started with a piped standard input; `stdout_fd` is the read end of its standard output.
  PrivateWorker(support::process::Child child, support::files::UniqueFd stdout_fd, std::string generation,
                PrivateWorkerOptions options = {});
  // The last release terminates the child and reaps it.
  ~PrivateWorker();
  PrivateWorker(const PrivateWorker&) = delete;
  PrivateWorker& operator=(const PrivateWorker&) = delete;

  const std::string& generation() const { return generation_; }
  pid_t pid() const { return pid_; }
  bool dead() const;

  // One request and its judged reply; blocks the calling thread for at most the reply limit.
  std::expected<support::json::Value, DriverError> exchange(
      std::string operation, std::optional<std::string> name = std::nullopt,
      std::optional<support::json::OrderedValue> arguments = std::nullopt,
      std::optional<std::string> session_handle = std::nullopt);

  void terminate();
  // Sends "close_session" for the handle; the reply is not looked at. Fails only when the memory for
  // the request could not be had, and then nothing reached the worker.
  std::expected<void, SessionCloseError> close_session(const std::string& session_handle) noexcept;

 private:
  struct Reader {
    support::files::UniqueFd fd;
    std::string pending;
  };
  struct State {
    support::process::Child child;
    support::files::UniqueFd stdin_fd;
    std::optional<Reader> reader;
    std::uint64_t next_request_id = 1;
    bool dead = false;
  };

  static State make_state(support::process::Child child, support::files::UniqueFd stdout_fd,
                          std::uint64_t first_request_id);
  // A request of this worker's generation under the next request id.
  WorkerRequest next_request();
  // Sets `written` once the request line is handed to the worker's input.
  std::expected<support::json::Value, DriverError> round_trip(const WorkerRequest& request,
                                                              bool* written = nullptr);
  void terminate_locked(State& state);

  std::string generation_;
  PrivateWorkerOptions options_;
  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  State state_;
};

std::expected<support::json::Value, DriverError> worker_exchange(
    PrivateWorker& worker, std::string operation, std::optional<std::string> name = std::nullopt,
    std::optional<support::json::OrderedValue> arguments = std::nullopt,
    std::optional<std::string> session_handle = std::nullopt);

// The exchange as a blocking-pool task; the caller gives up at its stop, leaving the task to end by
// the reply limit.
std::expected<support::json::Value, DriverError> worker_request(
    support::runtime::Runtime& runtime, std::shared_ptr<PrivateWorker> worker, std::string operation,
    std::optional<std::string> name = std::nullopt,
    std::optional<support::json::OrderedValue> arguments = std::nullopt,
    std::optional<std::string> session_handle = std::nullopt, std::stop_token stop = {});

std::expected<std::string, DriverError> bind_private_worker_session(PrivateWorker& worker,
                                                                    const TrustedSessionOptions& options);
std::expected<void, SessionCloseError> close_private_worker_session(
    PrivateWorker& worker, const std::string& session_handle) noexcept;

// The "metadata" request, read as the driver's identity; no version check follows.
std::expected<DriverMetadata, DriverError> private_worker_metadata(support::runtime::Runtime& runtime,
                                                                   std::shared_ptr<PrivateWorker> worker,
                                                                   std::stop_token stop = {});

}  // namespace ovro_driver_sdk
