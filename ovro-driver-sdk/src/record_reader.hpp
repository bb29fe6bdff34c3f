#pragma once

// Reads the kit's wire records from parsed JSON: an object with the fields by name, or an array with
// every field in order. Messages name the field and the record the way the daemon's own reader does.

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace ovro_driver_sdk::detail {

using support::json::Value;

inline std::string describe_value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + support::json::write_compact(value) + "`";
    case Value::value_t::string:
      return "string " + support::json::write_compact(value);
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "value";
  }
}

inline std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

// The fields' values in field order; nullptr for a field that is absent or null.
inline std::expected<std::vector<const Value*>, std::string> record_fields(
    const Value& value, std::string_view record, std::span<const std::string_view> names,
    std::span<const bool> required) {
  std::vector<const Value*> fields(names.size(), nullptr);
  if (value.is_object()) {
    std::vector<bool> seen(names.size(), false);
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (it.key() == names[i]) {
          seen[i] = true;
          fields[i] = it->is_null() && !required[i] ? nullptr : &*it;
        }
      }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (required[i] && !seen[i]) {
        return std::unexpected("missing field `" + std::string(names[i]) + "`");
      }
    }
    return fields;
  }
  std::string element_text =
      "struct " + std::string(record) + " with " + std::to_string(names.size()) + " elements";
  if (value.is_array()) {
    if (value.size() != names.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + element_text);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Value& element = value[i];
      fields[i] = element.is_null() && !required[i] ? nullptr : &element;
    }
    return fields;
  }
  return std::unexpected(invalid_type(value, "struct " + std::string(record)));
}

inline std::expected<std::string, std::string> read_string(const Value& value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return value.get<std::string>();
}

inline std::expected<bool, std::string> read_bool(const Value& value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.get<bool>();
}

// A JSON integer within [min, max]; `name` is the Rust-style type name in messages ("u32", "i32").
inline std::expected<std::int64_t, std::string> read_integer(const Value& value, std::int64_t min,
                                                             std::int64_t max, std::string_view name) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) {
      return std::unexpected("invalid value: " + describe_value(value) + ", expected " + std::string(name));
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < min || n > max) {
      return std::unexpected("invalid value: " + describe_value(value) + ", expected " + std::string(name));
    }
    return n;
  }
  return std::unexpected(invalid_type(value, name));
}

// A repeated field of the record is refused; free-form values inside it keep their last occurrence
// unless they hold records themselves (`nested_records`), whose repeated fields are refused too.
inline std::expected<support::json::Value, std::string> parse_record_text(std::string_view text,
                                                                          bool nested_records = false) {
  support::json::ParseOptions options;
  options.duplicates = support::json::DuplicateKeys::refuse;
  if (!nested_records) {
    options.nested_duplicates = support::json::DuplicateKeys::last_wins;
  }
  options.max_depth = 128;
  auto parsed = support::json::parse(text, options);
  if (!parsed) {
    return std::unexpected(parsed.error().message);
  }
  return std::move(*parsed);
}

}  // namespace ovro_driver_sdk::detail
