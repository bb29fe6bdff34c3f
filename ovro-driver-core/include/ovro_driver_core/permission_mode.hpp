#pragma once

#include <cstdint>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_core {

enum class SessionPermissionMode : std::uint8_t { standard = 0, bounded = 1, unrestricted = 2 };

// "standard", "bounded" or "unrestricted"; any other value reads as unrestricted.
std::string_view session_permission_mode_name(SessionPermissionMode mode);
support::json::Value session_permission_mode_to_value(SessionPermissionMode mode);

}  // namespace ovro_driver_core
