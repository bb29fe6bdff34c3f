#pragma once

// The process-wide executor of in-process calls: two workers named "ovro-driver-abi" and a blocking
// pool, built once by the first submit and kept for the life of the process.

#include <expected>
#include <optional>
#include <string>

#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

// The executor, or the text of the one build that failed.
std::expected<support::runtime::Runtime*, std::string> abi_executor();

// Runs `work` on the executor's blocking pool; nothing when the executor could not be built.
template <class F>
std::optional<support::runtime::Task<void>> abi_executor_blocking(F work) {
  auto executor = abi_executor();
  if (!executor) {
    return std::nullopt;
  }
  return (*executor)->spawn_blocking(std::move(work));
}

}  // namespace ovro_driver_sdk::detail
