#include <gtest/gtest.h>

#include "platform/shortcut.hpp"

namespace {

using platform::HotKey;

TEST(HotKey, ParsesModifiersAndOneKeyIntoCanonicalValues) {
  const std::pair<const char*, HotKey> cases[] = {
      {"Ctrl+Space", {platform::kCtrl, "Space"}},
      {"ctrl+space", {platform::kCtrl, "Space"}},
      {"Control+Shift+KeyK", {platform::kCtrl | platform::kShift, "KeyK"}},
      {"Shift+Control+k", {platform::kCtrl | platform::kShift, "KeyK"}},
      {"CommandOrControl+1", {platform::kCtrl, "Digit1"}},
      {"Alt+F4", {platform::kAlt, "F4"}},
      {"Super+F24", {platform::kSuper, "F24"}},
      {"Option+ArrowUp", {platform::kAlt, "ArrowUp"}},
      {"Meta+Digit0", {platform::kSuper, "Digit0"}},
      {"Escape", {0, "Escape"}},
      {"Ctrl+Return", {platform::kCtrl, "Enter"}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = platform::parse_hot_key(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, expected) << text;
    // The canonical text reads back to the same hot key.
    EXPECT_EQ(platform::parse_hot_key(platform::to_string(*parsed)), *parsed) << text;
  }
  EXPECT_EQ(
      platform::to_string({platform::kSuper | platform::kShift | platform::kCtrl | platform::kAlt, "KeyA"}),
      "Ctrl+Shift+Alt+Super+KeyA");
}

TEST(HotKey, RefusesTextsThatNameNoSingleKey) {
  for (const char* text :
       {"", "Ctrl+", "+Space", "Ctrl++Space", "Ctrl+Ctrl+Space", "Ctrl+Shift", "Hyper+Space", "Ctrl+Spacebar",
        "Ctrl+F0", "Ctrl+F25", "Ctrl+F01", "Ctrl+KeyAB", "Ctrl+Space+K", "Ctrl + Space"}) {
    EXPECT_FALSE(platform::parse_hot_key(text)) << '"' << text << '"';
  }
}

}  // namespace
