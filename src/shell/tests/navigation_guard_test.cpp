#include "shell/navigation_guard.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "browser_stand_in.hpp"
#include "connection/connection_state.hpp"
#include "notch/notch.hpp"
#include "notch/notch_actions.hpp"
#include "shell/access_requests.hpp"
#include "shell_fixture.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

enum class Effect { none, presentation, access, shortcut, desktop, update, connector, sign_out };

struct Case {
  std::string address;
  bool allowed;
  Effect effect;
};

class NavigationGuardTest : public ShellFixture {
 protected:
  void SetUp() override {
    start(recording_services(journal_));
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  }

  connection::ConnectionState& connection() { return *application_->state<connection::ConnectionState>(); }

  // A fresh workspace notch guarded for a new connection generation of the console at `console`, the
  // key waiting to be remembered.
  std::uint64_t open_guarded_notch(const std::string& console = kOrigin) {
    if (auto old = app_->window("notch")) {
      (void)old->destroy();
    }
    const auto generation = connection().begin_connection();
    pending_ = std::make_shared<connection::PendingAccessSlot>();
    **pending_->lock() = support::SecretString("key");
    platform::WindowConfig config;
    config.label = "notch";
    config.visible = false;
    config.webview.url = "native-workspace.html#/pelmo-notch";
    config.webview.on_navigation = shell::make_navigation_guard(shell::GuardContext{
        application_, *support::url::parse(console), std::string(kNonce), pending_, generation});
    EXPECT_TRUE(app_->create_window(config).has_value());
    app_->run_pending();
    return generation;
  }

  // One navigation of a fresh notch of the console: the guard's answer, and the effect it had alone.
  void expect_case(const std::string& console, const Case& c) {
    SCOPED_TRACE(c.address);
    const auto generation = open_guarded_notch(console);
    const auto desktop = journal_->count(journal_->desktop);
    const auto updates = journal_->count(journal_->updates);
    const auto links = browser_.opened_count();
    const auto hot_keys = app_->registered_hot_keys();

    EXPECT_EQ(app_->navigate("notch", c.address), c.allowed);
    app_->run_pending();

    const auto state = connection().snapshot();
    EXPECT_EQ(state.presentation_confirmed, c.effect == Effect::presentation);
    EXPECT_EQ(state.access_confirmed, c.effect == Effect::access);
    EXPECT_EQ(app_->registered_hot_keys() != hot_keys, c.effect == Effect::shortcut);
    EXPECT_EQ(journal_->count(journal_->desktop) - desktop, c.effect == Effect::desktop ? 1U : 0U);
    EXPECT_EQ(journal_->count(journal_->updates) - updates, c.effect == Effect::update ? 1U : 0U);
    if (c.effect == Effect::connector) {
      EXPECT_TRUE(browser_.wait_opened(links + 1));
    }
    EXPECT_EQ(browser_.opened_count() - links, c.effect == Effect::connector ? 1U : 0U);
    EXPECT_EQ(state.generation != generation, c.effect == Effect::sign_out);
    EXPECT_EQ(app_->window("notch") == nullptr, c.effect == Effect::sign_out);
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<connection::PendingAccessSlot> pending_;
  velkor_test::BrowserStandIn browser_;
};

std::string special(std::string_view rest) {
  return kOrigin + "/__velkor-window__/" + std::string(rest);
}

TEST_F(NavigationGuardTest, EveryFamilyIsCancelledWithItsOwnEffectOnly) {
  const std::string nonce(kNonce);
  const std::vector<Case> cases = {
      {kWorkspacePage, true, Effect::none},
      {"velkor://localhost/native-workspace.html#/other", false, Effect::none},
      {kOrigin + "/dashboard", false, Effect::none},
      {"https://elsewhere.example/", false, Effect::none},
      {special("desktop-status/" + nonce), false, Effect::desktop},
      {special("desktop-pair/not-even-close"), false, Effect::desktop},
      // A malformed pairing address that names a notch action after the prefix is still consumed.
      {special("desktop-pair/compact"), false, Effect::desktop},
      {special("folders-whatever"), false, Effect::none},
      {special("folders-status/compact"), false, Effect::none},
      {special("shortcut/" + nonce + "/Ctrl+Shift+K"), false, Effect::shortcut},
      {special("shortcut/" + std::string(kOtherNonce) + "/Ctrl+Shift+K"), false, Effect::none},
      {special("shortcut/" + nonce + "/ctrl+K"), false, Effect::none},
      {special("shortcut/" + nonce + "/Ctrl+Shift+K?x=1"), false, Effect::none},
      {special("update/" + nonce + "/check"), false, Effect::update},
      {special("update/" + std::string(kOtherNonce) + "/check"), false, Effect::none},
      {special("authorize-connector/" + nonce + "/gh"), false, Effect::connector},
      {special("confirm-access"), false, Effect::access},
      {special("confirm-access#x"), false, Effect::none},
      {special("compact"), false, Effect::presentation},
      {special("fit-300-instant"), false, Effect::presentation},
      {special("fit-561"), false, Effect::none},
      {special("compact?x=1"), false, Effect::none},
      {special("compact#top"), false, Effect::none},
      {"https://acme.example/__velkor-window__/compact", false, Effect::none},  // another port
      {"http://acme.example:8443/__velkor-window__/compact", false, Effect::none},
      {special("settings-instant"), false, Effect::none},
      {special("sign-out"), false, Effect::sign_out},
  };
  for (const auto& c : cases) {
    expect_case(kOrigin, c);
  }
}

// The page resolves the forms without a leading "/" against its console address and builds the others
// on the origin, so a console under a path is answered at those addresses and at no other.
TEST_F(NavigationGuardTest, AConsoleUnderAPathIsAnsweredWhereItsPageBuildsEachFamily) {
  const std::string nonce(kNonce);
  const auto under_path = [](std::string_view rest) {
    return kTeamAddress + "__velkor-window__/" + std::string(rest);
  };
  const std::vector<Case> cases = {
      {under_path("compact"), false, Effect::presentation},
      {special("compact"), false, Effect::none},
      {under_path("fit-300-instant"), false, Effect::presentation},
      {special("fit-300-instant"), false, Effect::none},
      {under_path("confirm-access"), false, Effect::access},
      {special("confirm-access"), false, Effect::none},
      {under_path("sign-out"), false, Effect::sign_out},
      {special("sign-out"), false, Effect::none},
      {under_path("shortcut/" + nonce + "/Ctrl+Shift+K"), false, Effect::shortcut},
      {special("shortcut/" + nonce + "/Ctrl+Shift+K"), false, Effect::none},
      {under_path("update/" + nonce + "/check"), false, Effect::update},
      {special("update/" + nonce + "/check"), false, Effect::none},
      {under_path("authorize-connector/" + nonce + "/gh"), false, Effect::connector},
      {special("authorize-connector/" + nonce + "/gh"), false, Effect::none},
      {special("desktop-status/" + nonce), false, Effect::desktop},
      {under_path("desktop-status/" + nonce), false, Effect::none},
      {special("desktop-pair/not-even-close"), false, Effect::desktop},
      {under_path("desktop-pair/not-even-close"), false, Effect::none},
  };
  for (const auto& c : cases) {
    expect_case(kTeamAddress, c);
  }
}

TEST_F(NavigationGuardTest, AStaleGenerationLoadsNothingNotEvenTheWorkspacePage) {
  open_guarded_notch();
  ASSERT_TRUE(app_->navigate("notch", kWorkspacePage));
  (void)connection().cancel_connection_generation();
  EXPECT_FALSE(app_->navigate("notch", kWorkspacePage));
  EXPECT_FALSE(app_->navigate("notch", special("compact")));
  EXPECT_FALSE(connection().snapshot().presentation_confirmed);
  EXPECT_FALSE(application_->state<notch::MorphState>()->presented.load());
}

TEST_F(NavigationGuardTest, APresentationMorphsTheNotchAndHidesTheSetupNotch) {
  open_guarded_notch();
  EXPECT_FALSE(app_->navigate("notch", special("fit-300-instant")));
  app_->run_pending();
  auto morph = application_->state<notch::MorphState>();
  EXPECT_TRUE(morph->presented.load());
  const auto stored = **morph->presentation.lock();
  EXPECT_EQ(stored.kind, notch::Presentation::fit);
  EXPECT_EQ(stored.fit_height, 300);
  EXPECT_TRUE(app_->window("notch")->is_visible().value_or(false));
  EXPECT_FALSE(app_->window("main")->is_visible().value_or(true));
}

TEST_F(NavigationGuardTest, ConfirmAccessRemembersThePendingKeyAndSignOutForgetsIt) {
  open_guarded_notch();
  EXPECT_FALSE(app_->navigate("notch", special("confirm-access")));
  ASSERT_TRUE(journal_->wait_for(journal_->remembered, 1));
  EXPECT_FALSE(app_->navigate("notch", special("sign-out")));
  ASSERT_TRUE(journal_->wait_for(journal_->forgotten, 1));
  app_->run_pending();
  EXPECT_FALSE(connection().snapshot().live);
  EXPECT_EQ(app_->window("notch"), nullptr);
  bool settings = false;
  for (const auto& evaluation : app_->evaluations_in("main")) {
    settings = settings || evaluation.script == "document.dispatchEvent(new Event('velkor-settings'))";
  }
  EXPECT_TRUE(settings);
}

TEST_F(NavigationGuardTest, SignOutKeepsTheSavedKeyWhenANewConnectionCameInBetween) {
  const auto generation = open_guarded_notch();
  const auto ended = connection().end_connection_if_current(generation);
  ASSERT_TRUE(ended.done);
  (void)connection().begin_connection();
  shell::handle_sign_out(*application_, shell::AccessContext{pending_, kOrigin, generation});
  application_->runtime().spawn_blocking([] {}).get();
  app_->run_pending();
  EXPECT_EQ(journal_->count(journal_->forgotten), 0U);
  EXPECT_TRUE(connection().snapshot().live);
}

TEST_F(NavigationGuardTest, AShortcutAnotherProgramHoldsKeepsTheOldOneWorking) {
  open_guarded_notch();
  const auto ctrl_space = *platform::parse_hot_key("Ctrl+Space");
  const auto taken = *platform::parse_hot_key("Ctrl+Shift+KeyK");
  app_->set_taken_hot_keys({taken});
  ASSERT_EQ(app_->registered_hot_keys(), std::vector{ctrl_space});
  EXPECT_FALSE(app_->navigate("notch", special("shortcut/" + std::string(kNonce) + "/Ctrl+Shift+K")));
  EXPECT_EQ(app_->registered_hot_keys(), std::vector{ctrl_space});

  EXPECT_FALSE(app_->navigate("notch", special("compact-instant")));
  app_->run_pending();
  ASSERT_TRUE(app_->window("notch")->hide().has_value());
  ASSERT_TRUE(app_->press_shortcut(ctrl_space));
  app_->run_pending();
  EXPECT_TRUE(app_->window("notch")->is_visible().value_or(false));
  EXPECT_NE(app_->evaluations_in("notch").back().script.find("velkor-open-chat"), std::string::npos);
}

TEST_F(NavigationGuardTest, TheSetupWindowLoadsOnlyItsOwnPage) {
  const auto guard = shell::own_page_only("index.html");
  EXPECT_TRUE(guard("velkor://localhost/index.html"));
  EXPECT_TRUE(guard("velkor://localhost/index.html#settings"));
  EXPECT_FALSE(guard("velkor://localhost/native-workspace.html"));
  EXPECT_FALSE(guard("https://acme.example/index.html"));
  EXPECT_FALSE(guard("velkor://localhost/index.html?x=1"));
  EXPECT_FALSE(guard("about:blank"));
}

}  // namespace
}  // namespace velkor_tarvo::testing
