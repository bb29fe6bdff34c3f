#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shortcut.hpp"

namespace platform {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

struct Alias {
  std::string_view name;  // lower case
  std::string_view key;
};

constexpr std::array kKeyAliases{
    Alias{"space", "Space"},
    Alias{"enter", "Enter"},
    Alias{"return", "Enter"},
    Alias{"tab", "Tab"},
    Alias{"escape", "Escape"},
    Alias{"esc", "Escape"},
    Alias{"backspace", "Backspace"},
    Alias{"delete", "Delete"},
    Alias{"insert", "Insert"},
    Alias{"home", "Home"},
    Alias{"end", "End"},
    Alias{"pageup", "PageUp"},
    Alias{"pagedown", "PageDown"},
    Alias{"arrowup", "ArrowUp"},
    Alias{"up", "ArrowUp"},
    Alias{"arrowdown", "ArrowDown"},
    Alias{"down", "ArrowDown"},
    Alias{"arrowleft", "ArrowLeft"},
    Alias{"left", "ArrowLeft"},
    Alias{"arrowright", "ArrowRight"},
    Alias{"right", "ArrowRight"},
    Alias{"comma", "Comma"},
    Alias{"period", "Period"},
    Alias{"minus", "Minus"},
    Alias{"equal", "Equal"},
    Alias{"slash", "Slash"},
    Alias{"backslash", "Backslash"},
    Alias{"semicolon", "Semicolon"},
    Alias{"quote", "Quote"},
    Alias{"backquote", "Backquote"},
    Alias{"bracketleft", "BracketLeft"},
    Alias{"bracketright", "BracketRight"},
};

std::optional<std::string> canonical_key(std::string_view text) {
  const std::string name = lower(text);
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return "Key" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
  }
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) {
    return "Digit" + name;
  }
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3]))) {
    return "Key" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[3]))));
  }
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5]))) {
    return "Digit" + name.substr(5);
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        return std::nullopt;
      }
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24 && name[1] != '0') {
      return "F" + std::to_string(number);
    }
    return std::nullopt;
  }
  for (const auto& alias : kKeyAliases) {
    if (alias.name == name) {
      return std::string(alias.key);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> modifier(std::string_view text) {
  const std::string name = lower(text);
  if (name == "ctrl" || name == "control" || name == "commandorcontrol" || name == "cmdorctrl") {
    return kCtrl;
  }
  if (name == "shift") {
    return kShift;
  }
  if (name == "alt" || name == "option") {
    return kAlt;
  }
  if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
    return kSuper;
  }
  return std::nullopt;
}

}  // namespace

Result<HotKey> parse_hot_key(std::string_view text) {
  if (text.empty()) {
    return fail("Couldn't parse hot key: empty text");
  }
  HotKey hot_key;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    const auto token =
        text.substr(start, plus == std::string_view::npos ? text.size() - start : plus - start);
    if (token.empty()) {
      return fail("Couldn't parse hot key \"" + std::string(text) + "\": empty part");
    }
    if (plus == std::string_view::npos) {
      auto key = canonical_key(token);
      if (!key) {
        return fail("Couldn't parse hot key \"" + std::string(text) + "\": unknown key " +
                    std::string(token));
      }
      hot_key.key = std::move(*key);
      return hot_key;
    }
    const auto bit = modifier(token);
    if (!bit) {
      return fail("Couldn't parse hot key \"" + std::string(text) + "\": unknown modifier " +
                  std::string(token));
    }
    if (hot_key.modifiers & *bit) {
      return fail("Couldn't parse hot key \"" + std::string(text) + "\": repeated modifier " +
                  std::string(token));
    }
    hot_key.modifiers |= *bit;
    start = plus + 1;
  }
}

std::string to_string(const HotKey& hot_key) {
  std::string out;
  constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> kNames{
      {{kCtrl, "Ctrl"}, {kShift, "Shift"}, {kAlt, "Alt"}, {kSuper, "Super"}}};
  for (const auto& [bit, name] : kNames) {
    if (hot_key.modifiers & bit) {
      out += name;
      out += '+';
    }
  }
  out += hot_key.key;
  return out;
}

}  // namespace platform
