#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace velkor_tarvo::notch {

// Exactly 32 lowercase hexadecimal digits: the page nonce and the ids built like it.
bool is_hex32_id(std::string_view text);

// The address lies on the company origin (scheme, host and port) and carries no query or fragment:
// the shape every special address the workspace page sends must have.
bool is_plain_company_address(const support::url::Url& origin, const support::url::Url& address);

// The path of "__velkor-window__/" + name resolved against the company address, serialised as the
// page's own resolution serialises it.
std::optional<std::string> window_path(const support::url::Url& origin, std::string_view name);

// The rest of the address's path after the window path of `prefix`, when the address is a plain
// company address whose path begins with it.
std::optional<std::string_view> window_path_rest(const support::url::Url& origin,
                                                 const support::url::Url& address, std::string_view prefix);

}  // namespace velkor_tarvo::notch
