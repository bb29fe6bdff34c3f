#include "shell/argument_reader.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velkor_tarvo::shell {
namespace {

using support::json::Value;

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Value::value_t::string:
      return fmt::format("string {}", value.dump());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// An unsigned integer up to `max`, with serde's wording for everything else.
std::expected<std::uint64_t, std::string> unsigned_value(const Value& value, std::uint64_t max,
                                                         std::string_view expected) {
  // Values built in code keep non-negative integers signed; parsed ones are unsigned.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, expected));
    }
    return number;
  }
  if (value.is_number_integer()) {
    // Only negative numbers are stored signed.
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", value.get<std::int64_t>(), expected));
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

std::string ArgumentReader::invalid(std::string_view key, std::string_view problem) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, problem);
}

std::expected<const Value*, std::string> ArgumentReader::lookup(std::string_view key, bool optional) const {
  const auto* object = std::get_if<Value>(&body_);
  if (object == nullptr) {
    return std::unexpected(
        invalid(key, fmt::format("expected a value for key {} but the IPC call used a bytes payload", key)));
  }
  if (object->is_object()) {
    const auto found = object->find(key);
    if (found != object->end()) {
      return &*found;
    }
  }
  if (optional) {
    return nullptr;
  }
  return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::expected<std::string, std::string> ArgumentReader::text(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_string()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a string")));
  }
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> ArgumentReader::boolean(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_boolean()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a boolean")));
  }
  return (*value)->get<bool>();
}

std::expected<std::uint64_t, std::string> ArgumentReader::u64(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  auto number = unsigned_value(**value, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!number) {
    return std::unexpected(invalid(key, number.error()));
  }
  return *number;
}

std::expected<std::uint8_t, std::string> ArgumentReader::u8(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  auto number = unsigned_value(**value, 255, "u8");
  if (!number) {
    return std::unexpected(invalid(key, number.error()));
  }
  return static_cast<std::uint8_t>(*number);
}

std::expected<std::optional<std::string>, std::string> ArgumentReader::optional_text(
    std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (*value == nullptr || (*value)->is_null()) {
    return std::optional<std::string>();
  }
  if (!(*value)->is_string()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a string")));
  }
  return (*value)->get<std::string>();
}

std::expected<std::optional<bool>, std::string> ArgumentReader::optional_boolean(std::string_view key) const {
  auto value = lookup(key, true);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (*value == nullptr || (*value)->is_null()) {
    return std::optional<bool>();
  }
  if (!(*value)->is_boolean()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a boolean")));
  }
  return (*value)->get<bool>();
}

std::expected<std::vector<std::uint8_t>, std::string> ArgumentReader::byte_list(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_array()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a sequence")));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve((*value)->size());
  for (const auto& item : **value) {
    auto number = unsigned_value(item, 255, "u8");
    if (!number) {
      return std::unexpected(invalid(key, number.error()));
    }
    bytes.push_back(static_cast<std::uint8_t>(*number));
  }
  return bytes;
}

std::expected<workspace::DeliveryRef, std::string> ArgumentReader::delivery_reference(
    std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  const Value& object = **value;
  if (!object.is_object()) {
    return std::unexpected(invalid(key, invalid_type(object, "struct DeliveryRef")));
  }
  workspace::DeliveryRef reference;
  for (auto [field, target] : {std::pair<std::string_view, std::string*>{"worker_id", &reference.worker_id},
                               {"session_id", &reference.session_id},
                               {"task_id", &reference.task_id}}) {
    const auto found = object.find(field);
    if (found == object.end()) {
      return std::unexpected(invalid(key, fmt::format("missing field `{}`", field)));
    }
    if (!found->is_string()) {
      return std::unexpected(invalid(key, invalid_type(*found, "a string")));
    }
    *target = found->get<std::string>();
  }
  return reference;
}

std::expected<platform::PageChannel, std::string> ArgumentReader::page_channel(std::string_view key) const {
  auto value = lookup(key, false);
  if (!value) {
    return std::unexpected(value.error());
  }
  if (!(*value)->is_string()) {
    return std::unexpected(invalid(key, invalid_type(**value, "a string")));
  }
  const auto text = (*value)->get<std::string>();
  auto channel = platform::PageChannel::parse(text);
  if (!channel) {
    return std::unexpected(invalid(
        key,
        fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", text)));
  }
  return *channel;
}

}  // namespace velkor_tarvo::shell
