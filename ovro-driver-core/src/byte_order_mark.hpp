#pragma once

// Editors on Windows save text files with a UTF-8 byte-order mark in front; it is not part of the text.

#include <string_view>

namespace ovro_driver_core {

inline std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  return text.starts_with(kMark) ? text.substr(kMark.size()) : text;
}

}  // namespace ovro_driver_core
