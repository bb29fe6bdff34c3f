#include "ovro_driver_contract/tools.hpp"

#include <array>

#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_contract {
namespace {

constexpr auto kTools = [] {
  constexpr std::size_t kCount =
      std::ranges::count_if(kToolFacts, [](const ToolFacts& row) { return row.catalog.has_value(); });
  std::array<ToolTypes, kCount> out{};
  std::size_t next = 0;
  for (const ToolFacts& row : kToolFacts) {
    if (row.catalog) {
      out.at(next++) = ToolTypes{row.name, row.catalog->input_type, row.catalog->output_type,
                                 row.catalog->output_additional_properties, row.catalog->error_type};
    }
  }
  return out;
}();

}  // namespace

std::span<const ToolTypes> tool_types() {
  return kTools;
}

std::optional<ToolTypes> find_tool_types(std::string_view tool) {
  const ToolFacts* row = find_tool_facts(tool);
  if (row == nullptr || !row->catalog) {
    return std::nullopt;
  }
  return ToolTypes{row->name, row->catalog->input_type, row->catalog->output_type,
                   row->catalog->output_additional_properties, row->catalog->error_type};
}

bool is_action_result_tool(std::string_view name) {
  const ToolFacts* row = find_tool_facts(name);
  return row != nullptr && row->returns_action_result;
}

bool is_verification_tool(std::string_view name) {
  const ToolFacts* row = find_tool_facts(name);
  return row != nullptr && row->catalog && row->catalog->output_type == "VerifyStateOutput";
}

}  // namespace ovro_driver_contract
