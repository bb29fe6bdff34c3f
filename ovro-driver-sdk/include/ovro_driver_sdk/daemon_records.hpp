#pragma once

// The records of one launched embedded daemon and the lifecycle slot that owns it: at most one daemon
// process per handle, moving from empty through starting to running, and through stopping back.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "support/process.hpp"

namespace ovro_driver_sdk {

struct EmbeddedDaemonInfo {
  std::string socket_path;
  std::string launch_id;
  std::string driver_version;
  std::string contract_version;
  std::string mcp_protocol_version;
  // Runs the driver in its "mcp" mode against this daemon; carried for its holders, not run here.
  support::process::Command mcp_command;
  std::uint32_t pid = 0;
};

enum class EmbeddedDaemonErrorKind : std::uint8_t {
  invalid_options,
  endpoint_busy,
  launch_failed,
  cancelled,
  startup_timeout,
  exited,
  incompatible,
  failed,
};

struct EmbeddedDaemonError {
  EmbeddedDaemonErrorKind kind = EmbeddedDaemonErrorKind::failed;
  // The pipe path (endpoint busy) or the executable's path (launch failed).
  std::string subject;
  std::string message;
  // Startup timeout: the configured time-out in milliseconds; exited: the exit code.
  std::int64_t number = 0;

  // English, for developers; never shown to users.
  std::string describe() const;
};

// One launched daemon, owned by exactly one place at a time. Its child's standard input is the
// liveness end: the daemon exits when it is closed.
struct EmbeddedProcess {
  support::process::Child child;
  EmbeddedDaemonInfo info;
};

struct DaemonStarting {
  std::string launch_id;
  std::shared_ptr<std::atomic<bool>> stop;
};

struct DaemonStopping {
  std::string launch_id;
};

using EmbeddedDaemonState =
    std::variant<std::monostate, DaemonStarting, std::unique_ptr<EmbeddedProcess>, DaemonStopping>;

// The lifecycle lock, the slot and the change notification. The lock is held only to look at and
// change the slot, never across a wait, a kill or any input and output.
class DaemonLifecycle {
 public:
  DaemonLifecycle() = default;
  DaemonLifecycle(const DaemonLifecycle&) = delete;
  DaemonLifecycle& operator=(const DaemonLifecycle&) = delete;
  // The last reference went: a running daemon is killed (and reaped in the background) without
  // waiting, a launch under way is told to stop.
  ~DaemonLifecycle();

  std::mutex mutex;
  std::condition_variable_any changed;
  EmbeddedDaemonState state;
  // Advanced on every change a waiter may be waiting for.
  std::uint64_t generation = 0;

  void notify_changed_locked() {
    ++generation;
    changed.notify_all();
  }
};

}  // namespace ovro_driver_sdk
