#include "ovro_driver_sdk/private_worker.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "clock_wait.hpp"
#include "pipe_write.hpp"
#include "record_reader.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

void append_key(std::string& out, std::string_view key) {
  out += ",\"";
  out += key;
  out += "\":";
}

enum class LineFailure { end_of_stream, timed_out, too_long, not_utf8, io };

struct LineError {
  LineFailure kind;
  std::error_code error;
};

// Reads through the next line feed on the calling thread, waiting with poll until the deadline. Bytes
// after the line stay in `pending` for the next reply. Each byte is searched once: the search resumes
// where the last one ended, so a line costs time linear in its length however small its pieces.
std::expected<std::string, LineError> read_reply_line(int fd, std::string& pending, std::size_t max_bytes,
                                                      std::chrono::steady_clock::time_point deadline) {
  std::array<char, 8192> chunk{};
  std::size_t scanned = 0;
  for (;;) {
    if (auto newline = pending.find('\n', scanned); newline != std::string::npos) {
      if (newline > max_bytes) {
        return std::unexpected(LineError{LineFailure::too_long, {}});
      }
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!support::unicode::is_valid_utf8(line)) {
        return std::unexpected(LineError{LineFailure::not_utf8, {}});
      }
      return line;
    }
    scanned = pending.size();
    if (pending.size() > max_bytes) {
      return std::unexpected(LineError{LineFailure::too_long, {}});
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return std::unexpected(LineError{LineFailure::timed_out, {}});
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(LineError{LineFailure::io, std::error_code(errno, std::generic_category())});
    }
    if (ready == 0) {
      continue;
    }
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return std::unexpected(LineError{LineFailure::io, std::error_code(errno, std::generic_category())});
    }
    if (got == 0) {
      if (pending.empty()) {
        return std::unexpected(LineError{LineFailure::end_of_stream, {}});
      }
      // A last line without its line feed still counts, as a line reader would give it.
      std::string line = std::move(pending);
      pending.clear();
      if (!support::unicode::is_valid_utf8(line)) {
        return std::unexpected(LineError{LineFailure::not_utf8, {}});
      }
      return line;
    }
    pending.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Whether bytes wait to be read without a wait: kept after an earlier reply, or unread in the pipe.
bool reply_bytes_waiting(int fd, const std::string& pending) {
  if (!pending.empty()) {
    return true;
  }
  pollfd waiting{.fd = fd, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (waiting.revents & POLLIN) != 0;
}

std::string describe(const LineError& error, std::size_t max_bytes) {
  switch (error.kind) {
    case LineFailure::too_long:
      return "reply exceeds " + std::to_string(max_bytes) + " bytes";
    case LineFailure::not_utf8:
      return "stream did not contain valid UTF-8";
    default:
      return error.error.message();
  }
}

std::expected<std::optional<std::string>, std::string> optional_text(const Value* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  auto text = detail::read_string(*value);
  if (!text) {
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<RequestCompletion, std::string> request_completion_from_value(const Value& value) {
  static constexpr std::array<std::string_view, 3> kNames = {"not_started", "completed", "unknown"};
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin()->is_null()) {
    name = &value.begin().key();
  } else {
    return std::unexpected(detail::invalid_type(value, "enum RequestCompletion"));
  }
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (*name == kNames[i]) {
      return static_cast<RequestCompletion>(i);
    }
  }
  return std::unexpected("unknown variant `" + *name +
                         "`, expected one of `not_started`, `completed`, `unknown`");
}

std::expected<ChannelResponse, std::string> channel_response_from_text(std::string_view text) {
  auto parsed = detail::parse_record_text(text);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  static constexpr std::array<std::string_view, 8> kNames = {
      "protocol_version", "request_id", "generation", "ok", "completion", "result", "error", "error_code"};
  static constexpr std::array<bool, 8> kRequired = {true, true, true, true, true, false, false, false};
  auto fields = detail::record_fields(*parsed, "ChannelResponse", kNames, kRequired);
  if (!fields) {
    return std::unexpected(fields.error());
  }
  const auto& f = *fields;
  ChannelResponse response;
  auto version = detail::read_integer(*f[0], 0, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!version) {
    return std::unexpected(version.error());
  }
  response.protocol_version = static_cast<std::uint32_t>(*version);
  if (f[1]->is_number_unsigned()) {
    response.request_id = f[1]->get<std::uint64_t>();
  } else {
    auto id = detail::read_integer(*f[1], 0, std::numeric_limits<std::int64_t>::max(), "u64");
    if (!id) {
      return std::unexpected(id.error());
    }
    response.request_id = static_cast<std::uint64_t>(*id);
  }
  auto generation = detail::read_string(*f[2]);
  if (!generation) {
    return std::unexpected(generation.error());
  }
  response.generation = std::move(*generation);
  auto ok = detail::read_bool(*f[3]);
  if (!ok) {
    return std::unexpected(ok.error());
  }
  response.ok = *ok;
  auto completion = request_completion_from_value(*f[4]);
  if (!completion) {
    return std::unexpected(completion.error());
  }
  response.completion = *completion;
  if (f[5] != nullptr) {
    response.result = std::move(const_cast<Value&>(*f[5]));
  }
  auto error = optional_text(f[6]);
  if (!error) {
    return std::unexpected(error.error());
  }
  response.error = std::move(*error);
  auto code = optional_text(f[7]);
  if (!code) {
    return std::unexpected(code.error());
  }
  response.error_code = std::move(*code);
  return response;
}

std::string write_worker_request(const WorkerRequest& request) {
  std::string out;
  out.reserve(128);
  out += "{\"protocol_version\":1";
  append_key(out, "request_id");
  out += std::to_string(request.request_id);
  append_key(out, "generation");
  support::json::append_compact(out, Value(request.generation));
  append_key(out, "operation");
  support::json::append_compact(out, Value(request.operation));
  if (request.name) {
    append_key(out, "name");
    support::json::append_compact(out, Value(*request.name));
  }
  if (request.arguments) {
    append_key(out, "arguments");
    support::json::append_compact(out, *request.arguments);
  }
  if (request.session_handle) {
    append_key(out, "session_handle");
    support::json::append_compact(out, Value(*request.session_handle));
  }
  out += '}';
  return out;
}

PrivateWorker::State PrivateWorker::make_state(support::process::Child child,
                                               support::files::UniqueFd stdout_fd,
                                               std::uint64_t first_request_id) {
  // The worker owns the input end from here on: closing it is how the child learns the host is gone.
  support::files::UniqueFd input(::dup(child.stdin_fd()));
  child.close_stdin();
  return State{std::move(child), std::move(input), Reader{std::move(stdout_fd), {}}, first_request_id, false};
}

PrivateWorker::PrivateWorker(support::process::Child child, support::files::UniqueFd stdout_fd,
                             std::string generation, PrivateWorkerOptions options)
    : generation_(std::move(generation)),
      options_(options),
      pid_(child.pid()),
      state_(make_state(std::move(child), std::move(stdout_fd), options.first_request_id)) {}

PrivateWorker::~PrivateWorker() {
  std::lock_guard lock(mutex_);
  terminate_locked(state_);
}

bool PrivateWorker::dead() const {
  std::lock_guard lock(mutex_);
  return state_.dead;
}

void PrivateWorker::terminate() {
  std::lock_guard lock(mutex_);
  terminate_locked(state_);
}

void PrivateWorker::terminate_locked(State& state) {
  state.stdin_fd.reset();
  auto exited = state.child.try_wait();
  if (!exited || !*exited) {
    (void)state.child.kill();
    (void)state.child.wait();
  }
  state.dead = true;
}

WorkerRequest PrivateWorker::next_request() {
  WorkerRequest request;
  {
    std::lock_guard lock(mutex_);
    request.request_id = state_.next_request_id;
    if (state_.next_request_id != std::numeric_limits<std::uint64_t>::max()) {
      ++state_.next_request_id;
    }
  }
  request.generation = generation_;
  return request;
}

std::expected<Value, DriverError> PrivateWorker::exchange(
    std::string operation, std::optional<std::string> name,
    std::optional<support::json::OrderedValue> arguments, std::optional<std::string> session_handle) {
  auto request = next_request();
  request.operation = std::move(operation);
  request.name = std::move(name);
  request.arguments = std::move(arguments);
  request.session_handle = std::move(session_handle);
  return round_trip(request);
}

std::expected<void, SessionCloseError> PrivateWorker::close_session(
    const std::string& session_handle) noexcept {
  bool written = false;
  try {
    auto request = next_request();
    request.operation = "close_session";
    request.session_handle = session_handle;
    auto replied = round_trip(request, &written);
    // A close request fails to be written only for want of memory; a dead worker needs no close.
    if (!written && !replied && replied.error().kind == DriverErrorKind::failure) {
      return std::unexpected(SessionCloseError::no_memory);
    }
  } catch (...) {
    // Short of memory before the line went out, the worker heard nothing.
    if (!written) {
      return std::unexpected(SessionCloseError::no_memory);
    }
  }
  return {};
}

std::expected<Value, DriverError> PrivateWorker::round_trip(const WorkerRequest& request, bool* written) {
  std::lock_guard lock(mutex_);
  State& state = state_;
  if (state.dead) {
    return std::unexpected(DriverError::closed_session());
  }
  if (auto exited = state.child.try_wait(); exited && *exited) {
    state.dead = true;
    return std::unexpected(DriverError::uncompleted("private worker exited before the request was written",
                                                    RequestCompletion::not_started));
  }
  std::string line;
  try {
    line = write_worker_request(request);
  } catch (const std::exception& error) {
    return std::unexpected(
        DriverError::failure(std::string("serialize private worker request: ") + error.what()));
  }
  if (!state.stdin_fd) {
    return std::unexpected(DriverError::closed_session());
  }
  // A line that waits before the request is written answers no request of ours: taken for this one's
  // reply it would shift every later reply by one, and ids that have run out would not tell. The worker
  // is out of step; it goes, and the request is never sent.
  if (state.reader && reply_bytes_waiting(state.reader->fd.get(), state.reader->pending)) {
    terminate_locked(state);
    return std::unexpected(DriverError::uncompleted("private worker sent a line that answers no request",
                                                    RequestCompletion::not_started));
  }
  line += '\n';
  if (written != nullptr) {
    *written = true;
  }
  if (auto sent = detail::write_all_no_sigpipe(state.stdin_fd.get(), line); !sent) {
    terminate_locked(state);
    return std::unexpected(DriverError::uncompleted("write private worker request: " + sent.error().message(),
                                                    RequestCompletion::unknown));
  }
  if (!state.reader) {
    return std::unexpected(DriverError::worker_failure("private worker response reader is unavailable"));
  }
  auto reply = read_reply_line(state.reader->fd.get(), state.reader->pending, options_.max_reply_bytes,
                               std::chrono::steady_clock::now() + options_.reply_limit);
  if (!reply) {
    const LineError& error = reply.error();
    std::string message;
    if (error.kind == LineFailure::timed_out) {
      // Whatever the worker writes later belongs to no request: the reader goes with the worker.
      state.reader.reset();
      message = "private worker did not answer request " + std::to_string(request.request_id) + " within " +
                std::to_string(options_.reply_limit.count()) + "ms";
    } else if (error.kind == LineFailure::end_of_stream) {
      message = "private worker channel closed before completion was reported";
    } else {
      message = "read private worker response: " + describe(error, options_.max_reply_bytes);
    }
    terminate_locked(state);
    return std::unexpected(DriverError::uncompleted(std::move(message), RequestCompletion::unknown));
  }
  auto response = channel_response_from_text(*reply);
  if (!response) {
    terminate_locked(state);
    return std::unexpected(DriverError::failure("parse private worker response: " + response.error()));
  }
  if (response->protocol_version != 1 || response->request_id != request.request_id ||
      response->generation != generation_) {
    terminate_locked(state);
    return std::unexpected(DriverError::failure("private worker response identity mismatch"));
  }
  if (response->completion == RequestCompletion::unknown) {
    return std::unexpected(DriverError::uncompleted(
        response->error.value_or("private worker completion is unknown"), RequestCompletion::unknown));
  }
  if (response->ok && response->completion != RequestCompletion::completed) {
    return std::unexpected(
        DriverError::failure("private worker reported success without completed execution"));
  }
  if (response->ok) {
    return std::move(response->result);
  }
  return std::unexpected(DriverError::worker_failure(response->error_code.value_or("worker_error") + ": " +
                                                     response->error.value_or("request failed")));
}

std::expected<Value, DriverError> worker_exchange(PrivateWorker& worker, std::string operation,
                                                  std::optional<std::string> name,
                                                  std::optional<support::json::OrderedValue> arguments,
                                                  std::optional<std::string> session_handle) {
  return worker.exchange(std::move(operation), std::move(name), std::move(arguments),
                         std::move(session_handle));
}

std::expected<Value, DriverError> worker_request(support::runtime::Runtime& runtime,
                                                 std::shared_ptr<PrivateWorker> worker, std::string operation,
                                                 std::optional<std::string> name,
                                                 std::optional<support::json::OrderedValue> arguments,
                                                 std::optional<std::string> session_handle,
                                                 std::stop_token stop) {
  auto task = runtime.spawn_blocking([worker = std::move(worker), operation = std::move(operation),
                                      name = std::move(name), arguments = std::move(arguments),
                                      session_handle = std::move(session_handle)]() mutable {
    return worker_exchange(*worker, std::move(operation), std::move(name), std::move(arguments),
                           std::move(session_handle));
  });
  auto joined = detail::await_task(task, stop);
  if (!joined) {
    return std::unexpected(
        DriverError::worker_failure("join private worker request: " + joined.error().message));
  }
  return std::move(*joined);
}

std::expected<std::string, DriverError> bind_private_worker_session(PrivateWorker& worker,
                                                                    const TrustedSessionOptions& options) {
  support::json::OrderedValue value;
  try {
    value = to_value(options);
  } catch (const std::exception& error) {
    return std::unexpected(
        DriverError::failure(std::string("serialize private worker session options: ") + error.what()));
  }
  auto result = worker_exchange(worker, "bind_session", std::nullopt, std::move(value));
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  if (!result->is_object()) {
    return std::unexpected(DriverError::failure("private worker bind response omitted session_handle"));
  }
  auto handle = result->find("session_handle");
  if (handle == result->end() || !handle->is_string()) {
    return std::unexpected(DriverError::failure("private worker bind response omitted session_handle"));
  }
  return handle->get<std::string>();
}

std::expected<void, SessionCloseError> close_private_worker_session(
    PrivateWorker& worker, const std::string& session_handle) noexcept {
  return worker.close_session(session_handle);
}

std::expected<DriverMetadata, DriverError> private_worker_metadata(support::runtime::Runtime& runtime,
                                                                   std::shared_ptr<PrivateWorker> worker,
                                                                   std::stop_token stop) {
  auto result = worker_request(runtime, std::move(worker), "metadata", std::nullopt, std::nullopt,
                               std::nullopt, std::move(stop));
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  auto metadata = driver_metadata_from_value(*result);
  if (!metadata) {
    return std::unexpected(
        DriverError::failure("private worker returned invalid metadata: " + metadata.error()));
  }
  return std::move(*metadata);
}

}  // namespace ovro_driver_sdk
