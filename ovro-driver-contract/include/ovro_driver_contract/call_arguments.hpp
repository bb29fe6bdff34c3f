#pragma once

// Reading a tool call's arguments from the text a caller sends.

#include <expected>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_contract {

// A repeated key's last value wins, and integers past 64 bits keep their exact value (see
// support/json_exact.hpp), so that permission policies compare them as written and tools receive them
// unrounded. Returns the reader's message on failure.
std::expected<support::json::Value, std::string> parse_call_arguments(std::string_view text);

}  // namespace ovro_driver_contract
