#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace velkor_tarvo::local_folders {

enum class Members { all, any };

// The members of a record by position, from its array form (exactly N values) or its object form
// (only these names; every one of them when `which` is all, else a missing one is left null).
template <std::size_t N>
std::optional<std::array<const support::json::Value*, N>> record_members(
    const support::json::Value& value, const std::array<std::string_view, N>& names, Members which) {
  std::array<const support::json::Value*, N> out{};
  if (value.is_array()) {
    if (value.size() != N) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < N; ++i) {
      out[i] = &value[i];
    }
    return out;
  }
  if (!value.is_object() || (which == Members::all && value.size() != N)) {
    return std::nullopt;
  }
  for (const auto& [key, member] : value.items()) {
    const auto found = std::ranges::find(names, key);
    if (found == names.end()) {
      return std::nullopt;
    }
    out[static_cast<std::size_t>(found - names.begin())] = &member;
  }
  return out;
}

}  // namespace velkor_tarvo::local_folders
