#pragma once

// The per-call target of an input action, turned into the flat scope, pid and window_id arguments the
// tools understand, and the refusal of background clicks on the desktop. Both run before admission.

#include <optional>
#include <string_view>

#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

// True exactly for the tools that take a per-call target.
bool tool_accepts_target(std::string_view tool);

// Takes "target" out of object arguments and writes the flat members in its place. A refusal carries
// the message and {"code":"invalid_action_target"}; non-object arguments pass untouched.
std::optional<ToolCallOutcome> resolve_action_target(std::string_view tool, Json& arguments);

// Runs after resolve_action_target, on the arguments as it left them.
std::optional<ToolCallOutcome> refuse_background_desktop_click(std::string_view tool, const Json& arguments);

}  // namespace ovro_driver_core
