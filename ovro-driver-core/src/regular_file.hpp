#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace ovro_driver_core {

// The whole content of a regular file of at most `max_bytes`. Opened without blocking, so a FIFO or
// device at the path fails (EINVAL) instead of hanging; a larger file fails with EFBIG unread.
std::expected<std::string, std::error_code> read_regular_file(const std::string& path, std::size_t max_bytes);

}  // namespace ovro_driver_core
