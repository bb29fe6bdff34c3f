// The consent page's pairing as the app runs it: the console page's pairing address through the
// workspace notch's guard, the consent window the shell builds, and the page's call through the command
// layer to the app's own desktop bridge, which pairs with the company played on loopback https.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/bridge.hpp"
#include "desktop/relay_records.hpp"
#include "desktop/state.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "relay_record_json.hpp"
#include "scoped_env.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo::testing {
namespace {

constexpr std::string_view kConsole = "https://localhost";
constexpr std::string_view kPageNonce = "0123456789abcdef0123456789abcdef";

class DesktopStatusLoopback : public ShellFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_)) {
      return;
    }
    const desktop::Pair pair{.device_id = "dc-" + std::string(32, '1'),
                             .device_token = "vr-" + std::string(48, 'T'),
                             .origin = std::string(kConsole),
                             .company_id = "Acme",
                             .worker_id = "wk-" + std::string(32, '2')};
    server_->add_route(fake_company::relay_route(
        "pair",
        {fake_company::Reply::json(200, support::json::write_compact(desktop::testing::to_json(pair)))}));
    start();
  }

  void TearDown() override {
    if (server_) {
      ShellFixture::TearDown();
      server_->stop();
    }
  }

  velkor_test::TempDir scratch_{"desktop-status"};
  // The install id is written in the app's data folder: a private one.
  velkor_test::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
  velkor_test::LoopbackCompany server_;
};

TEST_F(DesktopStatusLoopback, ThePairingAnswerKeepsTheStatusMembersInTheirOwnOrder) {
  ASSERT_NO_FATAL_FAILURE(open_consent_by_pairing_link(kConsole, kPageNonce));
  ASSERT_NE(app_->webview("desktop-consent"), nullptr);

  const auto reply = call("desktop-consent", "desktop_pair_pending",
                          support::json::Value{{"presentation", consent_presentation()}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const auto probed = desktop::probe_desktop_capabilities();
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  const std::string expected = R"({"company":"Acme","platform":"linux","supported":)" +
                               flag(probed.supported) + R"(,"accessibility":)" + flag(probed.accessibility) +
                               R"(,"screen_capture":)" + flag(probed.screen_capture) + R"(,"active":false})";
  ASSERT_TRUE(reply.text.has_value()) << "answered as a value, its members re-sorted: " << reply.value;
  EXPECT_EQ(*reply.text, expected);
}

}  // namespace
}  // namespace velkor_tarvo::testing
