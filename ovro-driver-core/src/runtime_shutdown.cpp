#include "ovro_driver_core/runtime_shutdown.hpp"

#include <thread>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/capture_scope.hpp"
#include "ovro_driver_core/session.hpp"

namespace ovro_driver_core {

namespace {

void run_after_close(const DriverRuntimeShutdown& runtime, bool first) {
  if (runtime.join_runtime_thread) {
    runtime.join_runtime_thread();
  }
  if (runtime.registry) {
    runtime.registry->revoke_all();
  }
  SessionRegistry& sessions = runtime.sessions != nullptr ? *runtime.sessions : driver_sessions();
  if (runtime.own_context) {
    const std::string runtime_key = authorization_context_key(*runtime.own_context);
    const std::string prefix = runtime_namespace_prefix(runtime.own_context->fields().runtime_generation);
    sessions.end_sessions_with_prefix(prefix);
    sessions.forget_sessions_with_prefix(prefix);
    sessions.lift_runtime_suspension(runtime_key);
    (void)forget_session_snapshots(runtime_key);
  }
  if (first && runtime.finalize_recording) {
    try {
      runtime.finalize_recording();
    } catch (...) {
      // A failed finalization is dropped: the runtime is going away either way.
    }
  }
}

}  // namespace

std::shared_future<void> shutdown_driver_runtime(std::shared_ptr<DriverRuntimeShutdown> runtime) {
  const bool first = !runtime->closed->exchange(true, std::memory_order_acq_rel);
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  if (runtime->on_runtime_thread && runtime->on_runtime_thread()) {
    try {
      std::thread([runtime, first, done] {
        // A step that fails (an allocation) must not end the process from a thread nobody joins; the
        // join of the runtime's thread, the first step, has then already run.
        try {
          run_after_close(*runtime, first);
        } catch (...) {
        }
        done->set_value();
      }).detach();
      return finished;
    } catch (const std::system_error&) {
      // No thread to hand the steps to: they run here, and the join, on this very thread, sends the stop
      // and lets the thread go without waiting for itself; left out, the thread would never stop and its
      // handle, still joinable, would end the process when the runtime goes.
      run_after_close(*runtime, first);
      done->set_value();
      return finished;
    }
  }
  run_after_close(*runtime, first);
  done->set_value();
  return finished;
}

}  // namespace ovro_driver_core
