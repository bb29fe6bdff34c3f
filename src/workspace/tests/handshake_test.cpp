#include "workspace/handshake.hpp"

#include <gtest/gtest.h>

namespace velkor_tarvo::workspace {
namespace {

TEST(WorkspacePage, OnlyTheAppsOwnPageInTheNotch) {
  constexpr std::string_view kPage = "velkor://localhost/native-workspace.html#/pelmo-notch";
  EXPECT_TRUE(is_workspace_page("notch", "notch", kPage));
  const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> refused = {
      {"main", "main", kPage},
      {"notch", "main", kPage},
      {"notch", "notch", "http://localhost/native-workspace.html#/pelmo-notch"},
      {"notch", "notch", "https://localhost/native-workspace.html#/pelmo-notch"},
      {"notch", "notch", "velkor://localhost/native-workspace.html?x#/pelmo-notch"},
      {"notch", "notch", "velkor://localhost/native-workspace.html?#/pelmo-notch"},
      {"notch", "notch", "velkor://localhost:1/native-workspace.html#/pelmo-notch"},
      {"notch", "notch", "velkor://u@localhost/native-workspace.html#/pelmo-notch"},
      {"notch", "notch", "velkor://LocalHost/native-workspace.html#/pelmo-notch"},
      {"notch", "notch", "velkor://localhost/native-workspace.html#/other"},
      {"notch", "notch", "velkor://localhost/native-workspace.html"},
      {"notch", "notch", "velkor://localhost/index.html#/pelmo-notch"},
      {"notch", "notch", "not an address"},
  };
  for (const auto& [window, webview, address] : refused) {
    EXPECT_FALSE(is_workspace_page(window, webview, address)) << window << " " << webview << " " << address;
  }
}

TEST(WorkspaceHandshake, VersionFirstThenTheExactBootstrap) {
  EXPECT_EQ(check_handshake_version(2, "0.1.21"), kUpdateApp);
  EXPECT_EQ(check_handshake_version(3, "0.1.20"), kUpdateApp);
  EXPECT_EQ(check_handshake_version(3, "0.1.21"), std::nullopt);
  EXPECT_EQ(workspace_bootstrap_to_json("https://company.example/acme", "0123"),
            R"({"protocol":3,"ui_version":"0.1.21","origin":"https://company.example/acme","nonce":"0123",)"
            R"("share_supported":false,"notifications_supported":false})");
}

}  // namespace
}  // namespace velkor_tarvo::workspace
