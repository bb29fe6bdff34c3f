#include <cstdlib>
#include <cstring>

#include "abi_executor.hpp"
#include "abi_session.hpp"
#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_sdk::detail {
namespace {

constexpr std::string_view kCancelled = "Ovro Driver operation was cancelled";
constexpr std::string_view kAsyncPanic = "the native Ovro Driver core panicked during an async operation";

// Empty also when the copy could not be allocated.
AbiString owned_string(std::string_view text) {
  if (text.empty()) {
    return AbiString{nullptr, 0, 0};
  }
  auto* data = static_cast<std::uint8_t*>(std::malloc(text.size()));
  if (data == nullptr) {
    return AbiString{nullptr, 0, 0};
  }
  std::memcpy(data, text.data(), text.size());
  return AbiString{data, text.size(), text.size()};
}

}  // namespace

std::string namespaced_session_name(const std::string& prefix, std::string name) {
  if (!name.empty() && name != "default" && !name.starts_with(prefix)) {
    name.insert(0, prefix);
  }
  return name;
}

std::string session_name_key(const std::string& prefix, const std::string& name) {
  return name == "default" ? prefix + name : namespaced_session_name(prefix, name);
}

AbiSession::AbiSession(std::string public_session, std::shared_ptr<DriverRuntime> runtime,
                       std::shared_ptr<ovro_driver_core::SessionAuthorizationRegistry> registry,
                       std::shared_ptr<ovro_driver_core::AuthorizationContext> context,
                       ovro_driver_core::TrustedHostLease lease,
                       ovro_driver_core::ActionConnection connection, ovro_driver_core::ClaimedSessionName name)
    : public_session_(std::move(public_session)),
      runtime_(std::move(runtime)),
      registry_(std::move(registry)),
      context_(std::move(context)),
      lease_(lease),
      connection_(connection),
      name_(std::move(name)) {}

AbiSession::~AbiSession() {
  // The authorization goes before the name is freed: a session created then binds at once.
  ovro_driver_core::revoke_connection_authorization(*registry_, connection_);
  ovro_driver_core::remove_connection_authorizations(*registry_, lease_);
  retire();
}

void AbiSession::revoke() {
  // Ending from here on: a create that comes while the authorization goes waits for the end instead of
  // finding the name live.
  if (runtime_->core()) {
    runtime_->core()->session_registry().mark_session_name_ending(name_);
  }
  ovro_driver_core::revoke_connection_authorization(*registry_, connection_);
  bool idle = false;
  {
    std::lock_guard lock(calls_mutex_);
    retire_when_idle_ = true;
    idle = running_calls_ == 0;
  }
  // The call that ended the session is still running: the last call to return retires it, so that
  // no call of this session is admitted once its name is free.
  if (idle) {
    retire();
  }
}

void AbiSession::let_go() noexcept {
  if (runtime_->core()) {
    runtime_->core()->session_registry().mark_session_name_ending(name_);
  }
}

void AbiSession::enter_call() {
  std::lock_guard lock(calls_mutex_);
  ++running_calls_;
}

void AbiSession::leave_call() noexcept {
  bool retire_now = false;
  {
    std::lock_guard lock(calls_mutex_);
    --running_calls_;
    retire_now = running_calls_ == 0 && retire_when_idle_;
  }
  if (retire_now) {
    retire();
  }
}

// The core's record of the session goes with its authorization, so that the name can be used again.
// Only once: the name is free afterwards, and a new session may hold it.
void AbiSession::retire() noexcept {
  if (retired_.exchange(true) || !runtime_->core()) {
    return;
  }
  try {
    runtime_->core()->session_registry().retire_session(name_);
  } catch (...) {
    // Out of memory: the record stays, and the name with it, until the runtime ends.
  }
}

void AbiOperation::complete(AbiStatus status, std::string_view result, std::string_view error) {
  if (completed_.exchange(true)) {
    return;
  }
  AbiString result_string = owned_string(status == ABI_STATUS_OK ? result : std::string_view());
  if (status == ABI_STATUS_OK && !result.empty() && result_string.data == nullptr) {
    // Status 0 always carries the whole result: a copy that fails is the allocation failure it is.
    status = ABI_STATUS_PANICKED;
    error = kAsyncPanic;
  }
  // A message that cannot be copied is left out: the status still tells what happened.
  AbiString error_string = owned_string(status == ABI_STATUS_OK ? std::string_view() : error);
  callback_(context_, status, &result_string, &error_string);
}

std::expected<std::string, std::pair<AbiStatus, std::string>> run_session_bound_call(
    AbiSession& session, std::string_view tool, support::json::Value arguments, std::stop_token stop,
    ResultLayout form) {
  for (auto it = arguments.begin(); it != arguments.end();) {
    it = it.key().starts_with('_') ? arguments.erase(it) : std::next(it);
  }
  ovro_driver_core::ToolCallOutcome outcome;
  auto given = arguments.find("session");
  if (given != arguments.end() &&
      (!given->is_string() || given->get_ref<const std::string&>() != session.public_session())) {
    outcome = refusal_outcome("public session substitution does not match the bound authorization context");
  } else {
    arguments["session"] = session.public_session();
    auto dispatched =
        dispatch_runtime_call(session.runtime(), session.context(), tool, std::move(arguments), stop);
    if (!dispatched) {
      return std::unexpected(
          std::pair{AbiStatus{ABI_STATUS_SHUT_DOWN}, "the owning Ovro Driver runtime has been shut down"});
    }
    outcome = std::move(*dispatched);
    if (ovro_driver_contract::session_lifecycle(tool) == ovro_driver_contract::SessionLifecycle::ends &&
        !outcome.is_error) {
      session.revoke();
    }
  }
  try {
    return write_tool_call_outcome(outcome, form);
  } catch (const std::exception& error) {
    return std::unexpected(std::pair{AbiStatus{ABI_STATUS_INTERNAL}, std::string(error.what())});
  }
}

void start_abi_call(support::runtime::Runtime& executor, std::shared_ptr<AbiOperation> operation,
                    std::shared_ptr<AbiSession> session, std::string tool, support::json::Value arguments) {
  // The call has a thread of its own for as long as its tool runs, so a tool that waits holds none of
  // the workers: any number of calls wait at once, and a cancel or an instant call never queues
  // behind them. The call's end completes the operation on that same thread.
  // Counted from here: a call not yet started holds its session's name as a running one does.
  SessionCall call(std::move(session));
  auto task = executor.spawn_blocking([operation, call = std::move(call), tool = std::move(tool),
                                       arguments = std::move(arguments)]() mutable {
    std::expected<std::string, std::pair<AbiStatus, std::string>> result;
    try {
      result = run_session_bound_call(*call, tool, std::move(arguments), operation->stop_token());
    } catch (...) {
      result = std::unexpected(std::pair{AbiStatus{ABI_STATUS_PANICKED}, std::string(kAsyncPanic)});
    }
    // The callback may release the last handles: the call lets go of its session first.
    call.reset();
    if (operation->cancelled()) {
      // The cancel came first: it wins over the result that the stopped call produced afterwards.
      operation->complete(ABI_STATUS_CANCELLED, {}, kCancelled);
    } else if (result) {
      operation->complete(ABI_STATUS_OK, *result, {});
    } else {
      operation->complete(result.error().first, {}, result.error().second);
    }
  });
  if (!task.ready()) {
    return;
  }
  auto ran = task.get();
  if (ran) {
    return;
  }
  // No thread for the call: it fails now, on a kept worker like every other completion that is not the
  // call's own end, or here should even that be refused.
  std::string message = "native Ovro Driver task failed: " + ran.error().message;
  auto completion =
      executor.spawn([operation, message] { operation->complete(ABI_STATUS_INTERNAL, {}, message); });
  if (completion.ready() && !completion.get()) {
    operation->complete(ABI_STATUS_INTERNAL, {}, message);
  }
}

// The completion runs on a worker, which no call ever holds, so it comes at once whatever is running.
void cancel_abi_call(const std::shared_ptr<AbiOperation>& operation) {
  operation->mark_cancelled();
  operation->request_stop();
  auto executor = abi_executor();
  if (!executor) {
    return;
  }
  (void)(*executor)->spawn([operation] { operation->complete(ABI_STATUS_CANCELLED, {}, kCancelled); });
}

}  // namespace ovro_driver_sdk::detail
