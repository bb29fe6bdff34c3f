#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notch/host.hpp"
#include "platform/shortcut.hpp"
#include "services/common.hpp"
#include "support/sync.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::shortcut {

// The one hot key this program holds; when set, it is registered with the service.
struct ShortcutRegistry {
  support::sync::PoisonableMutex<std::optional<platform::HotKey>> hot_key;
};

inline constexpr std::string_view kDefaultShortcut = "Ctrl+Space";

// "Ctrl+Shift+K": one to four distinct modifiers and one key (A-Z, 0-9, Space, F1-F12).
std::optional<platform::HotKey> parse_shortcut_label(std::string_view label);

// The label of a "__velkor-window__/shortcut/<nonce>/<label>" address of this workspace: "default" or
// a valid label, as the path carries it.
std::optional<std::string> match_shortcut_address(const support::url::Url& origin,
                                                  const support::url::Url& address, std::string_view nonce);

// Registers the new hot key before releasing the old one, so a failed change keeps the old.
std::expected<void, std::string> set_global_shortcut(notch::Host& app, std::string_view label);

void on_global_shortcut(notch::Host& app, const platform::HotKey& hot_key, platform::ShortcutState state);

}  // namespace velkor_tarvo::shortcut
