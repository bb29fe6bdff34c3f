#pragma once

// Looking at members of loosely shaped JSON (tool outputs and call arguments): a member of anything that
// is not an object is absent, and a value "is the text t" only as a string exactly equal to t.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_core::json_members {

using Value = support::json::Value;

inline const Value* member(const Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

inline const std::string* string_of(const Value* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

inline bool is_text(const Value* value, std::string_view text) {
  const std::string* s = string_of(value);
  return s != nullptr && *s == text;
}

inline bool member_is_text(const Value& object, std::string_view key, std::string_view text) {
  return is_text(member(&object, key), text);
}

// A JSON integer that is zero or positive; fractions and negatives are not.
inline std::optional<std::uint64_t> count_of(const Value* value) {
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

// A JSON integer that fits a signed 64-bit value.
inline std::optional<std::int64_t> signed_integer(const Value* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(v);
  }
  if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core::json_members
