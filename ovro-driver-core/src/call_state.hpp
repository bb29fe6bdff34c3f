#pragma once

// What one tool call carries from gate to gate; owned by the call and dropped with it.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ovro_driver_contract/tool_facts.hpp"
#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/driver_runtime.hpp"
#include "ovro_driver_core/process_fingerprint.hpp"
#include "ovro_driver_core/protected_class.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core::detail {

struct CallState {
  DriverRuntime& driver;
  const AuthorizationContext& context;
  const CallRuntimeOptions& options;
  std::stop_token stop;
  std::string tool;
  const ovro_driver_contract::ToolFacts* facts = nullptr;  // the tool's row; null for a name without one
  std::shared_ptr<DriverTool> entry;
  Json arguments;
  // The caller's arguments, before the runtime's private members went in; kept only when `classes` has a
  // class, as only the class gates read it.
  Json arguments_copy;
  std::string prefix;
  std::optional<std::string> session_id;
  std::string launch_key;
  std::vector<const ProtectedCapabilityClass*> classes;
  std::optional<std::string> unknown_argument;
  std::optional<ProcessFingerprint> fingerprint;
  bool launched = false;
  Json redacted;

  bool has_class(std::string_view name) const;
  ovro_driver_contract::ToolResource resource() const {
    return facts != nullptr ? facts->resource : ovro_driver_contract::ToolResource::none;
  }
  bool has_manifest() const { return static_cast<bool>(context.capability_manifest()); }
  SessionPermissionMode mode() const { return context.permission_mode(); }
};

// Steps 14 and 15 of a call: the protected-class gates in their fixed order, with the unknown-argument
// refusal after the operating-system-prompt gate. Nothing when the call may go on.
std::optional<ToolCallOutcome> run_protected_class_gates(CallState& call);

}  // namespace ovro_driver_core::detail
