// The workspace page's commands as the dispatcher runs them: replies written as JSON text reach the
// page as that text.

#include <gtest/gtest.h>

#include "connection/connection_state.hpp"
#include "shell_fixture.hpp"
#include "support/secret_string.hpp"

namespace velkor_tarvo {
namespace {

using support::json::Value;

class WorkspaceCommands : public testing::ShellFixture {};

TEST_F(WorkspaceCommands, TheHandshakeAndTheSettingsAnswerTheirTextInTheirKeyOrder) {
  start();
  open_notch_surfaces();
  constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
  const auto generation = application_->state<connection::ConnectionState>()->begin_connection();
  ASSERT_TRUE(application_->services().workspace->prepare_workspace_connection(
      "https://acme.example/console/", support::SecretString("velkor-key-0123456789"), std::string(kNonce),
      generation));

  auto bootstrap = call("notch", "workspace_handshake", {{"protocol", 3}, {"uiVersion", "0.1.21"}});
  ASSERT_TRUE(bootstrap.ok) << bootstrap.value.dump();
  EXPECT_EQ(bootstrap.text, R"({"protocol":3,"ui_version":"0.1.21","origin":"https://acme.example/console/",)"
                            R"("nonce":")" +
                                std::string(kNonce) +
                                R"(","share_supported":false,"notifications_supported":false})");
  auto settings =
      call("notch", "workspace_notifications",
           {{"nonce", kNonce}, {"workerId", "wk-1"}, {"enabled", true}, {"review", "__CHANNEL__:2"}});
  EXPECT_EQ(settings.text, R"({"supported":false,"enabled":false,"authorization":"unavailable"})");
  EXPECT_EQ(testing::rejection(call(
                "notch", "workspace_request",
                {{"nonce", kNonce}, {"path", "/hosted/me"}, {"method", "GET"}, {"accept", "text/html"}})),
            "La petición del espacio no es válida.");
  EXPECT_EQ(
      testing::rejection(call("main", "workspace_handshake", {{"protocol", 3}, {"uiVersion", "0.1.21"}})),
      "Command workspace_handshake not allowed by ACL");
}

}  // namespace
}  // namespace velkor_tarvo
