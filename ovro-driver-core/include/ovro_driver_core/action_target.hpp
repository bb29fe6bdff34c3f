#pragma once

// The per-call target of an input action, turned into the flat scope, pid and window_id arguments the
// tools understand, and the refusal of background clicks on the desktop. Both run before admission.

#include <optional>
#include <string_view>

#include "ovro_driver_core/session_services.hpp"

namespace ovro_driver_core {

using session_services::CheckRefusal;

// True exactly for the tools that take a per-call target.
bool tool_accepts_target(std::string_view tool);

// Takes "target" out of object arguments and writes the flat members in its place. A refusal carries
// the message and {"code":"invalid_action_target"}; non-object arguments pass untouched.
std::optional<CheckRefusal> resolve_action_target(std::string_view tool, session_services::Value& arguments);

// Runs after resolve_action_target, on the arguments as it left them.
std::optional<CheckRefusal> refuse_background_desktop_click(std::string_view tool,
                                                            const session_services::Value& arguments);

}  // namespace ovro_driver_core
