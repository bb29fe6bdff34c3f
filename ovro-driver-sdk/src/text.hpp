#pragma once

#include <algorithm>
#include <string_view>

#include "support/unicode.hpp"

namespace ovro_driver_sdk::detail {

// Empty after removing Unicode white space at both ends (text that is not UTF-8 is not empty).
inline bool blank(std::string_view text) {
  auto decoded = support::unicode::decode_utf8(text);
  if (!decoded) {
    return false;
  }
  return std::all_of(decoded->begin(), decoded->end(),
                     [](char32_t c) { return support::unicode::is_white_space(c); });
}

}  // namespace ovro_driver_sdk::detail
