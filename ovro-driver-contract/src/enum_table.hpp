#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::detail {

// The names of an enumeration whose accepted names are exactly its written names.
template <std::size_t N>
struct PlainNames {
  std::array<std::string_view, N> names;
  std::array<std::uint8_t, N> index;
};

template <std::size_t N>
constexpr std::array<std::uint8_t, N> identity_index() {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(i);
  }
  return out;
}

template <std::size_t N>
constexpr EnumDesc plain_enum(std::string_view name, std::string_view module,
                              const std::array<std::string_view, N>& values,
                              const std::array<std::uint8_t, N>& index) {
  return EnumDesc{name, module, values, values, index, EnumSchemaForm::string_enum, {}, {}};
}

}  // namespace ovro_driver_contract::detail
