#pragma once

// The workspace page asks for a connector's authorization by navigating under the company address;
// such a navigation names the outside service's page to open in the browser instead.

#include <optional>
#include <string>
#include <string_view>

namespace velkor_tarvo::workspace {

inline constexpr std::size_t kConnectorLinkIdLimit = 160;

// The authorization page for `address` when it is a connector request of the open console (base
// address and page nonce), or none. No side effects.
std::optional<std::string> connector_authorization_page(std::string_view base, std::string_view address,
                                                        std::string_view nonce, std::string_view link_origin);

}  // namespace velkor_tarvo::workspace
