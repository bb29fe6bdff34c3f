#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "connection/texts.hpp"

namespace velkor_tarvo::connection {

// Hands the address to the desktop's default handler through `xdg-open` (found on PATH), started
// from an argument vector, never a shell. A handler that is still running after a short while counts
// as opened; the child is reaped either way.
std::expected<void, std::string> open_in_default_browser(std::string_view address);

}  // namespace velkor_tarvo::connection
