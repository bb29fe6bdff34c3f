#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "connection/texts.hpp"
#include "support/process.hpp"

namespace velkor_tarvo::connection {

// Starts `xdg-open` (found on PATH) with the address as its only argument, from an argument vector,
// never a shell, with this session's environment; the error is the system's description.
std::expected<support::process::Child, std::string> start_default_handler(std::string_view address);

// Hands the address to the desktop's default handler through `xdg-open` (found on PATH), started
// from an argument vector, never a shell. A handler that is still running after a short while counts
// as opened; the child is reaped either way.
std::expected<void, std::string> open_in_default_browser(std::string_view address);

}  // namespace velkor_tarvo::connection
