#pragma once

// The driver runtime behind an in-process driver handle: the host's driver core, its authorization
// registry, the call gate every dispatch passes, the runtime's own thread, and an optional observer of
// finished calls. The host builds one and hands it over as a handle; the kit shuts it down when the
// last reference goes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/driver_runtime.hpp"
#include "ovro_driver_core/recording_recorder.hpp"
#include "ovro_driver_core/tool.hpp"
#include "ovro_driver_sdk/abi.h"
#include "support/runtime.hpp"

namespace ovro_driver_sdk {

struct RuntimeCallEvent {
  std::string tool;
  std::vector<std::string> capability_classes;
  // "r0" to "r4" or "unclassified".
  std::string effect_class;
  std::optional<std::string> session;
  std::optional<std::string> refusal_code;
  std::uint64_t at_ms = 0;
  // 0 ended, 1 refused, 2 failed; 3 existing browser profile, 4 and 6 session ended, 5 session started.
  std::uint8_t kind = 0;
};

// Called synchronously on the thread that runs the call, while the call gate's read side is held.
class RuntimeCallObserver {
 public:
  virtual ~RuntimeCallObserver() = default;
  virtual void on_call_event(const RuntimeCallEvent& event) = 0;
};

using RuntimeStopChannel = support::runtime::Channel<std::monostate>;

inline constexpr std::chrono::milliseconds kEndingSessionWait{10'000};

class DriverRuntime {
 public:
  struct Parts {
    std::shared_ptr<ovro_driver_core::DriverRuntime> core;
    std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry> registry;
    // The trajectory recording finalized after a call that ends its session and at shutdown; none when
    // not recording.
    std::shared_ptr<ovro_driver_core::TrajectoryRecorder> recording;
    std::shared_ptr<RuntimeCallObserver> observer;
    // How long a session's creation waits for its name's earlier session to finish ending (a call of
    // it returning after a cancel, its end running) before it refuses the name as still ending.
    std::chrono::milliseconds ending_session_wait = kEndingSessionWait;
  };

  explicit DriverRuntime(Parts parts);
  ~DriverRuntime();

  // Closed to new calls, its thread joined, its authorizations revoked, its sessions ended and its
  // recording finalized; only the first run acts. Runs when the last reference goes (the driver
  // handle's, a session's or a running call's); its host may run it earlier to close the runtime.
  // Should a step fail (an allocation), it throws that failure, the runtime closed and its thread
  // stopped all the same; the last reference going swallows it.
  void shut_down();
  DriverRuntime(const DriverRuntime&) = delete;
  DriverRuntime& operator=(const DriverRuntime&) = delete;

  // The runtime's own thread must end once it receives the unit message or finds the channel closed.
  // The channel needs room for one message: the thread itself may be the one that shuts the runtime down.
  void set_runtime_thread(std::shared_ptr<RuntimeStopChannel> stop, std::thread thread);

  const std::shared_ptr<ovro_driver_core::DriverRuntime>& core() const { return core_; }
  const std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry>& registry() const {
    return registry_;
  }
  const std::shared_ptr<ovro_driver_core::TrajectoryRecorder>& recording() const { return recording_; }
  const std::shared_ptr<const ovro_driver_core::AuthorizationContext>& runtime_context() const {
    return runtime_context_;
  }
  RuntimeCallObserver* observer() const { return observer_.get(); }
  bool closed() const { return closed_->load(std::memory_order_acquire); }
  std::uint64_t last_call_time() const { return last_call_time_.load(); }
  void record_call_time(std::uint64_t unix_seconds) { last_call_time_.store(unix_seconds); }
  std::shared_mutex& call_gate() { return call_gate_; }
  std::chrono::milliseconds ending_session_wait() const { return ending_session_wait_; }

  struct ThreadSlot {
    std::mutex mutex;
    std::optional<std::pair<std::shared_ptr<RuntimeStopChannel>, std::thread>> running;
  };

 private:
  void run_shutdown();

  std::shared_ptr<ovro_driver_core::DriverRuntime> core_;
  std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry> registry_;
  std::shared_ptr<ovro_driver_core::TrajectoryRecorder> recording_;
  std::shared_ptr<const ovro_driver_core::AuthorizationContext> runtime_context_;
  std::shared_ptr<RuntimeCallObserver> observer_;
  std::chrono::milliseconds ending_session_wait_;
  std::atomic<std::uint64_t> last_call_time_{0};
  // Every dispatch holds the read side for its whole call; nothing here takes the write side.
  std::shared_mutex call_gate_;
  std::shared_ptr<ThreadSlot> thread_slot_ = std::make_shared<ThreadSlot>();
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> shut_down_{false};
};

// Stops the runtime's thread: one unit message, then a wait for it unless called on that thread.
void join_runtime_thread(DriverRuntime::ThreadSlot& slot);

struct RuntimeClosed {};

// Into the driver core behind the call gate, inside the authorization context's task scope; reports
// the call to the observer and finalizes the session's recording after a call that ends it.
std::expected<ovro_driver_core::ToolCallOutcome, RuntimeClosed> dispatch_runtime_call(
    DriverRuntime& runtime, const std::shared_ptr<const ovro_driver_core::AuthorizationContext>& context,
    std::string_view tool, ovro_driver_core::Json arguments, std::stop_token stop);

ovro_driver_core::ToolCallOutcome refusal_outcome(std::string message);

// The two texts of a tool-call result object ("content", "isError", "structuredContent"). The completion's
// lays out each content item in the result form's order ("type" first) and has "isError" only when set;
// the daemon pipe's reply has every member in byte order and "isError" always.
enum class ResultLayout { completion, pipe };

std::string write_tool_call_outcome(const ovro_driver_core::ToolCallOutcome& outcome,
                                    ResultLayout form = ResultLayout::completion);

// The runtime's handle; abi_release_driver drops its reference, and the runtime shuts down once its
// sessions and their calls have let go of it too.
AbiDriverHandle* make_abi_driver_handle(std::shared_ptr<DriverRuntime> runtime);

// How many operation handles are out, submitted and not yet released. Read by tests, to see that a call
// that failed left none behind.
std::size_t live_operation_handles();

// One tool call run on the calling thread, for a host thread that would only wait for its completion:
// the checks and the session-bound call of abi_submit_tool_call without the hand-off to the executor
// and back, and so without an operation to cancel. The result text in the form asked for, or the
// status and message that the completion would have carried.
std::expected<std::string, std::pair<AbiStatus, std::string>> call_tool_on_this_thread(
    const AbiSessionHandle* session, std::string_view tool, std::string_view arguments,
    ResultLayout form = ResultLayout::completion) noexcept;

}  // namespace ovro_driver_sdk
