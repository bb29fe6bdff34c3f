#pragma once

// The process-wide executor of in-process calls, built once by the first submit and kept for the life
// of the process: two workers named "ovro-driver-abi" for the short steps (a cancelled call's
// completion), and a blocking pool of the same name without a thread limit, where each call runs on a
// thread of its own while its tool works or waits.

#include <expected>
#include <string>

#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

// The executor, or the text of the one build that failed.
std::expected<support::runtime::Runtime*, std::string> abi_executor();

}  // namespace ovro_driver_sdk::detail
