#include "ovro_driver_core/session_services.hpp"

namespace ovro_driver_core::session_services {

std::string runtime_session_prefix(std::string_view authorization_context_key) {
  std::string prefix = "__ovro_runtime_";
  prefix.append(authorization_context_key).push_back(':');
  return prefix;
}

}  // namespace ovro_driver_core::session_services
