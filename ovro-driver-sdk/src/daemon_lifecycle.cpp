#include "daemon_lifecycle.hpp"

#include <new>
#include <optional>

#include "clock_wait.hpp"

namespace ovro_driver_sdk {
namespace {

using detail::Waited;

std::unexpected<EmbeddedDaemonError> stop_failed(std::string message) {
  return std::unexpected(EmbeddedDaemonError{EmbeddedDaemonErrorKind::failed, {}, std::move(message), 0});
}

// Owns the process a stop took out of the slot. Dropped while it still holds it (the stop was
// abandoned), it kills the daemon, leaves it to the background reaper and empties the slot.
class ProcessGuard {
 public:
  ProcessGuard(std::shared_ptr<EmbeddedDaemon> daemon, std::unique_ptr<EmbeddedProcess> process)
      : daemon_(std::move(daemon)), process_(std::move(process)) {}
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard() {
    if (!process_) {
      return;
    }
    process_->child.close_stdin();
    (void)process_->child.kill();
    // Moved, not copied: a destructor has no room for an allocation that fails.
    const std::string launch_id = std::move(process_->info.launch_id);
    process_.reset();
    detail::release_slot<DaemonStopping>(daemon_->lifecycle, launch_id);
  }

  EmbeddedProcess& process() { return *process_; }
  std::unique_ptr<EmbeddedProcess> disarm() { return std::move(process_); }

 private:
  std::shared_ptr<EmbeddedDaemon> daemon_;
  std::unique_ptr<EmbeddedProcess> process_;
};

// The stop from the moment its guard holds the process: a failure that leaves it (for want of memory)
// leaves the guard armed, which kills the daemon.
std::expected<DaemonStopped, EmbeddedDaemonError> stop_guarded(EmbeddedDaemon& daemon, ProcessGuard& guard,
                                                               const std::stop_token& stop) {
  auto& lifecycle = daemon.lifecycle;
  auto& child = guard.process().child;
  auto& clock = detail::clock_of(daemon);
  // Taken before the input closes, so whoever sees the daemon told to go knows the deadline is set.
  const auto deadline = detail::deadline_after(clock, daemon.shutdown_timeout);
  child.close_stdin();

  std::expected<DaemonStopped, EmbeddedDaemonError> outcome = DaemonStopped{};
  auto waited = detail::wait_on_clock(clock, deadline, stop, [&](std::chrono::milliseconds slice) {
    auto exited = child.wait_for(slice);
    if (!exited) {
      outcome = stop_failed("wait for embedded daemon: " + exited.error().message());
      return true;
    }
    if (exited->has_value()) {
      outcome = DaemonStopped{**exited, false};
      return true;
    }
    return false;
  });
  if (waited == Waited::stopped) {
    // Abandoned: the guard kills the daemon and empties the slot.
    return std::unexpected(EmbeddedDaemonError{EmbeddedDaemonErrorKind::cancelled, {}, {}, 0});
  }
  if (waited == Waited::deadline) {
    if (auto killed = child.kill(); !killed) {
      outcome = stop_failed("force-kill embedded daemon: " + killed.error().message());
    } else if (auto reaped = child.wait(); !reaped) {
      outcome = stop_failed("reap force-killed embedded daemon: " + reaped.error().message());
    } else {
      outcome = DaemonStopped{*reaped, true};
    }
  }
  auto process = guard.disarm();
  {
    std::lock_guard lock(lifecycle.mutex);
    lifecycle.state = std::monostate{};
    lifecycle.notify_changed_locked();
  }
  process.reset();
  return outcome;
}

}  // namespace

namespace detail {

void reap_exited_daemon(EmbeddedDaemonState& state) {
  auto* running = std::get_if<std::unique_ptr<EmbeddedProcess>>(&state);
  if (running == nullptr) {
    return;
  }
  auto exited = (*running)->child.try_wait();
  if (exited && exited->has_value()) {
    state = std::monostate{};
  }
}

bool wait_for_change(DaemonLifecycle& lifecycle, std::unique_lock<std::mutex>& lock,
                     const std::stop_token& stop) {
  const std::uint64_t seen = lifecycle.generation;
  return lifecycle.changed.wait(lock, stop, [&] { return lifecycle.generation != seen; });
}

}  // namespace detail

DaemonLifecycle::~DaemonLifecycle() {
  std::lock_guard lock(mutex);
  if (auto* starting = std::get_if<DaemonStarting>(&state)) {
    starting->stop->store(true);
  }
  // Releasing the process closes its input, kills it and hands it to the background reaper; in a
  // sanitizer build it is first let end on its own, so its leak check runs (support::process::Child).
  state = std::monostate{};
}

std::string EmbeddedDaemonError::describe() const {
  switch (kind) {
    case EmbeddedDaemonErrorKind::invalid_options:
      return "invalid embedded daemon options: " + message;
    case EmbeddedDaemonErrorKind::endpoint_busy:
      return "embedded daemon endpoint " + subject + " is busy: " + message;
    case EmbeddedDaemonErrorKind::launch_failed:
      return "failed to launch embedded daemon " + subject + ": " + message;
    case EmbeddedDaemonErrorKind::cancelled:
      return "embedded daemon launch was cancelled";
    case EmbeddedDaemonErrorKind::startup_timeout:
      return "embedded daemon did not become ready within " + std::to_string(number) + " ms";
    case EmbeddedDaemonErrorKind::exited:
      return "embedded daemon exited during startup with code " + std::to_string(number);
    case EmbeddedDaemonErrorKind::incompatible:
      return "embedded daemon is incompatible: " + message;
    case EmbeddedDaemonErrorKind::failed:
      return "embedded daemon failed: " + message;
  }
  return message;
}

void terminate_launched_child(support::process::Child& child, support::runtime::Clock& clock) {
  auto exited = detail::wait_on_clock(clock, detail::deadline_after(clock, std::chrono::milliseconds(250)),
                                      {}, [&](std::chrono::milliseconds slice) {
                                        auto waited = child.wait_for(slice);
                                        return !waited || waited->has_value();
                                      });
  if (exited == Waited::ready && child.status()) {
    return;
  }
  (void)child.kill();
  (void)child.wait();
}

std::expected<DaemonStopped, EmbeddedDaemonError> stop_embedded_daemon(
    const std::shared_ptr<EmbeddedDaemon>& daemon, std::stop_token stop) {
  auto& lifecycle = daemon->lifecycle;
  std::unique_ptr<EmbeddedProcess> taken;
  {
    std::unique_lock lock(lifecycle.mutex);
    for (;;) {
      detail::reap_exited_daemon(lifecycle.state);
      if (std::holds_alternative<std::monostate>(lifecycle.state)) {
        return DaemonStopped{};
      }
      if (auto* running = std::get_if<std::unique_ptr<EmbeddedProcess>>(&lifecycle.state)) {
        std::optional<DaemonStopping> stopping;
        try {
          stopping.emplace(DaemonStopping{(*running)->info.launch_id});
        } catch (const std::bad_alloc&) {
          // No room to mark the stop: the daemon is killed at once and the slot emptied, so no daemon
          // is left running for want of memory.
          taken = std::move(*running);
          lifecycle.state = std::monostate{};
          lifecycle.notify_changed_locked();
          lock.unlock();
          taken->child.close_stdin();
          (void)taken->child.kill();
          taken.reset();
          return std::unexpected(EmbeddedDaemonError{EmbeddedDaemonErrorKind::failed, {}, {}, 0});
        }
        taken = std::move(*running);
        lifecycle.state = std::move(*stopping);
        break;
      }
      if (auto* starting = std::get_if<DaemonStarting>(&lifecycle.state)) {
        starting->stop->store(true);
      }
      if (!detail::wait_for_change(lifecycle, lock, stop)) {
        return std::unexpected(EmbeddedDaemonError{EmbeddedDaemonErrorKind::cancelled, {}, {}, 0});
      }
    }
  }
  ProcessGuard guard(daemon, std::move(taken));
  try {
    return stop_guarded(*daemon, guard, stop);
  } catch (const std::bad_alloc&) {
    // The guard kills the daemon and empties the slot; the reason goes unsaid, for want of memory.
    return std::unexpected(EmbeddedDaemonError{EmbeddedDaemonErrorKind::failed, {}, {}, 0});
  }
}

}  // namespace ovro_driver_sdk
