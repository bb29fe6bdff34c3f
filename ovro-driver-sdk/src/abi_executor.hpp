#pragma once

// The process-wide executor of in-process calls, built once by the first submit and kept for the life
// of the process: two workers named "ovro-driver-abi", started with it and kept, for the short steps (a
// cancelled call's completion, the failure of a call that got no thread), and a blocking pool of the
// same name without a thread limit, where each call runs on a thread of its own while its tool works
// or waits, or fails at once when no thread can be made for it.

#include <expected>
#include <string>

#include "support/runtime.hpp"

namespace ovro_driver_sdk::detail {

// The executor, or the text of the one build that failed.
std::expected<support::runtime::Runtime*, std::string> abi_executor();

}  // namespace ovro_driver_sdk::detail
