#pragma once

// The runtime's session prefix as the checks of calls and outcomes see it.

#include <string>
#include <string_view>

namespace ovro_driver_core::session_services {

// Every session key of a runtime begins with this prefix.
std::string runtime_session_prefix(std::string_view authorization_context_key);

}  // namespace ovro_driver_core::session_services
