#pragma once

#include <memory>
#include <string>

#include "ovro_driver_sdk/embedded_daemon.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

inline support::runtime::Clock& clock_of(const EmbeddedDaemon& daemon) {
  return daemon.clock != nullptr ? *daemon.clock : support::runtime::SystemClock::instance();
}

// Only a running slot is touched: when its child has exited, the slot is emptied and the process
// record released. The caller holds the lifecycle lock.
void reap_exited_daemon(EmbeddedDaemonState& state);

// Waits for the lifecycle slot to change; false when `stop` came first. The caller holds the lock.
bool wait_for_change(DaemonLifecycle& lifecycle, std::unique_lock<std::mutex>& lock,
                     const std::stop_token& stop);

// Empties the slot when it still holds `State` (starting or stopping) for this launch, and wakes
// every waiter: how a launch or a stop that gives up halfway leaves.
template <class State>
void release_slot(DaemonLifecycle& lifecycle, const std::string& launch_id) {
  std::lock_guard lock(lifecycle.mutex);
  if (auto* held = std::get_if<State>(&lifecycle.state); held != nullptr && held->launch_id == launch_id) {
    lifecycle.state = std::monostate{};
  }
  lifecycle.notify_changed_locked();
}

}  // namespace ovro_driver_sdk::detail
