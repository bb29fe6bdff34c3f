#pragma once

// The workspace page's own check and its handshake answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

inline constexpr std::uint8_t kWorkspaceProtocol = 3;

// The caller is the notch's workspace webview showing the app's own workspace page: only the app's
// page origin "velkor://localhost" counts, never an http address.
bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                       std::string_view address);

// kUpdateApp unless the page speaks this protocol and is this app's version; checked before anything else.
std::optional<std::string_view> check_handshake_version(std::uint8_t protocol, std::string_view ui_version);

// {"protocol","ui_version","origin","nonce","share_supported","notifications_supported"}, in that order.
std::string workspace_bootstrap_to_json(std::string_view origin, std::string_view nonce);

}  // namespace velkor_tarvo::workspace
