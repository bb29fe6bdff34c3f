#pragma once

#include <chrono>
#include <cstdint>

namespace ovro_driver_core::detail {

// Wall-clock milliseconds since the Unix epoch; a clock before the epoch reads 0.
inline std::uint64_t unix_millis(std::chrono::system_clock::time_point wall) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace ovro_driver_core::detail
