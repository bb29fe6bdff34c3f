#pragma once

// How a wide integer sits in a value: its decimal text as the bytes of a binary value of one subtype.

#include <cstdint>
#include <optional>
#include <string_view>

namespace support::json::detail {

inline constexpr std::uint64_t kWideIntegerSubtype = 0x5749;  // "WI"
inline constexpr std::uint64_t kNumberTextSubtype = 0x4e54;   // "NT"

template <class Json>
std::optional<std::string_view> wide_digits(const Json& value, std::uint64_t subtype = kWideIntegerSubtype) {
  if (!value.is_binary()) {
    return std::nullopt;
  }
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != subtype) {
    return std::nullopt;
  }
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace support::json::detail
