#pragma once

// The head of a PNG of the given size: the signature and the IHDR chunk, enough for the recorder to
// read the image's dimensions.

#include <cstdint>

#include "ovro_driver_core/recording_hooks.hpp"

namespace ovro_driver_core::testing {

inline Png png(std::uint32_t width, std::uint32_t height) {
  Png bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0});
  return bytes;
}

}  // namespace ovro_driver_core::testing
