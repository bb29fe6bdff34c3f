#include "platform/bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/single_instance.hpp"

namespace {

using platform::BridgeMessage;
using support::json::Value;

TEST(AppOrigin, PagesResolveUnderTheAppsOriginAndOnlyItMatches) {
  EXPECT_EQ(platform::app_url("index.html"), "velkor://localhost/index.html");
  EXPECT_EQ(platform::app_url("/native-workspace.html#/pelmo-notch"),
            "velkor://localhost/native-workspace.html#/pelmo-notch");
  EXPECT_EQ(platform::app_url("https://example.com/x"), "https://example.com/x");

  const std::pair<const char*, bool> cases[] = {
      {"velkor://localhost/index.html", true},
      {"velkor://localhost", true},
      {"velkor://localhost?x", true},
      {"velkor://localhost#top", true},
      {"velkor://localhost.evil.com/index.html", false},
      {"velkor://localhost:8080/index.html", false},
      {"velkor://localhostx/", false},
      {"VELKOR://localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://velkor://localhost/", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(platform::is_app_origin(url), expected) << url;
  }
}

TEST(BridgeMessage, ReadsCommandsWithArgumentsOrRawBytes) {
  auto call =
      platform::parse_bridge_message(R"({"token":"t1","cmd":"expand_setup","args":{"expanded":true}})", 1024);
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->token, "t1");
  EXPECT_EQ(call->command, "expand_setup");
  EXPECT_EQ(std::get<Value>(call->body), (Value{{"expanded", true}}));

  auto raw =
      platform::parse_bridge_message(R"({"token":"t1","cmd":"workspace_save","bytes":[0,1,255]})", 1024);
  ASSERT_TRUE(raw) << raw.error().message;
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(raw->body), (std::vector<std::uint8_t>{0, 1, 255}));

  // Any JSON value is passed on as the arguments; the dispatcher decides what it accepts.
  auto scalar = platform::parse_bridge_message(R"({"token":"t","cmd":"c","args":null})", 1024);
  ASSERT_TRUE(scalar);
  EXPECT_TRUE(std::get<Value>(scalar->body).is_null());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"cmd":"c","args":{}})",
      R"({"token":1,"cmd":"c","args":{}})",
      R"({"token":"t","args":{}})",
      R"({"token":"t","cmd":7,"args":{}})",
      R"({"token":"t","cmd":"c"})",
      R"({"token":"t","cmd":"c","args":{},"bytes":[]})",
      R"({"token":"t","cmd":"c","bytes":"AAEC"})",
      R"({"token":"t","cmd":"c","bytes":[256]})",
      R"({"token":"t","cmd":"c","bytes":[-1]})",
      R"({"token":"t","cmd":"c","bytes":[1.5]})",
      R"({"token":"t","token":"u","cmd":"c","args":{}})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(platform::parse_bridge_message(text, 1024)) << text;
  }
}

TEST(BridgeMessage, AMessageOverTheCapIsRefusedBeforeItIsRead) {
  const std::string message = R"({"token":"t","cmd":"c","args":{"pad":"xxxxxxxx"}})";
  EXPECT_TRUE(platform::parse_bridge_message(message, message.size()));
  auto refused = platform::parse_bridge_message(message, message.size() - 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("exceeds the limit"), std::string::npos);
  // Even text that is no JSON at all is refused for its size alone.
  auto large = platform::parse_bridge_message(std::string(2000, '{'), 1000);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().message.find("exceeds the limit"), std::string::npos);
}

TEST(BridgeMessage, RepliesTellResolutionFromRejection) {
  EXPECT_EQ(platform::bridge_reply(true, Value("ok")), R"({"ok":true,"value":"ok"})");
  EXPECT_EQ(platform::bridge_reply(true, Value()), R"({"ok":true,"value":null})");
  EXPECT_EQ(platform::bridge_reply(false, Value("No se pudo.")), R"({"error":"No se pudo.","ok":false})");
  // A value already written as text goes in as it stands, its own key order kept.
  EXPECT_EQ(platform::bridge_reply_with_text(R"({"b":1,"a":[2]})"), R"({"ok":true,"value":{"b":1,"a":[2]}})");
  // The same reply whether the text has room to be wrapped where it lies or must be copied.
  constexpr std::size_t kSpareRoom[] = {0, 19, 20, 4096};
  for (const std::size_t spare : kSpareRoom) {
    std::string text = R"({"status":200,"content_type":"text/plain","bytes":[104,105]})";
    text.shrink_to_fit();
    text.reserve(text.size() + spare);
    EXPECT_EQ(platform::bridge_reply_with_text(std::move(text)),
              R"({"ok":true,"value":{"status":200,"content_type":"text/plain","bytes":[104,105]}})")
        << spare;
  }
  EXPECT_EQ(platform::command_not_allowed_text("quit_app"), "Command quit_app not allowed by ACL");
  EXPECT_EQ(platform::command_not_found_text("quit_ap"), "Command quit_ap not found");
}

TEST(BridgeScript, CarriesItsTokenAsAScriptLiteral) {
  const auto script = platform::bridge_script("ab\"</script>");
  EXPECT_EQ(script.find("ab\"</script>"), std::string::npos) << "the token must be escaped";
  EXPECT_NE(script.find("__VELKOR_IPC__"), std::string::npos);
  EXPECT_NE(script.find(support::json::write_script_literal(Value("ab\"</script>"))), std::string::npos);
}

TEST(PageChannel, OnlyChannelIdsTheBridgeHandsOutAreAccepted) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"__CHANNEL__:1", 1},
      {"__CHANNEL__:18446744073709551615", 18446744073709551615ULL},
      {"__CHANNEL__:0", std::nullopt},
      {"__CHANNEL__:01", std::nullopt},
      {"__CHANNEL__:", std::nullopt},
      {"__CHANNEL__:1x", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt},
      {"__CHANNEL__:18446744073709551616", std::nullopt},
      {"__channel__:1", std::nullopt},
      {"review", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    const auto channel = platform::PageChannel::parse(text);
    ASSERT_EQ(channel.has_value(), id.has_value()) << text;
    if (channel) {
      EXPECT_EQ(channel->id(), *id) << text;
    }
  }
  const auto channel = platform::PageChannel::parse("__CHANNEL__:7");
  EXPECT_EQ(channel->delivery_script(Value{{"a", "</script>"}}),
            "window.__VELKOR_IPC__&&window.__VELKOR_IPC__.deliver(7," +
                support::json::write_script_literal(Value{{"a", "</script>"}}) + ");");
}

TEST(InstanceMessage, RoundTripsArgumentsAndRefusesOtherShapes) {
  const platform::InstanceMessage message{{"velkor-tarvo", "--flag", "ünïcode", ""}, "/home/user"};
  auto decoded = platform::decode_instance_message(platform::encode_instance_message(message));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, message.args);
  EXPECT_EQ(decoded->working_directory, message.working_directory);
  for (const char* text : {"", "{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                           R"({"args":[],"cwd":1})", R"({"args":[]})"}) {
    EXPECT_FALSE(platform::decode_instance_message(text)) << text;
  }
}

}  // namespace
