// The workspace page's commands as the dispatcher runs them: replies written as JSON text reach the
// page as that text.

#include <gtest/gtest.h>

#include "connection/connection_state.hpp"
#include "native/texts.hpp"
#include "shell_fixture.hpp"
#include "support/crypto.hpp"
#include "support/secret_string.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo {
namespace {

using support::json::Value;

class WorkspaceCommands : public testing::ShellFixture {
 protected:
  static constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

  // A console prepared on the notch's workspace page, and the page's handshake.
  void open_workspace() {
    open_notch_surfaces();
    const auto generation = application_->state<connection::ConnectionState>()->begin_connection();
    ASSERT_TRUE(application_->services().workspace->prepare_workspace_connection(
        "https://acme.example/console/", support::SecretString("velkor-key-0123456789"), std::string(kNonce),
        generation));
    ASSERT_TRUE(call("notch", "workspace_handshake", {{"protocol", 3}, {"uiVersion", "0.1.21"}}).ok);
  }
};

TEST_F(WorkspaceCommands, TheHandshakeAndTheSettingsAnswerTheirTextInTheirKeyOrder) {
  start();
  open_notch_surfaces();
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

// The deliveries run on the app's own native side: its save dialog on the notch and its system share.
TEST_F(WorkspaceCommands, DeliveriesGoThroughTheAppsSaveDialogAndSystemShare) {
  start();
  open_workspace();
  velkor_test::TempDir folder;
  const Value bytes = {104, 111, 108, 97};
  Value save_args = {{"nonce", kNonce}, {"name", "informe.txt"}};
  save_args["bytes"] = bytes;
  auto saving = app_->invoke("notch", "workspace_save", save_args);
  ASSERT_TRUE(app_->run_until([&] { return app_->chooser("notch").has_value(); }, std::chrono::seconds(60)));
  EXPECT_EQ(app_->chooser("notch")->title, native::kSaveDialogTitle);
  EXPECT_EQ(app_->chooser("notch")->default_name, "informe.txt");
  ASSERT_TRUE(app_->answer_chooser(
      "notch", platform::ChooserAnswer{platform::ChooserOutcome::chosen, folder / "informe.txt"}));
  const auto saved = answer(saving);
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, "saved");
  EXPECT_EQ(velkor_test::read_file(folder / "informe.txt"), "hola");

  Value share_args = {
      {"nonce", kNonce}, {"name", "nota.txt"}, {"sha256", support::crypto::sha256_hex("hola")}};
  share_args["bytes"] = bytes;
  EXPECT_EQ(testing::rejection(call("notch", "workspace_share", share_args)), native::kShareUnavailable);
}

}  // namespace
}  // namespace velkor_tarvo
