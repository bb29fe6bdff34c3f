#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovro_driver_core {

// One process instance: a recycled pid has another start time.
struct ProcessFingerprint {
  std::int64_t pid = 0;
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> executable;
  friend bool operator==(const ProcessFingerprint&, const ProcessFingerprint&) = default;
};

}  // namespace ovro_driver_core
