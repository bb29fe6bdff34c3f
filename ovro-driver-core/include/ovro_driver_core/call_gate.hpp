#pragma once

// Characterising a call from its name and arguments alone (risk class, the two flags, protected
// classes), and the call gate every call passes before admission.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/protected_class.hpp"
#include "ovro_driver_core/risk_class.hpp"
#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

ToolCallRiskProfile tool_risk_class_by_name(std::string_view tool);
ToolCallRiskProfile classify_tool_call(std::string_view tool, const Json& arguments);
// Whether the call falls into the class; allocates nothing.
bool call_falls_into(std::string_view tool, const Json& args, ovro_driver_contract::ProtectedClass name);
std::vector<const ProtectedCapabilityClass*> protected_capability_classes(std::string_view tool,
                                                                          const Json& arguments);

// The tools whose calls deliver input to the desktop (class desktop_input), the old alias included.
bool is_desktop_input_tool(std::string_view tool);

// True when the pid is this process, or a thread of it: /proc/<pid>/status names our thread group.
bool is_own_process(std::int64_t pid);

inline constexpr std::string_view kSelfTargetingRefusal =
    "Ovro Driver refuses operations that target its own authorization process";

CallGateDecision check_capability_manifest_tool(std::string_view tool, const Json& arguments,
                                                const AuthorizationContext& context,
                                                const PermissionPolicies& policies);

ToolCallOutcome background_click_refusal(std::string message, std::string_view code, std::string_view reason,
                                         Json base);

}  // namespace ovro_driver_core
