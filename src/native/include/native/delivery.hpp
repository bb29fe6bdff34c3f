#pragma once

// A delivery of the workspace page (a file name and its bytes) checked and saved on the user's disk.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection/connection_state.hpp"
#include "services/common.hpp"

namespace velkor_tarvo::native {

using services::Answer;

inline constexpr std::size_t kMaxDeliveryNameChars = 120;
inline constexpr std::size_t kMaxDeliveryBytes = std::size_t{8} * 1024 * 1024;
inline constexpr std::string_view kSaveTempPrefix = ".velkor-save-";

// 1..120 characters, not "." or "..", no control or forbidden character; 1..8 MiB of bytes.
Answer<void> validate_delivery(std::string_view name, std::span<const std::uint8_t> bytes);

// The name a save dialog proposes: at most 255 bytes (a file name's limit), cut at a character boundary
// before the extension so the extension stays.
std::string default_save_name(std::string_view name);

// The save under the connection generation: none when `generation` is stale (or the lock poisoned).
// The bytes go to a new ".velkor-save-<uuid>" file beside `destination`, written and flushed; only the
// generation check runs under the ConnectionState lock, and the rename over `destination` and the folder's
// flush follow outside it once the save was found current. A temporary file of a stale save is removed.
std::optional<Answer<void>> save_delivery_if_current(connection::ConnectionState& connection,
                                                     std::uint64_t generation,
                                                     const std::filesystem::path& destination,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace velkor_tarvo::native
