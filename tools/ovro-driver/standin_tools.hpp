#pragma once

// The stand-in's 19 relay tools as driver-core tool objects: each declares the tool contract's input
// schema and answers its fixed result.

#include <memory>
#include <optional>
#include <string>

#include "ovro_driver_core/tool.hpp"

namespace ovro_driver_standin {

// A tool-call result in its JSON form as the driver core's outcome: text items as text, every other
// item kept as it is; none when the value is not a result object.
std::optional<ovro_driver_core::ToolCallOutcome> outcome_from_result(const support::json::Value& result);

void register_standin_tools(ovro_driver_core::ToolRegistry& tools);

}  // namespace ovro_driver_standin
