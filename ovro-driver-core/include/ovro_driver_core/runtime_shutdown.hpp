#pragma once

// Shutting one in-process driver runtime down: close it to new sessions, wait for its thread, revoke
// every authorization context, end and forget the runtime's sessions with their capture scopes, drop
// its snapshot store, and finalize its recording once.

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "ovro_driver_core/authorization.hpp"

namespace ovro_driver_core {

class SessionRegistry;

// What shutdown needs of the runtime handle the kit owns.
struct DriverRuntimeShutdown {
  std::shared_ptr<SessionAuthorizationRegistry> registry;
  std::shared_ptr<const AuthorizationContext> own_context;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> join_runtime_thread;
  // True on the runtime's own thread, which must never join itself.
  std::function<bool()> on_runtime_thread;
  std::function<void()> finalize_recording;
  SessionRegistry* sessions = nullptr;  // the process-wide registry when unset
};

// Ready when every step has run. Called on the runtime's own thread (its last handle dropped inside a
// call), the steps after closing move to another thread, so the join still happens before sessions are
// forgotten and no call of the runtime can create entries afterwards. When no thread can be made they
// run on the calling thread, whose join then only sends the stop and lets the thread go.
// `join_runtime_thread` must therefore never wait when called on the runtime's own thread.
std::shared_future<void> shutdown_driver_runtime(std::shared_ptr<DriverRuntimeShutdown> runtime);

}  // namespace ovro_driver_core
