#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace ovro_driver_standin {

// The tool-call result the stand-in answers for one of the relay tools, or nothing for another name.
std::optional<support::json::Value> tool_result(std::string_view tool);

// Every relay tool the stand-in answers, by name.
std::vector<std::string> tool_names();

}  // namespace ovro_driver_standin
