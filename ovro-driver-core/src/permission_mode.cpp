#include "ovro_driver_core/permission_mode.hpp"

namespace ovro_driver_core {

std::string_view session_permission_mode_name(SessionPermissionMode mode) {
  switch (mode) {
    case SessionPermissionMode::standard:
      return "standard";
    case SessionPermissionMode::bounded:
      return "bounded";
    case SessionPermissionMode::unrestricted:
      break;
  }
  return "unrestricted";
}

support::json::Value session_permission_mode_to_value(SessionPermissionMode mode) {
  return std::string(session_permission_mode_name(mode));
}

}  // namespace ovro_driver_core
