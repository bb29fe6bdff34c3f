#pragma once

// A driver process serving the pipe protocol as a trusted service: a trusted session bound on one
// long-lived connection, resumed on a new connection with a one-use credential when it breaks.

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ovro_driver_sdk/inprocess_transport.hpp"
#include "ovro_driver_sdk/pipe_protocol.hpp"
#include "ovro_driver_sdk/private_worker.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "ovro_driver_sdk/remote_daemon.hpp"
#include "ovro_driver_sdk/tool_result.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"
#include "support/secret_string.hpp"
#include "support/socket.hpp"

namespace ovro_driver_sdk {

// Where a trusted service listens and who this client is. Releasing the last reference tells the
// service that this client's session is over ("session_end").
class TrustedServiceEndpoint {
 public:
  TrustedServiceEndpoint(std::string pipe_path, std::string client_id, std::optional<pid_t> peer_pid);
  ~TrustedServiceEndpoint();
  TrustedServiceEndpoint(const TrustedServiceEndpoint&) = delete;
  TrustedServiceEndpoint& operator=(const TrustedServiceEndpoint&) = delete;

  const std::string& pipe_path() const { return pipe_path_; }
  const std::string& client_id() const { return client_id_; }
  // The daemon's process id when the host launched it; every connection's peer must then be it.
  std::optional<pid_t> peer_pid() const { return peer_pid_; }

 private:
  std::string pipe_path_;
  std::string client_id_;
  std::optional<pid_t> peer_pid_;
};

struct TrustedServiceTransport {
  std::shared_ptr<TrustedServiceEndpoint> endpoint;
  DaemonClientKind client_kind = DaemonClientKind::unknown;
};

struct InProcessTransport {
  std::shared_ptr<InProcessDriver> driver;
};

struct PrivateWorkerTransport {
  std::shared_ptr<PrivateWorker> worker;
};

struct RemoteDaemonTransport {
  std::shared_ptr<RemoteCarrier> carrier;
};

// The transports a driver is reached through; the app uses the trusted service only.
using DriverTransport =
    std::variant<TrustedServiceTransport, InProcessTransport, PrivateWorkerTransport, RemoteDaemonTransport>;

struct Driver {
  std::shared_ptr<const DriverTransport> transport;
  DriverMetadata metadata;
};

struct ServiceConnectionOptions {
  std::optional<pid_t> peer_pid;
  // Paces the resume attempts; tests count the pauses instead of waiting them out.
  support::runtime::Clock* clock = nullptr;
  std::size_t max_reply_bytes = kMaxReplyLineBytes;
};

class ServiceConnection {
 public:
  ServiceConnection(std::string pipe_path, support::socket::Stream stream, ServiceConnectionOptions options);
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;

  const std::string& pipe_path() const { return pipe_path_; }

  // One request on the connection, resuming it first when it is broken.
  std::expected<support::json::Value, DriverError> request(const DaemonRequest& envelope);
  // Sends "trusted_session_end" (resuming first when broken) and leaves the connection broken. Fails,
  // the connection as it was, only when no memory could be had to send it.
  std::expected<void, SessionCloseError> end() noexcept;
  void mark_broken();
  // Safe from any thread: a request blocked on the daemon fails at once, as if the daemon had closed
  // the connection, and the connection is never resumed again. Used when the daemon is being stopped.
  void interrupt();

  // Stores the first credential of a new binding.
  void set_credential(std::string_view credential);
  bool broken() const;
  bool has_credential() const;
  // Without blocking: whether the next request would go out on this same connection, that is, it is
  // neither broken nor interrupted and the service has not shut its end of it.
  bool connected() const;

 private:
  struct State {
    support::SecretString credential;
    support::socket::Stream stream;
    support::socket::LineReader reader;
    bool broken = false;
  };

  std::expected<void, DriverError> resume(State& state);
  void replace_stream(State& state, support::socket::Stream stream);

  std::string pipe_path_;
  ServiceConnectionOptions options_;
  support::runtime::Clock& clock_;
  mutable std::mutex mutex_;
  State state_;
  // Guards the descriptor that interrupt() shuts down against its replacement by a resume.
  std::mutex stream_mutex_;
  std::atomic<bool> interrupted_{false};
};

// A session on which tools are called; shared by reference. Releasing the last reference to a session
// that was never closed runs its transport's release path: a trusted-service connection is marked
// broken and sends nothing, an in-process handle is released, a worker session is closed on a detached
// thread, a remote channel is closed in the background. Nothing there throws: a close that finds no
// thread (or no memory) to run on runs on the releasing thread instead, bounded.
class DriverSession {
 public:
  struct TrustedService {
    std::shared_ptr<ServiceConnection> connection;
  };
  struct InProcess {
    std::shared_ptr<InProcessSession> session;
  };
  struct Worker {
    std::string session_handle;
    std::shared_ptr<PrivateWorker> worker;
  };
  struct Remote {
    std::shared_ptr<RemoteSessionChannel> channel;
  };
  using Kind = std::variant<TrustedService, InProcess, Worker, Remote>;

  explicit DriverSession(Kind kind);
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  // Checks the arguments (a JSON object), runs the call on the blocking-task pool and reads the result.
  std::expected<ToolResult, DriverError> call_tool(support::runtime::Runtime& runtime, std::string name,
                                                   std::string_view arguments, std::stop_token stop = {});

  // Ends the session on its transport; only the first close that succeeds acts. A close that fails
  // reached nothing on the far side and leaves the session open, so a later close can try again.
  std::expected<void, SessionCloseError> close() noexcept;
  bool closed() const { return closed_.load(); }
  const Kind& kind() const { return kind_; }

 private:
  Kind kind_;
  std::atomic<bool> closed_{false};
};

// A transport for the service at `pipe_path`, or at the default pipe "ovro-driver" in the user's
// runtime folder when none is given.
std::expected<DriverTransport, DriverError> trusted_service_driver(
    std::optional<std::string> pipe_path, std::optional<pid_t> peer_pid = std::nullopt);

std::expected<void, DriverError> check_compatibility(const DriverMetadata& metadata);

// The arguments text as a JSON object, or the invalid-arguments error naming the tool.
std::expected<support::json::Value, DriverError> parse_tool_arguments(std::string_view name,
                                                                      std::string_view text);

// Remote drivers are refused: their host binds a new logical channel for each session.
std::expected<std::shared_ptr<DriverSession>, DriverError> create_trusted_session(
    const Driver& driver, const TrustedSessionOptions& options,
    const ServiceConnectionOptions& connection = {});

std::expected<std::shared_ptr<ServiceConnection>, DriverError> bind_service_session(
    const std::string& pipe_path, const TrustedSessionOptions& options, DaemonClientKind client_kind,
    const ServiceConnectionOptions& connection = {});

std::expected<support::socket::Stream, DriverError> connect_service_pipe(const std::string& pipe_path,
                                                                         std::optional<pid_t> peer_pid);

}  // namespace ovro_driver_sdk
