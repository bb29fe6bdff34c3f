#include "ovro_driver_contract/call_arguments.hpp"

#include "support/json_exact.hpp"

namespace ovro_driver_contract {

std::expected<support::json::Value, std::string> parse_call_arguments(std::string_view text) {
  auto value = support::json::parse_exact(text, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!value) {
    return std::unexpected(std::move(value.error().message));
  }
  return std::move(*value);
}

}  // namespace ovro_driver_contract
