#pragma once

// What the caller sees of a call's outcome (session labels back in the caller's own form, the public
// action result rebuilt from the execution record) and the short descriptions of a call that recording,
// history and the after-action hook keep.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_core {

inline constexpr std::string_view kRedacted = "[redacted]";

// Removes every occurrence of the prefix from text items, structured content and every text of the
// execution record; a key collision replaces the whole outcome by an error outcome with code
// runtime_output_key_collision. Run once per outcome, on its way out of the core.
void restore_runtime_namespace(ToolCallOutcome& outcome, std::string_view prefix);
// Nothing when the outcome's structured content now is the projection of its execution record.
std::optional<std::string> project_execution_record(ToolCallOutcome& outcome);

Json redacted_arguments(std::string_view tool, const Json& arguments);
std::string action_label(std::string_view tool, const Json& arguments);
std::vector<std::string> tool_capability_ids(std::string_view tool);

// The index of an element token: "s", eight hexadecimal digits, ":" and a decimal index.
std::optional<std::uint64_t> parse_element_token(std::string_view text);

}  // namespace ovro_driver_core
