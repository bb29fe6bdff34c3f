#include "ovro_driver_sdk/pipe_protocol.hpp"

#include <unistd.h>

#include <array>

#include "record_reader.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

void append_key(std::string& out, std::string_view key) {
  out += ',';
  out += '"';
  out += key;
  out += "\":";
}

template <class Record>
std::expected<Record, std::string> metadata_from_value(const Value& value, std::string_view record) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "driver_version",     "contract_version",     "tools_list_schema_version",
      "capability_version", "mcp_protocol_version", "pid",
      "embedded",           "host_bundle_id"};
  static constexpr std::array<bool, 8> kRequired = {true, true, true, true, true, true, true, false};
  auto fields = detail::record_fields(value, record, kNames, kRequired);
  if (!fields) {
    return std::unexpected(fields.error());
  }
  Record metadata;
  std::string* texts[] = {&metadata.driver_version, &metadata.contract_version,
                          &metadata.tools_list_schema_version, &metadata.capability_version,
                          &metadata.mcp_protocol_version};
  for (std::size_t i = 0; i < 5; ++i) {
    auto text = detail::read_string(*(*fields)[i]);
    if (!text) {
      return std::unexpected(text.error());
    }
    *texts[i] = std::move(*text);
  }
  auto pid = detail::read_integer(*(*fields)[5], 0, 4294967295LL, "u32");
  if (!pid) {
    return std::unexpected(pid.error());
  }
  metadata.pid = static_cast<std::uint32_t>(*pid);
  auto embedded = detail::read_bool(*(*fields)[6]);
  if (!embedded) {
    return std::unexpected(embedded.error());
  }
  metadata.embedded = *embedded;
  if ((*fields)[7] != nullptr) {
    auto host = detail::read_string(*(*fields)[7]);
    if (!host) {
      return std::unexpected(host.error());
    }
    metadata.host_bundle_id = std::move(*host);
  }
  return metadata;
}

std::expected<DaemonResponse, std::string> daemon_response_from_value(Value&& value) {
  static constexpr std::array<std::string_view, 4> kNames = {"ok", "result", "error", "exit_code"};
  static constexpr std::array<bool, 4> kRequired = {true, false, false, false};
  auto fields = detail::record_fields(value, "DaemonResponse", kNames, kRequired);
  if (!fields) {
    return std::unexpected(fields.error());
  }
  DaemonResponse response;
  auto ok = detail::read_bool(*(*fields)[0]);
  if (!ok) {
    return std::unexpected(ok.error());
  }
  response.ok = *ok;
  if ((*fields)[1] != nullptr) {
    // The result can be large (screenshots): move it out rather than copy it.
    response.result = std::move(const_cast<Value&>(*(*fields)[1]));
  }
  if ((*fields)[2] != nullptr) {
    auto error = detail::read_string(*(*fields)[2]);
    if (!error) {
      return std::unexpected(error.error());
    }
    response.error = std::move(*error);
  }
  if ((*fields)[3] != nullptr) {
    auto code = detail::read_integer(*(*fields)[3], INT32_MIN, INT32_MAX, "i32");
    if (!code) {
      return std::unexpected(code.error());
    }
    response.exit_code = static_cast<std::int32_t>(*code);
  }
  return response;
}

PipeError line_error(const support::socket::LineError& error, std::size_t max_bytes,
                     std::chrono::milliseconds timeout) {
  switch (error.kind) {
    case support::socket::LineErrorKind::end_of_stream:
      return {PipeErrorKind::closed, "daemon closed connection without response"};
    case support::socket::LineErrorKind::too_long:
      return {PipeErrorKind::too_long, "daemon reply exceeds " + std::to_string(max_bytes) + " bytes"};
    case support::socket::LineErrorKind::timed_out:
      return {PipeErrorKind::timed_out,
              "daemon did not reply within " + std::to_string(timeout.count()) + " ms"};
    case support::socket::LineErrorKind::io:
      break;
  }
  return {PipeErrorKind::io, error.message()};
}

}  // namespace

std::string_view to_string(ObservationOrigin origin) {
  return origin == ObservationOrigin::mcp_proxy ? "mcp_proxy" : "direct";
}

std::string_view to_string(DaemonClientKind kind) {
  switch (kind) {
    case DaemonClientKind::cli:
      return "cli";
    case DaemonClientKind::python_sdk:
      return "python_sdk";
    case DaemonClientKind::typescript_sdk:
      return "typescript_sdk";
    case DaemonClientKind::unknown:
      return "unknown";
  }
  return "unknown";
}

std::string write_daemon_request(const DaemonRequest& request) {
  std::string out;
  out.reserve(128);
  append_daemon_request(out, request);
  return out;
}

void append_daemon_request(std::string& out, const DaemonRequest& request) {
  using support::json::append_compact_string;
  out += "{\"method\":";
  append_compact_string(out, request.method);
  if (request.name) {
    append_key(out, "name");
    append_compact_string(out, *request.name);
  }
  if (request.args) {
    append_key(out, "args");
    support::json::append_compact(out, *request.args);
  }
  if (request.session_id) {
    append_key(out, "session_id");
    append_compact_string(out, *request.session_id);
  }
  if (request.observation_origin) {
    append_key(out, "observation_origin");
    append_compact_string(out, to_string(*request.observation_origin));
  }
  if (request.client_kind) {
    append_key(out, "client_kind");
    append_compact_string(out, to_string(*request.client_kind));
  }
  out += '}';
}

std::expected<DaemonResponse, std::string> daemon_response_from_text(std::string_view text,
                                                                     ResultForm result) {
  auto value = detail::parse_record_text(text, result == ResultForm::record);
  if (!value) {
    return std::unexpected(value.error());
  }
  return daemon_response_from_value(std::move(*value));
}

std::expected<DaemonMetadata, std::string> daemon_metadata_from_value(const Value& value) {
  return metadata_from_value<DaemonMetadata>(value, "DaemonMetadata");
}

std::expected<DriverMetadata, std::string> driver_metadata_from_value(const Value& value) {
  return metadata_from_value<DriverMetadata>(value, "DriverMetadata");
}

std::expected<DriverMetadata, std::string> driver_metadata_from_text(std::string_view text) {
  auto value = detail::parse_record_text(text);
  if (!value) {
    return std::unexpected(value.error());
  }
  return driver_metadata_from_value(*value);
}

std::string write_driver_metadata(const DriverMetadata& metadata) {
  std::string out = "{\"driver_version\":";
  support::json::append_compact(out, Value(metadata.driver_version));
  append_key(out, "contract_version");
  support::json::append_compact(out, Value(metadata.contract_version));
  append_key(out, "tools_list_schema_version");
  support::json::append_compact(out, Value(metadata.tools_list_schema_version));
  append_key(out, "capability_version");
  support::json::append_compact(out, Value(metadata.capability_version));
  append_key(out, "mcp_protocol_version");
  support::json::append_compact(out, Value(metadata.mcp_protocol_version));
  append_key(out, "pid");
  out += std::to_string(metadata.pid);
  append_key(out, "embedded");
  out += metadata.embedded ? "true" : "false";
  append_key(out, "host_bundle_id");
  support::json::append_compact(out,
                                metadata.host_bundle_id ? Value(*metadata.host_bundle_id) : Value(nullptr));
  out += '}';
  return out;
}

std::expected<support::socket::Stream, PipeError> connect_daemon_socket(const std::string& pipe_path,
                                                                        std::chrono::milliseconds timeout,
                                                                        std::optional<pid_t> peer_pid,
                                                                        std::string_view failure_prefix) {
  std::string prefix(failure_prefix);
  auto stream = support::socket::connect_with_retry(pipe_path, timeout, kPipeConnectRetry);
  if (!stream) {
    return std::unexpected(PipeError{PipeErrorKind::connect, prefix + stream.error().message()});
  }
  // Anyone may bind a name in a folder they can write to; only our own daemon may answer us.
  auto peer = stream->peer_credentials();
  if (!peer) {
    return std::unexpected(PipeError{PipeErrorKind::peer, prefix + peer.error().message()});
  }
  if (peer->uid != ::getuid()) {
    return std::unexpected(PipeError{PipeErrorKind::peer,
                                     prefix + "peer uid " + std::to_string(peer->uid) + " is not this user"});
  }
  if (peer_pid && peer->pid != *peer_pid) {
    return std::unexpected(PipeError{PipeErrorKind::peer, prefix + "peer pid " + std::to_string(peer->pid) +
                                                              " is not the daemon pid " +
                                                              std::to_string(*peer_pid)});
  }
  return std::move(*stream);
}

std::expected<DaemonResponse, PipeError> read_daemon_response(
    support::socket::LineReader& reader, std::size_t max_bytes,
    std::optional<std::chrono::milliseconds> timeout, ResultForm result) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) {
    deadline = std::chrono::steady_clock::now() + *timeout;
  }
  auto line = reader.read_line(max_bytes, deadline);
  if (!line) {
    return std::unexpected(
        line_error(line.error(), max_bytes, timeout.value_or(std::chrono::milliseconds(0))));
  }
  auto response = daemon_response_from_text(*line, result);
  if (!response) {
    return std::unexpected(PipeError{PipeErrorKind::protocol, response.error()});
  }
  return std::move(*response);
}

std::expected<DaemonResponse, PipeError> daemon_request(const std::string& pipe_path,
                                                        const DaemonRequest& request,
                                                        const ExchangeOptions& options) {
  auto stream = connect_daemon_socket(pipe_path, options.connect_timeout, options.peer_pid,
                                      "connect to named pipe " + pipe_path + ": ");
  if (!stream) {
    return std::unexpected(stream.error());
  }
  std::string line = write_daemon_request(request);
  line += '\n';
  if (auto written = stream->write_all(line); !written) {
    return std::unexpected(PipeError{PipeErrorKind::io, written.error().message()});
  }
  support::socket::LineReader reader(stream->fd());
  // The one-shot replies (metadata, session end) carry records as their results.
  return read_daemon_response(reader, options.max_reply_bytes, options.reply_timeout, ResultForm::record);
}

std::expected<DaemonMetadata, PipeError> request_daemon_metadata(const std::string& pipe_path,
                                                                 const ExchangeOptions& options) {
  auto response = daemon_request(pipe_path, DaemonRequest::with_method("metadata"), options);
  if (!response) {
    return std::unexpected(response.error());
  }
  if (!response->ok) {
    return std::unexpected(PipeError{PipeErrorKind::refused, "daemon metadata request failed: " +
                                                                 response->error.value_or("unknown error")});
  }
  if (!response->result) {
    return std::unexpected(PipeError{PipeErrorKind::refused, "daemon metadata response omitted result"});
  }
  auto metadata = daemon_metadata_from_value(*response->result);
  if (!metadata) {
    return std::unexpected(PipeError{PipeErrorKind::protocol, metadata.error()});
  }
  return std::move(*metadata);
}

bool daemon_pipe_listening(const std::string& pipe_path) {
  return support::socket::connect(pipe_path).has_value();
}

std::expected<std::string, std::string> daemon_pipe_path(std::string_view name) {
  auto folder = support::socket::user_runtime_dir();
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return (*folder / name).string();
}

}  // namespace ovro_driver_sdk
