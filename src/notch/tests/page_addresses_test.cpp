#include "notch/page_addresses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "escaped_company_paths.hpp"
#include "notch/notch_actions.hpp"
#include "notch/shortcut.hpp"

namespace velkor_tarvo::testing {
namespace {

constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
const std::string kOrigin = "https://acme.example:8443";

TEST(NotchActionParsing, NamesAndFitHeights) {
  const auto origin = *support::url::parse(kOrigin);
  struct Row {
    std::string_view rest;
    std::optional<notch::NotchAction> action;
  };
  using notch::NotchAction;
  using notch::NotchCommand;
  using notch::Presentation;
  const std::vector<Row> rows = {
      {"fit-168", NotchAction{NotchCommand::present, Presentation::fit, 168, true}},
      {"fit-560", NotchAction{NotchCommand::present, Presentation::fit, 560, true}},
      {"fit-300-instant", NotchAction{NotchCommand::present, Presentation::fit, 300, false}},
      {"fit-167", std::nullopt},
      {"fit-561", std::nullopt},
      {"fit-0300", std::nullopt},
      {"fit-+300", std::nullopt},
      {"fit-300x", std::nullopt},
      {"fit-", std::nullopt},
      {"card-instant", NotchAction{NotchCommand::present, Presentation::card, 0, false}},
      {"review", NotchAction{NotchCommand::present, Presentation::review, 0, true}},
      {"open-chat", NotchAction{NotchCommand::open_chat}},
      {"notification-settings", NotchAction{NotchCommand::notification_settings}},
      {"settings-instant", std::nullopt},
      {"open-chat-instant", std::nullopt},
      {"Compact", std::nullopt},
      {"compact/", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rest);
    auto address = support::url::parse(kOrigin + "/__velkor-window__/" + std::string(row.rest));
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(notch::parse_notch_action(origin, *address), row.action);
  }
}

TEST(PageAddresses, ShortcutAddressesResolveAgainstACompanyPath) {
  const auto origin = *support::url::parse("https://acme.example/team/");
  const std::string nonce(kNonce);
  auto match = [&](std::string_view address, std::string_view with_nonce) {
    return shortcut::match_shortcut_address(origin, *support::url::parse(address), with_nonce);
  };
  EXPECT_EQ(match("https://acme.example/team/__velkor-window__/shortcut/" + nonce + "/default", kNonce),
            "default");
  EXPECT_EQ(match("https://acme.example/team/__velkor-window__/shortcut/" + nonce + "/Alt+F12", kNonce),
            "Alt+F12");
  EXPECT_EQ(match("https://acme.example/__velkor-window__/shortcut/" + nonce + "/Alt+F12", kNonce),
            std::nullopt);
  EXPECT_EQ(match("https://acme.example/team/__velkor-window__/shortcut/" + nonce + "/Alt+F12/x", kNonce),
            std::nullopt);
  // A workspace without a proper nonce has no shortcut family at all.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(match("https://acme.example/team/__velkor-window__/shortcut/" + upper + "/Alt+F12", upper),
            std::nullopt);
}

TEST(PageAddresses, Hex32Ids) {
  EXPECT_TRUE(notch::is_hex32_id(kNonce));
  EXPECT_FALSE(notch::is_hex32_id(kNonce.substr(1)));
  EXPECT_FALSE(notch::is_hex32_id(std::string(kNonce) + "0"));
  EXPECT_FALSE(notch::is_hex32_id("0123456789abcdeF0123456789abcdef"));
  EXPECT_FALSE(notch::is_hex32_id("0123456789abcdeg0123456789abcdef"));
}

TEST(ShortcutLabel, FollowsTheGrammar) {
  for (const char* valid :
       {"Ctrl+Space", "Shift+Ctrl+K", "Ctrl+Shift+K", "Alt+1", "Super+F12", "Ctrl+Alt+Shift+Super+F1"}) {
    EXPECT_TRUE(shortcut::parse_shortcut_label(valid).has_value()) << valid;
  }
  for (const char* invalid :
       {"Ctrl+Ctrl+K", "ctrl+K", "Ctrl+k", "Ctrl+F13", "Ctrl+F0", "Ctrl+F01", "Ctrl+Enter", "K", "Ctrl++K",
        "Ctrl+", "Ctrl+Shift+Alt+Super+Ctrl+KKKKKKKKKKKKKKKK"}) {
    EXPECT_FALSE(shortcut::parse_shortcut_label(invalid).has_value()) << invalid;
  }
}

// A console below a path the browser escapes: the page's own addresses, as the browser writes them,
// are recognised against the company address as the app parses it.
class PageAddressesUnderAnEscapedPath : public ::testing::TestWithParam<velkor_test::EscapedCompanyPath> {};

TEST_P(PageAddressesUnderAnEscapedPath, AreRecognised) {
  const auto& c = GetParam();
  const auto origin = support::url::parse(c.typed);
  ASSERT_TRUE(origin.has_value());
  auto page = [&](const std::string& rest) {
    auto address = support::url::parse(c.folder + "__velkor-window__/" + rest);
    EXPECT_TRUE(address.has_value()) << rest;
    return *address;
  };
  using notch::AccessRequest;
  EXPECT_EQ(notch::match_access_address(*origin, page("confirm-access")),
            std::optional(AccessRequest::confirm_access));
  EXPECT_EQ(notch::match_access_address(*origin, page("sign-out")), std::optional(AccessRequest::sign_out));
  EXPECT_EQ(notch::parse_notch_action(*origin, page("fit-300")),
            std::optional(notch::NotchAction{notch::NotchCommand::present, notch::Presentation::fit, 300, true}));
  const std::string nonce(kNonce);
  EXPECT_EQ(shortcut::match_shortcut_address(*origin, page("shortcut/" + nonce + "/Alt+F12"), kNonce),
            std::optional<std::string>("Alt+F12"));
}

INSTANTIATE_TEST_SUITE_P(Table, PageAddressesUnderAnEscapedPath,
                         ::testing::ValuesIn(velkor_test::kEscapedCompanyPaths),
                         velkor_test::case_name(&velkor_test::EscapedCompanyPath::name));

}  // namespace
}  // namespace velkor_tarvo::testing
