#include "ovro_driver_sdk/embedded_host.hpp"

#include "clock_wait.hpp"
#include "daemon_lifecycle.hpp"
#include "ovro_driver_sdk/embedded_daemon.hpp"
#include "ovro_driver_sdk/kit_tasks.hpp"

namespace ovro_driver_sdk {

std::expected<Driver, DriverError> connect_driver(support::runtime::Runtime& runtime,
                                                  DriverTransport transport, std::stop_token stop) {
  std::optional<std::expected<DriverMetadata, DriverError>> other;
  if (const auto* inprocess = std::get_if<InProcessTransport>(&transport)) {
    other = inprocess_driver_metadata(*inprocess->driver);
  } else if (const auto* worker = std::get_if<PrivateWorkerTransport>(&transport)) {
    other = private_worker_metadata(runtime, worker->worker, stop);
  } else if (const auto* remote = std::get_if<RemoteDaemonTransport>(&transport)) {
    other = remote_driver_metadata(remote->carrier, stop, RemoteRequestOptions{.runtime = &runtime});
  }
  if (other) {
    // Taken as it reads: only the trusted service is held to the kit's versions.
    if (!*other) {
      return std::unexpected(std::move(other->error()));
    }
    return Driver{std::make_shared<const DriverTransport>(std::move(transport)), std::move(**other)};
  }
  const auto& endpoint = *std::get<TrustedServiceTransport>(transport).endpoint;
  std::string pipe_path = endpoint.pipe_path();
  auto task = runtime.spawn_blocking(
      [pipe_path, pid = endpoint.peer_pid()] { return daemon_metadata_task(pipe_path, pid); });
  auto joined = detail::await_task(task, stop);
  if (!joined) {
    return std::unexpected(
        DriverError::failure("daemon compatibility task failed: " + joined.error().message));
  }
  if (!*joined) {
    return std::unexpected(DriverError::endpoint_failure(pipe_path, joined->error().message));
  }
  if (auto compatible = check_compatibility(**joined); !compatible) {
    return std::unexpected(compatible.error());
  }
  return Driver{std::make_shared<const DriverTransport>(std::move(transport)), std::move(**joined)};
}

std::optional<std::pair<std::string, std::uint32_t>> start_embedded_driver(
    support::runtime::Runtime& runtime, const std::shared_ptr<EmbeddedDriverHost>& host, bool unrestricted,
    std::stop_token stop) {
  if (unrestricted != host->unrestricted) {
    return std::nullopt;
  }
  const int verified = host->helper.file.get();
  if (!verify_driver_helper_file(verified, host->helper.path)) {
    return std::nullopt;
  }
  auto image = seal_driver_image(verified);
  if (!image) {
    return std::nullopt;
  }
  auto info = start_embedded_daemon(runtime, host->daemon, *image, stop);
  if (!info) {
    return std::nullopt;
  }
  if (info->driver_version != kDriverVersion || info->pid == 0) {
    (void)stop_embedded_daemon(host->daemon, stop);
    return std::nullopt;
  }
  std::shared_ptr<DriverSession> session;
  bool foreign = false;
  {
    // The transport goes at the end of this block, while the daemon still runs: releasing it tells
    // the daemon that this client is done with its one-shot exchanges.
    auto transport = trusted_service_driver(info->socket_path, static_cast<pid_t>(info->pid));
    if (!transport) {
      return std::nullopt;
    }
    auto driver = connect_driver(runtime, std::move(*transport), stop);
    if (!driver) {
      return std::nullopt;
    }
    const DriverMetadata& metadata = driver->metadata;
    foreign = !metadata.embedded || metadata.pid != info->pid || metadata.host_bundle_id != kHostBundleId;
    if (!foreign) {
      ServiceConnectionOptions connection;
      connection.peer_pid = static_cast<pid_t>(info->pid);
      auto created =
          create_trusted_session(*driver, TrustedSessionOptions(host->session_options), connection);
      if (!created) {
        return std::nullopt;
      }
      session = std::move(*created);
    }
  }
  if (foreign) {
    (void)stop_embedded_daemon(host->daemon, stop);
    return std::nullopt;
  }
  {
    auto slot = host->session.lock();
    if (!slot) {
      return std::nullopt;
    }
    // The session it held before goes with the swap, after the lock.
    std::swap(**slot, session);
  }
  return std::pair{info->launch_id, info->pid};
}

bool embedded_driver_running(EmbeddedDriverHost& host) {
  auto& lifecycle = host.daemon->lifecycle;
  std::lock_guard lock(lifecycle.mutex);
  if (!std::holds_alternative<std::unique_ptr<EmbeddedProcess>>(lifecycle.state)) {
    return false;
  }
  detail::reap_exited_daemon(lifecycle.state);
  if (std::holds_alternative<std::unique_ptr<EmbeddedProcess>>(lifecycle.state)) {
    return true;
  }
  lifecycle.notify_changed_locked();
  return false;
}

bool embedded_session_connected(EmbeddedDriverHost& host) {
  std::shared_ptr<DriverSession> session;
  {
    auto slot = host.session.lock();
    if (!slot) {
      return false;
    }
    session = **slot;
  }
  if (!session || session->closed()) {
    return false;
  }
  const auto* trusted = std::get_if<DriverSession::TrustedService>(&session->kind());
  return trusted == nullptr || trusted->connection->connected();
}

namespace {

// Ends the session within the daemon's shutdown time; whether it was closed. No failure leaves it,
// not even one for want of memory: the daemon's stop must still follow.
bool close_within_shutdown_time(support::runtime::Runtime& runtime, EmbeddedDriverHost& host,
                                const std::shared_ptr<DriverSession>& session,
                                std::stop_token stop) noexcept {
  bool closed = false;
  try {
    auto& clock = detail::clock_of(*host.daemon);
    auto task = runtime.spawn_blocking([session] { return session->close().has_value(); });
    auto waited =
        detail::wait_on_clock(clock, detail::deadline_after(clock, host.daemon->shutdown_timeout), stop,
                              [&](std::chrono::milliseconds slice) { return task.wait_for(slice); });
    // A close that could not be sent counts as failed, as one that hangs does.
    closed = waited == detail::Waited::ready && task.get().value_or(false);
  } catch (...) {
    closed = false;
  }
  if (!closed) {
    // A call or the session end that hangs on the daemon ends now; the close task finishes on its own
    // and nothing waits for it.
    if (const auto* trusted = std::get_if<DriverSession::TrustedService>(&session->kind())) {
      trusted->connection->interrupt();
    }
  }
  return closed;
}

}  // namespace

bool close_embedded_session(support::runtime::Runtime& runtime, EmbeddedDriverHost& host,
                            std::stop_token stop) {
  bool failed = false;
  {
    auto slot = host.session.lock();
    if (!slot) {
      return true;
    }
    std::shared_ptr<DriverSession> session = std::move(**slot);
    if (session) {
      failed = !close_within_shutdown_time(runtime, host, session, stop);
    }
  }
  auto stopped = stop_embedded_daemon(host.daemon, stop);
  return failed || !stopped;
}

}  // namespace ovro_driver_sdk
