#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/types.hpp"

namespace platform {

class App;

enum Modifier : std::uint32_t { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

// A system-wide hot key: equal when modifiers and key are equal.
struct HotKey {
  std::uint32_t modifiers = 0;
  std::string key;  // canonical key code: "Space", "KeyK", "Digit1", "F5", "ArrowUp", ...
  bool operator==(const HotKey&) const = default;
};

// Parses "Ctrl+Space", "Ctrl+Shift+KeyK", "Alt+F4" (case-insensitive modifiers, one key last).
Result<HotKey> parse_hot_key(std::string_view text);
// "Ctrl+Shift+KeyK": modifiers in the order Ctrl, Shift, Alt, Super, then the key.
std::string to_string(const HotKey& hot_key);

enum class ShortcutState { pressed, released };

// Runs on the main thread.
using ShortcutHandler = std::function<void(App&, const HotKey&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when the hot key cannot be grabbed (another program holds it) or is already registered.
  virtual Result<void> register_hot_key(const HotKey& hot_key) = 0;
  virtual Result<void> unregister_hot_key(const HotKey& hot_key) = 0;
  virtual bool is_registered(const HotKey& hot_key) const = 0;
};

}  // namespace platform
