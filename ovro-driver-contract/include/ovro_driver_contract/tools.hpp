#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace ovro_driver_contract {

// The contract types of one catalog tool, and whether its published output schema closes its root.
struct ToolTypes {
  std::string_view tool;
  std::string_view input_type;
  std::string_view output_type;
  bool output_additional_properties;
  std::string_view error_type;  // empty when the tool publishes no error schema
};

std::span<const ToolTypes> tool_types();
std::optional<ToolTypes> find_tool_types(std::string_view tool);

// True exactly for the tools whose output is an ActionResult, catalog tools and older names alike.
// Compared whole and case-sensitively; no allocation.
bool is_action_result_tool(std::string_view name);
// True exactly for the tools whose output is a VerifyStateOutput.
bool is_verification_tool(std::string_view name);

}  // namespace ovro_driver_contract
