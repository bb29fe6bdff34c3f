#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::detail {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> identity_index() {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(i);
  }
  return out;
}

// Accepted name i selects value i.
template <std::size_t N>
inline constexpr std::array<std::uint8_t, N> kIdentityIndex = identity_index<N>();

// An enumeration whose accepted names are exactly its written names, schema {"type":"string","enum":[...]}.
template <std::size_t N>
constexpr EnumDesc plain_enum(std::string_view name, std::string_view module,
                              const std::array<std::string_view, N>& values) {
  return EnumDesc{name, module, values, values, kIdentityIndex<N>, EnumSchemaForm::string_enum, {}, {}};
}

}  // namespace ovro_driver_contract::detail
