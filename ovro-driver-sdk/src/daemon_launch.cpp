#include <atomic>
#include <memory>

#include "clock_wait.hpp"
#include "daemon_lifecycle.hpp"
#include "ovro_driver_sdk/kit_tasks.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_sdk {
namespace {

using detail::Waited;
using std::chrono::milliseconds;

constexpr milliseconds kReadinessPause{50};
constexpr milliseconds kMetadataWait{500};

std::unexpected<EmbeddedDaemonError> launch_error(EmbeddedDaemonErrorKind kind, std::string subject = {},
                                                  std::string message = {}, std::int64_t number = 0) {
  return std::unexpected(EmbeddedDaemonError{kind, std::move(subject), std::move(message), number});
}

// Empties the slot when the launch that marked it starting gives up, whichever way it leaves.
class StartGuard {
 public:
  StartGuard(std::shared_ptr<EmbeddedDaemon> daemon, std::string launch_id)
      : daemon_(std::move(daemon)), launch_id_(std::move(launch_id)) {}
  StartGuard(const StartGuard&) = delete;
  StartGuard& operator=(const StartGuard&) = delete;
  ~StartGuard() {
    if (armed_) {
      detail::release_slot<DaemonStarting>(daemon_->lifecycle, launch_id_);
    }
  }
  void disarm() { armed_ = false; }

 private:
  std::shared_ptr<EmbeddedDaemon> daemon_;
  std::string launch_id_;
  bool armed_ = true;
};

std::string debug_form(const std::optional<std::string>& text) {
  if (!text) {
    return "None";
  }
  std::string out = "Some(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\")";
}

}  // namespace

std::expected<void, std::string> check_daemon_handshake(const DaemonMetadata& metadata,
                                                        std::uint32_t spawned_pid,
                                                        std::string_view host_bundle_id) {
  if (metadata.pid != spawned_pid) {
    return std::unexpected("endpoint pid " + std::to_string(metadata.pid) + " does not match spawned pid " +
                           std::to_string(spawned_pid));
  }
  if (!metadata.embedded) {
    return std::unexpected("daemon did not confirm embedded mode");
  }
  if (!metadata.host_bundle_id || *metadata.host_bundle_id != host_bundle_id) {
    return std::unexpected("daemon host bundle id " + debug_form(metadata.host_bundle_id) +
                           " does not match " + std::string(host_bundle_id));
  }
  if (auto compatible = check_compatibility(metadata); !compatible) {
    constexpr std::string_view kPrefix = "incompatible daemon: ";
    std::string message = std::move(compatible.error().message);
    return std::unexpected(message.starts_with(kPrefix) ? message.substr(kPrefix.size()) : message);
  }
  return {};
}

support::process::Command embedded_mcp_command(std::string_view binary_path, std::string_view pipe_path,
                                               std::string_view host_bundle_id) {
  support::process::Command command;
  command.program = std::string(binary_path);
  command.args = {"mcp",
                  "--embedded",
                  "--socket",
                  std::string(pipe_path),
                  "--host-bundle-id",
                  std::string(host_bundle_id)};
  return command;
}

std::expected<EmbeddedDaemonInfo, EmbeddedDaemonError> start_embedded_daemon(
    support::runtime::Runtime& runtime, const std::shared_ptr<EmbeddedDaemon>& daemon,
    const SealedDriverImage& image, std::stop_token stop) {
  auto& lifecycle = daemon->lifecycle;
  auto& clock = detail::clock_of(*daemon);
  const std::string launch_id = support::uuid::v4();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::unique_lock lock(lifecycle.mutex);
    for (;;) {
      detail::reap_exited_daemon(lifecycle.state);
      if (auto* running = std::get_if<std::unique_ptr<EmbeddedProcess>>(&lifecycle.state)) {
        return (*running)->info;
      }
      if (std::holds_alternative<std::monostate>(lifecycle.state)) {
        break;
      }
      if (!detail::wait_for_change(lifecycle, lock, stop)) {
        return launch_error(EmbeddedDaemonErrorKind::cancelled);
      }
    }
    lifecycle.state = DaemonStarting{launch_id, stop_flag};
  }
  StartGuard guard(daemon, launch_id);

  std::string pipe_path;
  if (daemon->socket_path) {
    pipe_path = *daemon->socket_path;
  } else if (auto named = embedded_pipe_name(launch_id)) {
    pipe_path = std::move(*named);
  } else {
    return launch_error(EmbeddedDaemonErrorKind::failed, {}, named.error());
  }
  if (auto valid = validate_socket_path(pipe_path); !valid) {
    return launch_error(EmbeddedDaemonErrorKind::invalid_options, {}, valid.error().message);
  }
  if (daemon_pipe_listening(pipe_path)) {
    return launch_error(EmbeddedDaemonErrorKind::endpoint_busy, pipe_path,
                        "a named-pipe server is already listening");
  }

  auto spawned = support::process::spawn(embedded_daemon_command(*daemon, image.fd.get(), pipe_path));
  if (!spawned) {
    return launch_error(EmbeddedDaemonErrorKind::launch_failed, daemon->binary_path,
                        spawned.error().message());
  }
  support::process::Child child = std::move(*spawned);
  if (child.pid() <= 0) {
    return launch_error(EmbeddedDaemonErrorKind::launch_failed, daemon->binary_path,
                        "spawned process has no pid");
  }
  if (child.stdin_fd() < 0) {
    return launch_error(EmbeddedDaemonErrorKind::launch_failed, daemon->binary_path,
                        "failed to create parent-liveness stdin pipe");
  }
  const auto pid = static_cast<std::uint32_t>(child.pid());
  const auto deadline = detail::deadline_after(clock, daemon->startup_timeout);
  auto give_up = [&](EmbeddedDaemonErrorKind kind, std::string message = {}, std::int64_t number = 0) {
    terminate_launched_child(child, clock);
    return launch_error(kind, {}, std::move(message), number);
  };
  auto timed_out = [&] {
    return give_up(EmbeddedDaemonErrorKind::startup_timeout, {}, daemon->startup_timeout.count());
  };

  std::optional<DaemonMetadata> metadata;
  while (!metadata) {
    if (stop_flag->load() || stop.stop_requested()) {
      return give_up(EmbeddedDaemonErrorKind::cancelled);
    }
    auto exited = child.try_wait();
    if (!exited) {
      return launch_error(EmbeddedDaemonErrorKind::failed, {},
                          "inspect startup child: " + exited.error().message());
    }
    if (exited->has_value()) {
      return launch_error(EmbeddedDaemonErrorKind::exited, {}, {}, (*exited)->code.value_or(-1));
    }
    if (deadline && clock.now_monotonic() >= *deadline) {
      return timed_out();
    }
    if (!daemon_pipe_listening(pipe_path)) {
      clock.sleep_for(stop, kReadinessPause);
      continue;
    }
    auto began = std::make_shared<std::atomic<bool>>(false);
    auto task = runtime.spawn_blocking([pipe_path, pid, began] {
      began->store(true);
      return daemon_metadata_task(pipe_path, static_cast<pid_t>(pid));
    });
    // The 500 ms bound the request, not the wait for a pool thread: on a loaded machine a thread can
    // take that long to be scheduled. Until the task begins, only the start-up deadline and a stop apply.
    auto waited = detail::wait_on_clock(clock, deadline, stop, [&](milliseconds slice) {
      return began->load() || task.wait_for(slice) || began->load() || stop_flag->load();
    });
    if (waited == Waited::stopped || stop_flag->load()) {
      return give_up(EmbeddedDaemonErrorKind::cancelled);
    }
    if (waited == Waited::deadline) {
      return timed_out();
    }
    auto answered = detail::wait_on_clock(clock, detail::deadline_after(clock, kMetadataWait), stop,
                                          [&](milliseconds slice) { return task.wait_for(slice); });
    if (answered == Waited::stopped) {
      return give_up(EmbeddedDaemonErrorKind::cancelled);
    }
    if (answered == Waited::deadline) {
      // The request is abandoned; it ends with its own receive deadline and nobody reads its result.
      return timed_out();
    }
    auto result = task.get();
    if (!result) {
      return give_up(EmbeddedDaemonErrorKind::failed,
                     "daemon metadata task failed: " + result.error().message);
    }
    if (*result) {
      metadata = std::move(**result);
    } else {
      clock.sleep_for(stop, kReadinessPause);
    }
  }

  if (auto handshake = check_daemon_handshake(*metadata, pid, daemon->host_bundle_id); !handshake) {
    return give_up(EmbeddedDaemonErrorKind::incompatible, handshake.error());
  }
  EmbeddedDaemonInfo info;
  info.socket_path = pipe_path;
  info.launch_id = launch_id;
  info.driver_version = metadata->driver_version;
  info.contract_version = metadata->contract_version;
  info.mcp_protocol_version = metadata->mcp_protocol_version;
  info.mcp_command = embedded_mcp_command(daemon->binary_path, pipe_path, daemon->host_bundle_id);
  info.pid = pid;

  auto process = std::make_unique<EmbeddedProcess>(EmbeddedProcess{std::move(child), info});
  {
    std::lock_guard lock(lifecycle.mutex);
    auto* starting = std::get_if<DaemonStarting>(&lifecycle.state);
    // A stop sets the flag under this lock, so a stop that came before this point is always seen.
    if (starting != nullptr && starting->launch_id == launch_id && !stop_flag->load()) {
      lifecycle.state = std::move(process);
      guard.disarm();
      lifecycle.notify_changed_locked();
      return info;
    }
  }
  terminate_launched_child(process->child, clock);
  return launch_error(EmbeddedDaemonErrorKind::cancelled);
}

}  // namespace ovro_driver_sdk
