#pragma once

// The tools the core calls itself, outside its callers' calls, named by the rows that serve each use.

#include <string_view>

#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_core {

inline constexpr std::string_view kAppListTool =
    ovro_driver_contract::tool_for(ovro_driver_contract::CoreUse::app_list);
inline constexpr std::string_view kDisplayIdentityTool =
    ovro_driver_contract::tool_for(ovro_driver_contract::CoreUse::display_identity);
inline constexpr std::string_view kProcessIdentityTool =
    ovro_driver_contract::tool_for(ovro_driver_contract::CoreUse::process_identity);

}  // namespace ovro_driver_core
