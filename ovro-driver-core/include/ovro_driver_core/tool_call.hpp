#pragma once

// The one road of a tool call into the driver core: authorization, lookup, argument checks, call gate,
// protected-class gates, session admission, dispatch, output checks, history, recording and observer,
// ending in one outcome. Nothing here throws: every stop, a failing host tool included, is an outcome.
//
// A call runs on the calling thread. Stopping its token cancels it: waits for consent and for the input
// permit end at once, and a running tool is asked to stop through the same token. What the call holds
// (typing claim, session lease, input permit) is released only once the tool has returned, so a tool
// still injecting input never overlaps the next one.
//
// Revoking the call's authorization (its connection, or revoke-all) also ends every wait before the
// tool runs, and the authorization is checked again after each of them: a call revoked while it waited
// is refused and its tool never runs. A tool already running is left to end under the caller's token.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/call_recording.hpp"
#include "ovro_driver_core/driver_runtime.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

ToolCallOutcome call_tool(DriverRuntime& driver, std::string_view tool, Json arguments,
                          const std::shared_ptr<const AuthorizationContext>& context,
                          const CallRuntimeOptions& options, std::stop_token stop = {}) noexcept;

// What code running inside a call (the tools) can read of it, on the call's own thread.
struct ToolCallScope {
  std::string authorization_key;
  CallRuntimeOptions options;
  std::shared_ptr<const AuthorizationContext> context;
};
const ToolCallScope* current_tool_call_scope();
// The pending recording turn of the call whose tool is running on this thread, if any.
std::shared_ptr<RecordingTurn> current_recording_turn();

// The in-process transport's entry: the call runs inside the scope above, with empty options.
ToolCallOutcome run_tool_call_in_task_scope(DriverRuntime& driver, std::string_view tool, Json arguments,
                                            const std::shared_ptr<const AuthorizationContext>& context,
                                            std::stop_token stop = {}) noexcept;

struct AfterActionReport {
  std::string state;
  std::string action_label;
  std::uint64_t unix_ms = 0;
};

class AfterActionHook {
 public:
  virtual ~AfterActionHook() = default;
  virtual void on_after_action(const AfterActionReport& report) = 0;
};

// The process-wide slot is written once; a second hook is refused.
bool install_after_action_hook(std::shared_ptr<AfterActionHook> hook);

// The labels calls marked with their session-label option; nothing in the core reads them.
bool session_label_marked(std::string_view label);

}  // namespace ovro_driver_core
