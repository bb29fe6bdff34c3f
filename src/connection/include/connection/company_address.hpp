#pragma once

// The company address: what the user typed, checked and normalised once, and the console-address
// file that remembers the last one opened.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "connection/texts.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::connection {

// The maker's hosted console, used until an address has been opened.
inline constexpr std::string_view kDefaultConsoleAddress = "https://console.velkor.dev/";
inline constexpr std::string_view kConsoleAddressFile = "console-url";

inline constexpr std::size_t kConsoleAddressMaxBytes = 2048;

// The normalised company address, or one of the address sentences of texts.hpp. No side effects.
std::expected<support::url::Url, std::string> normalize_console_address(std::string_view text);

// The address of a company API path ("/hosted/…") on the company's scheme, host and port.
std::expected<support::url::Url, std::string> company_api_address(const support::url::Url& address,
                                                                  std::string_view absolute_path);

// What `console_address` answers: the file "console-url" in the data folder when it holds an address
// that normalises, else the built-in default. A data folder that cannot be resolved answers its error.
std::expected<std::string, std::string> console_address(
    const std::expected<std::filesystem::path, std::string>& data_folder);

// The built-in default, normalised: what `console_address` answers without a usable file.
std::expected<std::string, std::string> default_console_address();

}  // namespace velkor_tarvo::connection
