#pragma once

// The daemon's pipe: one compact JSON request per line, one reply line per request. Here the pipe is
// a Unix stream socket in the user's private runtime folder.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ovro_driver_sdk/records.hpp"
#include "support/json.hpp"
#include "support/socket.hpp"

namespace ovro_driver_sdk {

enum class ObservationOrigin : std::uint8_t { mcp_proxy, direct };
enum class DaemonClientKind : std::uint8_t { cli, python_sdk, typescript_sdk, unknown };

std::string_view to_string(ObservationOrigin origin);
std::string_view to_string(DaemonClientKind kind);

struct DaemonRequest {
  std::string method;
  std::optional<std::string> name;
  // Written as held: a record whose wire form fixes its key order keeps that order.
  std::optional<support::json::OrderedValue> args;
  std::optional<std::string> session_id;
  std::optional<ObservationOrigin> observation_origin;
  std::optional<DaemonClientKind> client_kind;

  static DaemonRequest with_method(std::string method) {
    DaemonRequest request;
    request.method = std::move(method);
    return request;
  }
};

// Compact, keys in field order, absent fields left out; no line feed.
std::string write_daemon_request(const DaemonRequest& request);
// The same, appended to `out`.
void append_daemon_request(std::string& out, const DaemonRequest& request);

struct DaemonResponse {
  bool ok = false;
  std::optional<support::json::Value> result;
  std::optional<std::string> error;
  std::optional<std::int32_t> exit_code;
};

// What `result` holds: a record (the metadata), whose repeated fields are refused like the reply's
// own, or a free-form value (a tool result), in which a repeated key keeps its last value.
enum class ResultForm : std::uint8_t { free_form, record };

// Reading rules shared by the three records: object or array form, unknown keys skipped, a repeated
// field refused, nesting limited to 128 levels, only white space after the value.
std::expected<DaemonResponse, std::string> daemon_response_from_text(
    std::string_view text, ResultForm result = ResultForm::free_form);
std::expected<DaemonMetadata, std::string> daemon_metadata_from_value(const support::json::Value& value);
std::expected<DriverMetadata, std::string> driver_metadata_from_value(const support::json::Value& value);
std::expected<DriverMetadata, std::string> driver_metadata_from_text(std::string_view text);
// All eight keys in field order, host_bundle_id null when absent.
std::string write_driver_metadata(const DriverMetadata& metadata);

// Above the 16 MiB cap on a tool result, so that every result the host would accept fits, while a
// daemon cannot make the app buffer an unbounded line.
inline constexpr std::size_t kMaxReplyLineBytes = std::size_t{32} * 1024 * 1024;
inline constexpr std::chrono::milliseconds kPipeConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kPipeConnectRetry{50};
// One-shot exchanges (metadata, session end) answer at once; a silent daemon must not hold a
// blocking-pool thread.
inline constexpr std::chrono::milliseconds kOneShotReplyTimeout{5000};

enum class PipeErrorKind {
  connect,    // the socket could not be reached in time
  peer,       // the peer is not this user's process, or not the expected daemon process
  io,         // writing or reading failed
  closed,     // the daemon closed the connection without a reply
  too_long,   // the reply line passed the cap
  timed_out,  // no reply line before the receive deadline
  protocol,   // the reply could not be read as its record
  refused,    // the daemon answered, but not with what was asked for
};

struct PipeError {
  PipeErrorKind kind;
  std::string message;
};

struct ExchangeOptions {
  std::chrono::milliseconds connect_timeout = kPipeConnectTimeout;
  std::chrono::milliseconds reply_timeout = kOneShotReplyTimeout;
  std::size_t max_reply_bytes = kMaxReplyLineBytes;
  // When the daemon's process id is known, the socket's peer must be that process.
  std::optional<pid_t> peer_pid;
};

// Connects (retrying every 50 ms until the timeout) and checks the peer: the same user, and the given
// process when one is given. Every failure's message starts with `failure_prefix`.
std::expected<support::socket::Stream, PipeError> connect_daemon_socket(const std::string& pipe_path,
                                                                        std::chrono::milliseconds timeout,
                                                                        std::optional<pid_t> peer_pid,
                                                                        std::string_view failure_prefix);

// Reads one reply line, waiting at most `timeout` from now (none: no limit), and reads it as
// DaemonResponse.
std::expected<DaemonResponse, PipeError> read_daemon_response(
    support::socket::LineReader& reader, std::size_t max_bytes,
    std::optional<std::chrono::milliseconds> timeout, ResultForm result = ResultForm::free_form);

// One exchange on a new connection: connect, write one request line, read one reply line, close.
std::expected<DaemonResponse, PipeError> daemon_request(const std::string& pipe_path,
                                                        const DaemonRequest& request,
                                                        const ExchangeOptions& options = {});

std::expected<DaemonMetadata, PipeError> request_daemon_metadata(const std::string& pipe_path,
                                                                 const ExchangeOptions& options = {});

// True when a server accepts a connection on the path at once.
bool daemon_pipe_listening(const std::string& pipe_path);

// The user's private runtime folder joined with the name.
std::expected<std::string, std::string> daemon_pipe_path(std::string_view name);

}  // namespace ovro_driver_sdk
