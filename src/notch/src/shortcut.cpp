#include "notch/shortcut.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "notch/notch.hpp"
#include "notch/page_addresses.hpp"

namespace velkor_tarvo::shortcut {
namespace {

constexpr std::array<std::string_view, 4> kModifiers = {"Ctrl", "Alt", "Shift", "Super"};

std::optional<std::string> key_code(std::string_view key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') {
    return "Key" + std::string(key);
  }
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    return "Digit" + std::string(key);
  }
  if (key == "Space") {
    return std::string(key);
  }
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && key[1] != '0' &&
      std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int number = std::stoi(std::string(key.substr(1)));
    if (number >= 1 && number <= 12) {
      return std::string(key);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<platform::HotKey> parse_shortcut_label(std::string_view label) {
  if (label.empty() || label.size() > 40) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto plus = label.find('+', start);
    parts.push_back(
        label.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  if (parts.size() < 2) {
    return std::nullopt;
  }
  std::string text;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (std::ranges::find(kModifiers, parts[i]) == kModifiers.end() ||
        std::find(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i), parts[i]) !=
            parts.begin() + static_cast<std::ptrdiff_t>(i)) {
      return std::nullopt;
    }
    text += std::string(parts[i]) + "+";
  }
  auto key = key_code(parts.back());
  if (!key) {
    return std::nullopt;
  }
  auto hot_key = platform::parse_hot_key(text + *key);
  if (!hot_key) {
    return std::nullopt;
  }
  return *hot_key;
}

std::optional<std::string> match_shortcut_address(const support::url::Url& origin,
                                                  const support::url::Url& address, std::string_view nonce) {
  if (!notch::is_hex32_id(nonce)) {
    return std::nullopt;
  }
  auto label = notch::window_path_rest(origin, address, "shortcut/" + std::string(nonce) + "/");
  if (!label || label->find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  if (*label == "default" || parse_shortcut_label(*label)) {
    return std::string(*label);
  }
  return std::nullopt;
}

std::expected<void, std::string> set_global_shortcut(notch::Host& app, std::string_view label) {
  if (label == "default") {
    label = kDefaultShortcut;
  }
  auto hot_key = parse_shortcut_label(label);
  if (!hot_key) {
    return std::unexpected("invalid shortcut");
  }
  auto* service = app.platform().global_shortcuts();
  if (service == nullptr) {
    return std::unexpected("global shortcuts are unavailable");
  }
  auto registry = app.shortcut_registry();
  auto current = registry->hot_key.lock();
  if (!current) {
    return std::unexpected("shortcut state poisoned");
  }
  if (**current == *hot_key) {
    return {};
  }
  if (auto registered = service->register_hot_key(*hot_key); !registered) {
    return std::unexpected(registered.error().message);
  }
  auto old = std::exchange(**current, *hot_key);
  if (old) {
    (void)service->unregister_hot_key(*old);
  }
  return {};
}

void on_global_shortcut(notch::Host& app, const platform::HotKey& hot_key, platform::ShortcutState state) {
  if (state != platform::ShortcutState::pressed) {
    return;
  }
  std::optional<platform::HotKey> current;
  if (auto registry = app.shortcut_registry()->hot_key.lock()) {
    current = **registry;
  }
  if (!current || *current != hot_key) {
    return;
  }
  auto morph = app.morph_state();
  if (!morph->presented.load()) {
    return;
  }
  auto window = app.platform().window("notch");
  if (!window) {
    return;
  }
  bool expanded = false;
  if (auto presentation = morph->presentation.lock()) {
    const auto kind = (*presentation)->kind;
    expanded = kind == notch::Presentation::workspace || kind == notch::Presentation::review ||
               kind == notch::Presentation::fit;
  }
  auto webview = window->webview();
  if (expanded && window->is_visible().value_or(false)) {
    if (webview) {
      (void)webview->evaluate_script("window.dispatchEvent(new Event('velkor-collapse-notch'))");
    }
    return;
  }
  (void)notch::set_notch_visible(*window, true);
  notch::focus_notch_window(app, window);
  if (webview) {
    (void)webview->evaluate_script(
        "window.dispatchEvent(new Event('velkor-open-chat'));window.dispatchEvent(new "
        "CustomEvent('velkor-open-panel',{detail:{ask:''}}))");
  }
}

}  // namespace velkor_tarvo::shortcut
