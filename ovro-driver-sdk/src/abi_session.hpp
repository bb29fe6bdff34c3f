#pragma once

// What the in-process handles hold: the trusted session bound in the runtime's authorization registry,
// and one submitted call whose completion is a once-flag raced by the call's end and its cancel.

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_sdk/abi.h"
#include "ovro_driver_sdk/abi_runtime.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

// The names the pipeline gives a session's calls in the driver core: the runtime's namespace, then the
// name, unless it is already namespaced (or "default", or empty).
std::string namespaced_session_name(const std::string& prefix, std::string name);
// The key a session's name is claimed under: the pipeline's, and for the reserved "default", which the
// pipeline leaves as it is, the runtime's own, so that each runtime's "default" is a name of its own.
std::string session_name_key(const std::string& prefix, const std::string& name);

// Revokes its connection's authorization and removes its lease's when the last reference goes, and
// ends the core's record of the session then or, after a successful end_session, once its last call
// has returned, whichever comes first. Its name is live from its creation, ending from its host's
// release or its end, and free once the record has ended and been forgotten. Once its authorization
// has expired or idled out, a create of its name ends it and takes the name: its handle, still held,
// then ends nothing of the new session's.
class AbiSession {
 public:
  AbiSession(std::string public_session, std::shared_ptr<DriverRuntime> runtime,
             std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry> registry,
             std::shared_ptr<ovro_driver_core::AuthorizationContext> context,
             ovro_driver_core::TrustedHostLease lease, ovro_driver_core::ActionConnection connection,
             ovro_driver_core::ClaimedSessionName name);
  ~AbiSession();
  AbiSession(const AbiSession&) = delete;
  AbiSession& operator=(const AbiSession&) = delete;

  const std::string& public_session() const { return public_session_; }
  DriverRuntime& runtime() const { return *runtime_; }
  const std::shared_ptr<const ovro_driver_core::AuthorizationContext>& context() const { return context_; }
  // After a successful end_session: the authorization goes now, the record once no call runs.
  void revoke();
  // The host let go of its handle: the name is ending until the session's last call has returned.
  void let_go() noexcept;
  // Brackets every call that runs on the session, from its submission to its return.
  void enter_call();
  void leave_call() noexcept;

 private:
  void retire() noexcept;

  std::string public_session_;
  std::shared_ptr<DriverRuntime> runtime_;
  std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry> registry_;
  std::shared_ptr<const ovro_driver_core::AuthorizationContext> context_;
  ovro_driver_core::TrustedHostLease lease_;
  ovro_driver_core::ActionConnection connection_;
  // The session's own claim on its name: only this session's end marks it ending or frees it.
  ovro_driver_core::ClaimedSessionName name_;
  std::atomic<bool> retired_{false};
  std::mutex calls_mutex_;
  std::size_t running_calls_ = 0;
  bool retire_when_idle_ = false;
};

// One call's hold on its session: entered when made, left when let go of, however the call ends.
class SessionCall {
 public:
  explicit SessionCall(std::shared_ptr<AbiSession> session) : session_(std::move(session)) {
    session_->enter_call();
  }
  SessionCall(SessionCall&& other) noexcept = default;
  SessionCall& operator=(SessionCall&&) = delete;
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;
  ~SessionCall() { reset(); }

  AbiSession& operator*() const { return *session_; }
  void reset() noexcept {
    if (auto session = std::move(session_)) {
      session->leave_call();
    }
  }

 private:
  std::shared_ptr<AbiSession> session_;
};

class AbiOperation {
 public:
  AbiOperation(AbiCompletionCallback callback, void* context) : callback_(callback), context_(context) {}

  // Calls the callback unless the call already completed; exactly one caller wins.
  void complete(AbiStatus status, std::string_view result, std::string_view error);
  std::stop_token stop_token() const { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }
  bool cancelled() const { return cancelled_.load(); }
  void mark_cancelled() { cancelled_.store(true); }

 private:
  AbiCompletionCallback callback_;
  void* context_;
  std::atomic<bool> completed_{false};
  std::atomic<bool> cancelled_{false};
  std::stop_source stop_;
};

// Runs the session-bound call on the executor; the call's end completes the operation.
void start_abi_call(support::runtime::Runtime& executor, std::shared_ptr<AbiOperation> operation,
                    std::shared_ptr<AbiSession> session, std::string tool, support::json::Value arguments);
// Stops the call's task and completes the operation with status 5 on the executor, unless it ended first.
void cancel_abi_call(const std::shared_ptr<AbiOperation>& operation);

// The result text in the given form, or the status and message of a failed call.
std::expected<std::string, std::pair<AbiStatus, std::string>> run_session_bound_call(
    AbiSession& session, std::string_view tool, support::json::Value arguments, std::stop_token stop,
    ResultLayout form = ResultLayout::completion);

}  // namespace ovro_driver_sdk::detail
