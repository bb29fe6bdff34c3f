#include "ovro_driver_sdk/trusted_service.hpp"

#include <thread>

#include "support/uuid.hpp"
#include "text.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

constexpr std::string_view kRetryableResume = "unavailable or already used";
constexpr int kResumeAttempts = 21;
constexpr std::chrono::milliseconds kResumePause{10};
constexpr std::string_view kOutOfStep = "trusted service sent a line that answers no request";

// The rotating credential in a reply's result, wiping the copy held by the parsed value.
std::optional<std::string> take_credential(std::optional<Value>& result) {
  if (!result || !result->is_object()) {
    return std::nullopt;
  }
  auto it = result->find("resume_credential");
  if (it == result->end() || !it->is_string()) {
    return std::nullopt;
  }
  std::string credential = it->get<std::string>();
  support::wipe(it->get_ref<std::string&>());
  if (credential.empty()) {
    return std::nullopt;
  }
  return credential;
}

std::string read_failure(const support::socket::LineError& error, std::size_t max_bytes) {
  if (error.kind == support::socket::LineErrorKind::too_long) {
    return "reply exceeds " + std::to_string(max_bytes) + " bytes";
  }
  return error.message();
}

}  // namespace

TrustedServiceEndpoint::TrustedServiceEndpoint(std::string pipe_path, std::string client_id,
                                               std::optional<pid_t> peer_pid)
    : pipe_path_(std::move(pipe_path)), client_id_(std::move(client_id)), peer_pid_(peer_pid) {}

TrustedServiceEndpoint::~TrustedServiceEndpoint() {
  DaemonRequest request;
  request.method = "session_end";
  request.observation_origin = ObservationOrigin::direct;
  request.client_kind = DaemonClientKind::unknown;
  ExchangeOptions options;
  options.peer_pid = peer_pid_;
  try {
    request.session_id = std::move(client_id_);
    (void)daemon_request(pipe_path_, request, options);
  } catch (...) {
    // No memory for the exchange: the service ends the client's sessions by their own time-outs.
  }
}

ServiceConnection::ServiceConnection(std::string pipe_path, support::socket::Stream stream,
                                     ServiceConnectionOptions options)
    : pipe_path_(std::move(pipe_path)),
      options_(options),
      clock_(options.clock != nullptr ? *options.clock : support::runtime::SystemClock::instance()) {
  state_.reader = support::socket::LineReader(stream.fd());
  state_.stream = std::move(stream);
}

void ServiceConnection::replace_stream(State& state, support::socket::Stream stream) {
  std::lock_guard guard(stream_mutex_);
  state.reader = support::socket::LineReader(stream.fd());
  state.stream = std::move(stream);
  if (interrupted_) {
    state.stream.shutdown();
  }
}

void ServiceConnection::interrupt() {
  std::lock_guard guard(stream_mutex_);
  interrupted_ = true;
  state_.stream.shutdown();
}

void ServiceConnection::set_credential(std::string_view credential) {
  std::lock_guard lock(mutex_);
  state_.credential.assign(credential);
}

bool ServiceConnection::broken() const {
  std::lock_guard lock(mutex_);
  return state_.broken;
}

bool ServiceConnection::has_credential() const {
  std::lock_guard lock(mutex_);
  return !state_.credential.empty();
}

bool ServiceConnection::connected() const {
  std::lock_guard lock(mutex_);
  return !state_.broken && !interrupted_ && !state_.stream.peer_closed();
}

void ServiceConnection::mark_broken() {
  std::lock_guard lock(mutex_);
  state_.broken = true;
}

std::expected<support::json::Value, DriverError> ServiceConnection::request(const DaemonRequest& envelope) {
  std::lock_guard lock(mutex_);
  const bool call = envelope.method == "trusted_session_call";
  auto fail = [&](std::string message) {
    state_.broken = true;
    return call ? DriverError::uncompleted(std::move(message), RequestCompletion::unknown)
                : DriverError::endpoint_failure(pipe_path_, std::move(message));
  };
  // A reply carries no request id: it is the line that follows its request. Bytes that wait before the
  // request is written answer no request of ours (a stray reply, a notice), and would be taken for this
  // request's reply, and every later reply taken one request late. The connection is out of step: it
  // is dropped with them, and the session resumes on a fresh one.
  if (!state_.broken && state_.reader.bytes_waiting()) {
    if (state_.credential.empty()) {
      return std::unexpected(fail(std::string(kOutOfStep)));
    }
    state_.broken = true;
  }
  if (state_.broken) {
    if (auto resumed = resume(state_); !resumed) {
      return std::unexpected(resumed.error());
    }
    if (state_.reader.bytes_waiting()) {
      return std::unexpected(fail(std::string(kOutOfStep)));
    }
  }
  std::string line = write_daemon_request(envelope);
  line += '\n';
  if (auto written = state_.stream.write_all(line); !written) {
    return std::unexpected(fail("write trusted service request: " + written.error().message()));
  }
  auto reply = state_.reader.read_line(options_.max_reply_bytes);
  if (!reply) {
    if (reply.error().kind == support::socket::LineErrorKind::end_of_stream) {
      return std::unexpected(fail("trusted service connection closed"));
    }
    return std::unexpected(
        fail("read trusted service response: " + read_failure(reply.error(), options_.max_reply_bytes)));
  }
  auto response = daemon_response_from_text(*reply);
  support::wipe(*reply);
  if (!response) {
    state_.broken = true;
    std::string message = "parse trusted service response: " + response.error();
    return std::unexpected(call ? DriverError::uncompleted(std::move(message), RequestCompletion::unknown)
                                : DriverError::failure(std::move(message)));
  }
  if (!response->ok) {
    std::string code = response->exit_code ? std::to_string(*response->exit_code) : std::string();
    return std::unexpected(DriverError::request_failed(
        envelope.name.value_or(envelope.method), response->error.value_or("trusted service request failed"),
        std::move(code)));
  }
  return response->result ? std::move(*response->result) : Value(nullptr);
}

std::expected<void, DriverError> ServiceConnection::resume(State& state) {
  if (state.credential.empty() || interrupted_) {
    return std::unexpected(DriverError::closed_session());
  }
  support::SecretString credential = state.credential.clone();
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    auto stream = connect_service_pipe(pipe_path_, options_.peer_pid);
    if (!stream) {
      return std::unexpected(stream.error());
    }
    replace_stream(state, std::move(*stream));
    DaemonRequest envelope;
    envelope.method = "trusted_session_resume";
    envelope.args = support::json::OrderedValue{{"resume_credential", std::string(credential.reveal())}};
    // Room for the worst-case escaping up front: the buffer never moves, so no copy of the credential
    // is left behind in freed memory.
    std::string line;
    line.reserve(128 + 6 * credential.size());
    append_daemon_request(line, envelope);
    support::wipe((*envelope.args)["resume_credential"].get_ref<std::string&>());
    line += '\n';
    auto written = state.stream.write_all(line);
    support::wipe(line);
    if (!written) {
      return std::unexpected(DriverError::endpoint_failure(
          pipe_path_, "write trusted session resume: " + written.error().message()));
    }
    auto reply = state.reader.read_line(options_.max_reply_bytes);
    if (!reply) {
      if (reply.error().kind == support::socket::LineErrorKind::end_of_stream) {
        return std::unexpected(
            DriverError::endpoint_failure(pipe_path_, "trusted service closed during resume"));
      }
      return std::unexpected(DriverError::endpoint_failure(
          pipe_path_,
          "read trusted session resume: " + read_failure(reply.error(), options_.max_reply_bytes)));
    }
    auto response = daemon_response_from_text(*reply);
    support::wipe(*reply);
    if (!response) {
      return std::unexpected(
          DriverError::failure("parse trusted session resume response: " + response.error()));
    }
    if (!response->ok) {
      std::string message = response->error.value_or("trusted session resume failed");
      if (message.find(kRetryableResume) != std::string::npos && attempt + 1 < kResumeAttempts) {
        clock_.sleep_for({}, kResumePause);
        continue;
      }
      state.credential.clear();
      return std::unexpected(DriverError::endpoint_failure(pipe_path_, std::move(message)));
    }
    auto rotated = take_credential(response->result);
    if (!rotated) {
      return std::unexpected(DriverError::failure("trusted session resume omitted rotated credential"));
    }
    state.credential = support::SecretString(std::move(*rotated));
    state.broken = false;
    return {};
  }
  return std::unexpected(DriverError::closed_session());
}

std::expected<void, SessionCloseError> ServiceConnection::end() noexcept {
  std::lock_guard lock(mutex_);
  bool sent = false;
  try {
    std::string line = write_daemon_request(DaemonRequest::with_method("trusted_session_end")) + "\n";
    if (state_.broken && !resume(state_)) {
      return {};
    }
    (void)state_.stream.write_all(line);
    sent = true;
    // The answer does not matter; a silent service must not hold the closing thread.
    (void)state_.reader.read_line(options_.max_reply_bytes,
                                  std::chrono::steady_clock::now() + kOneShotReplyTimeout);
  } catch (...) {
    if (!sent) {
      return std::unexpected(SessionCloseError::no_memory);
    }
  }
  state_.broken = true;
  return {};
}

DriverSession::DriverSession(Kind kind) : kind_(std::move(kind)) {}

namespace {

// The releasing thread never waits on the worker, unless no thread can be had for the close: it then
// runs here, bounded by the worker's reply limit, so the worker still hears of it.
void release_worker_session(DriverSession::Worker& worker) noexcept {
  std::shared_ptr<DriverSession::Worker> owned;
  try {
    owned = std::make_shared<DriverSession::Worker>(std::move(worker));
  } catch (...) {
    (void)close_private_worker_session(*worker.worker, worker.session_handle);
    return;
  }
  try {
    std::thread([owned] {
      (void)close_private_worker_session(*owned->worker, owned->session_handle);
    }).detach();
    return;
  } catch (...) {
  }
  (void)close_private_worker_session(*owned->worker, owned->session_handle);
}

}  // namespace

DriverSession::~DriverSession() {
  if (closed_.exchange(true)) {
    return;
  }
  if (auto* trusted = std::get_if<TrustedService>(&kind_)) {
    trusted->connection->mark_broken();
  } else if (auto* inprocess = std::get_if<InProcess>(&kind_)) {
    inprocess->session->close();
  } else if (auto* worker = std::get_if<Worker>(&kind_)) {
    release_worker_session(*worker);
  } else if (auto* remote = std::get_if<Remote>(&kind_)) {
    release_remote_channel(*remote->channel);
  }
}

std::expected<void, SessionCloseError> DriverSession::close() noexcept {
  if (closed_.exchange(true)) {
    return {};
  }
  std::expected<void, SessionCloseError> closed;
  if (auto* trusted = std::get_if<TrustedService>(&kind_)) {
    closed = trusted->connection->end();
  } else if (auto* inprocess = std::get_if<InProcess>(&kind_)) {
    inprocess->session->close();
  } else if (auto* worker = std::get_if<Worker>(&kind_)) {
    closed = close_private_worker_session(*worker->worker, worker->session_handle);
  } else if (auto* remote = std::get_if<Remote>(&kind_)) {
    closed = close_remote_channel(*remote->channel);
  }
  if (!closed) {
    // Nothing reached the far side: the session stays open for a later close.
    closed_.store(false);
  }
  return closed;
}

std::expected<DriverTransport, DriverError> trusted_service_driver(std::optional<std::string> pipe_path,
                                                                   std::optional<pid_t> peer_pid) {
  std::string path;
  if (pipe_path) {
    path = std::move(*pipe_path);
  } else {
    auto default_path = daemon_pipe_path("ovro-driver");
    if (!default_path) {
      return std::unexpected(DriverError::invalid_input(default_path.error()));
    }
    path = std::move(*default_path);
  }
  if (detail::blank(path)) {
    return std::unexpected(DriverError::invalid_input("socket_path must not be empty"));
  }
  auto endpoint =
      std::make_shared<TrustedServiceEndpoint>(std::move(path), "sdk-" + support::uuid::v4(), peer_pid);
  return TrustedServiceTransport{std::move(endpoint), DaemonClientKind::unknown};
}

std::expected<void, DriverError> check_compatibility(const DriverMetadata& metadata) {
  struct Check {
    const char* label;
    const std::string& actual;
    std::string_view expected;
  };
  const Check checks[] = {
      {"contract version", metadata.contract_version, kContractVersion},
      {"tools-list schema version", metadata.tools_list_schema_version, kToolsListSchemaVersion},
      {"capability version", metadata.capability_version, kCapabilityVersion},
      {"MCP protocol version", metadata.mcp_protocol_version, kMcpProtocolVersion},
  };
  for (const auto& check : checks) {
    if (check.actual != check.expected) {
      return std::unexpected(DriverError::failure("incompatible daemon: " + std::string(check.label) + " " +
                                                  check.actual + " does not match SDK " +
                                                  std::string(check.expected)));
    }
  }
  return {};
}

std::expected<support::socket::Stream, DriverError> connect_service_pipe(const std::string& pipe_path,
                                                                         std::optional<pid_t> peer_pid) {
  // The path travels as the error's endpoint, not in its message.
  auto stream =
      connect_daemon_socket(pipe_path, kPipeConnectTimeout, peer_pid, "connect trusted service named pipe: ");
  if (!stream) {
    return std::unexpected(DriverError::endpoint_failure(pipe_path, stream.error().message));
  }
  return std::move(*stream);
}

std::expected<std::shared_ptr<ServiceConnection>, DriverError> bind_service_session(
    const std::string& pipe_path, const TrustedSessionOptions& options, DaemonClientKind client_kind,
    const ServiceConnectionOptions& connection) {
  ExchangeOptions exchange;
  exchange.peer_pid = connection.peer_pid;
  auto metadata = request_daemon_metadata(pipe_path, exchange);
  if (!metadata) {
    return std::unexpected(DriverError::endpoint_failure(
        pipe_path, "read service compatibility metadata: " + metadata.error().message));
  }
  if (auto compatible = check_compatibility(*metadata); !compatible) {
    return std::unexpected(compatible.error());
  }
  auto stream = connect_service_pipe(pipe_path, connection.peer_pid);
  if (!stream) {
    return std::unexpected(stream.error());
  }
  auto service = std::make_shared<ServiceConnection>(pipe_path, std::move(*stream), connection);
  DaemonRequest begin;
  begin.method = "trusted_session_begin";
  begin.args = to_value(options);
  begin.client_kind = client_kind;
  auto result = service->request(begin);
  if (!result) {
    return std::unexpected(result.error());
  }
  std::optional<Value> value(std::move(*result));
  auto credential = take_credential(value);
  if (!credential) {
    return std::unexpected(DriverError::failure("trusted service bind omitted resume credential"));
  }
  service->set_credential(*credential);
  support::wipe(*credential);
  return service;
}

std::expected<std::shared_ptr<DriverSession>, DriverError> create_trusted_session(
    const Driver& driver, const TrustedSessionOptions& options, const ServiceConnectionOptions& connection) {
  if (const auto* inprocess = std::get_if<InProcessTransport>(driver.transport.get())) {
    auto session = create_inprocess_session(*inprocess->driver, options);
    if (!session) {
      return std::unexpected(std::move(session.error()));
    }
    return std::make_shared<DriverSession>(DriverSession::InProcess{std::move(*session)});
  }
  if (const auto* worker = std::get_if<PrivateWorkerTransport>(driver.transport.get())) {
    auto handle = bind_private_worker_session(*worker->worker, options);
    if (!handle) {
      return std::unexpected(std::move(handle.error()));
    }
    return std::make_shared<DriverSession>(DriverSession::Worker{std::move(*handle), worker->worker});
  }
  if (std::holds_alternative<RemoteDaemonTransport>(*driver.transport)) {
    return std::unexpected(DriverError::invalid_input(std::string(kRemoteTrustedSessionRefusal)));
  }
  const auto& transport = std::get<TrustedServiceTransport>(*driver.transport);
  ServiceConnectionOptions effective = connection;
  if (!effective.peer_pid) {
    effective.peer_pid = transport.endpoint->peer_pid();
  }
  auto service = bind_service_session(std::string(transport.endpoint->pipe_path()), options,
                                      transport.client_kind, effective);
  if (!service) {
    return std::unexpected(service.error());
  }
  return std::make_shared<DriverSession>(DriverSession::TrustedService{std::move(*service)});
}

}  // namespace ovro_driver_sdk
