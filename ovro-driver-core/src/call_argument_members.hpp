#pragma once

// Integer members of a call's arguments as recording and history read them: texts, fractions and
// out-of-range values count as absent.

#include <cstdint>
#include <limits>
#include <optional>

#include "support/json.hpp"

namespace ovro_driver_core {

inline const support::json::Value* argument_member(const support::json::Value& arguments, const char* name) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

// An integer that fits in signed 64 bits.
inline std::optional<std::int64_t> signed_argument(const support::json::Value& arguments, const char* name) {
  const auto* value = argument_member(arguments, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

// An integer of zero or more.
inline std::optional<std::uint64_t> unsigned_argument(const support::json::Value& arguments,
                                                      const char* name) {
  const auto* value = argument_member(arguments, name);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return value->get<std::uint64_t>();
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core
