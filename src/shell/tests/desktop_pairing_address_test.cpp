// The console page's pairing address as the workspace notch's guard hands it to the app's own desktop
// bridge: only the address exactly as the page wrote it opens the consent window, never one that a URL
// parser would first rewrite into that form.

#include <string>
#include <vector>

#include "desktop/state.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo::testing {
namespace {

constexpr std::string_view kConsole = "https://acme.example";
constexpr std::string_view kPageNonce = "0123456789abcdef0123456789abcdef";

// The parts after the origin, each a path segment of the pairing address.
const std::string kCode(48, 'C');
const std::string kCompany = "QWNtZQ";  // "Acme", base64url without padding
const std::string kWorker = "wk-" + std::string(32, '2');
const std::string kSession = "ss-" + std::string(32, '3');

std::string pairing_address(std::string_view before = "", std::string_view token = kPageNonce,
                            std::string_view after_pair = "", char slash = '/') {
  std::string address = std::string(kConsole) + std::string(before);
  for (std::string_view segment : {std::string_view("__velkor-window__"), std::string_view("desktop-pair")}) {
    address += slash;
    address += segment;
  }
  address += std::string(after_pair);
  for (const std::string_view segment : {token, std::string_view(kCode), std::string_view(kCompany),
                                         std::string_view(kWorker), std::string_view(kSession)}) {
    address += slash;
    address += segment;
  }
  return address;
}

class DesktopPairingAddress : public ShellFixture {
 protected:
  void SetUp() override {
    start();
    open_console_notch(kConsole, kPageNonce);
  }

  // A pairing request was taken: the notch page was told of it and the consent window is opening.
  bool consent_requested() {
    auto record = application_->state<desktop::local_state::LocalState>()->record.lock();
    return (record && (*record)->pending_authorization) ||
           application_->state<desktop::surface::Surface>()->open.load();
  }
};

TEST_F(DesktopPairingAddress, OnlyTheAddressAsWrittenOpensTheConsentWindow) {
  std::string tab_token(kPageNonce);
  tab_token.insert(16, "\t");
  struct Case {
    const char* why;
    std::string address;
  };
  const std::vector<Case> rewritten = {
      {"a dot-dot segment before the prefix", pairing_address("/x/..")},
      {"a dot segment after desktop-pair", pairing_address("", kPageNonce, "/.")},
      {"percent-encoded dot-dot", pairing_address("/x/%2e%2e")},
      {"percent-encoded dot", pairing_address("", kPageNonce, "/%2E")},
      {"a tab inside the token", pairing_address("", tab_token)},
      {"backslashes for slashes", pairing_address("", kPageNonce, "", '\\')},
  };
  for (const auto& c : rewritten) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(app_->navigate("notch", c.address)) << "the page does not load it either";
    app_->run_pending();
    EXPECT_FALSE(consent_requested());
  }

  // The same request written plainly opens it.
  EXPECT_FALSE(app_->navigate("notch", pairing_address()));
  app_->run_pending();
  EXPECT_TRUE(consent_requested());
}

}  // namespace
}  // namespace velkor_tarvo::testing
