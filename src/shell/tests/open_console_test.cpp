#include "shell/open_console.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "browser_stand_in.hpp"
#include "build_settings/build_settings.hpp"
#include "connection/connection_state.hpp"
#include "eventually.hpp"
#include "notch/notch.hpp"
#include "shell_fixture.hpp"
#include "support/runtime.hpp"
#include "updater/service.hpp"
#include "updater/state.hpp"
#include "workspace_doubles.hpp"

namespace velkor_tarvo::testing {
namespace {

using namespace std::chrono_literals;

class OpenConsole : public ShellFixture {
 protected:
  void SetUp() override {
    start(recording_services(journal_));
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    // The 20 s wait runs on the test's clock: it ends once the test moved the clock past it.
    application_->set_confirmation_wait([clock = clock_](connection::ConnectionState& state,
                                                         std::uint64_t generation,
                                                         std::chrono::nanoseconds timeout) {
      (void)clock->sleep_for({}, timeout);
      return state.wait_for_confirmations(generation, 0ns);
    });
  }

  platform::fake::PendingCall open(const std::string& address = kOrigin) {
    auto pending =
        app_->invoke("main", "open_console",
                     support::json::Value{{"address", address}, {"access", std::string(kGoodKey)}});
    EXPECT_TRUE(app_->run_until([&] { return app_->window("notch") != nullptr; }));
    return pending;
  }

  connection::ConnectionState& connection() { return *application_->state<connection::ConnectionState>(); }
  std::string update_token() const {
    auto record = application_->state<updater::Runtime>()->record.lock();
    return record ? (*record)->control_token : std::string();
  }
  std::string window_address(std::string_view name) {
    return kOrigin + "/__velkor-window__/" + std::string(name);
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<support::runtime::ManualClock> clock_ = std::make_shared<support::runtime::ManualClock>();
};

TEST_F(OpenConsole, BothConfirmationsOpenTheConsoleAndRememberItsAddress) {
  auto pending = open();
  EXPECT_FALSE(app_->navigate("notch", window_address("confirm-access")));
  EXPECT_FALSE(app_->navigate("notch", window_address("compact")));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock_->advance(20s);
  auto reply = answer(pending);
  EXPECT_TRUE(reply.ok) << rejection(reply);
  EXPECT_TRUE(reply.value.is_null());
  ASSERT_TRUE(journal_->wait_for(journal_->console_urls, 1));
  EXPECT_EQ(journal_->console_urls.front(), kOrigin);
  // The typed key waited in the slot and was stored once the access was confirmed.
  ASSERT_TRUE(journal_->wait_for(journal_->remembered, 1));
  EXPECT_NE(app_->window("notch"), nullptr);
  EXPECT_TRUE(connection().snapshot().live);
}

TEST_F(OpenConsole, WithoutAPresentationItTimesOutAfterTwentySecondsAndClosesTheNotch) {
  auto pending = open();
  EXPECT_FALSE(app_->navigate("notch", window_address("confirm-access")));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock_->advance(19s);
  EXPECT_FALSE(pending.reply().has_value());
  clock_->advance(1s);
  EXPECT_EQ(rejection(answer(pending)),
            "La empresa no confirmó el acceso a tiempo. Conserva tu clave e inténtalo otra vez.");
  EXPECT_EQ(app_->window("notch"), nullptr);
  EXPECT_TRUE(app_->window("main")->is_visible().value_or(false));
  EXPECT_EQ(journal_->count(journal_->console_urls), 0U);
}

TEST_F(OpenConsole, ANewerConnectionMakesTheWaitEndWithoutTouchingItsWindows) {
  auto first = open();
  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  (void)connection().cancel_connection_generation();
  clock_->advance(20s);
  EXPECT_EQ(rejection(answer(first)),
            "La empresa no confirmó el acceso a tiempo. Conserva tu clave e inténtalo otra vez.");
  EXPECT_EQ(journal_->count(journal_->console_urls), 0U);
}

// The special addresses of a console that lives under a path lie under that path, not at the host's root.
TEST_F(OpenConsole, ConnectorLinksResolveUnderTheCompanyAddressPath) {
  auto pending = open(kTeamAddress);
  ASSERT_TRUE(journal_->wait_for(journal_->prepared, 1));
  const std::string connector = "__velkor-window__/authorize-connector/" + journal_->prepared.front() + "/gh";

  const velkor_test::BrowserStandIn browser;
  EXPECT_FALSE(app_->navigate("notch", kOrigin + "/" + connector));
  EXPECT_FALSE(app_->navigate("notch", kTeamAddress + connector));
  ASSERT_TRUE(browser.wait_opened(1));
  // Handlers are started in the order of the navigations, so a wrongly opened root link comes first.
  EXPECT_EQ(browser.opened(), std::string(build_settings::kConnectorLinkOrigin) + "/link/gh\n");

  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock_->advance(20s);
  (void)answer(pending);
}

// Every control the page sends for a console under a path reaches the updater with the page nonce;
// the same control at the host's root, which the page never builds for it, reaches nothing.
TEST_F(OpenConsole, UpdateControlsResolveUnderTheCompanyAddressPath) {
  auto pending = open(kTeamAddress);
  ASSERT_TRUE(journal_->wait_for(journal_->prepared, 1));
  const auto nonce = journal_->copy(journal_->prepared).front();
  struct Control {
    std::string_view name;
    updater::UpdateControl action;
  };
  constexpr std::array<Control, 6> kControls = {{
      {"check", updater::UpdateControl::check},
      {"download", updater::UpdateControl::download},
      {"install", updater::UpdateControl::install},
      {"idle", updater::UpdateControl::idle},
      {"busy", updater::UpdateControl::busy},
      {"signed-out", updater::UpdateControl::signed_out},
  }};
  for (const auto& control : kControls) {
    SCOPED_TRACE(control.name);
    const std::string rest = "__velkor-window__/update/" + nonce + "/" + std::string(control.name);
    const auto before = journal_->count(journal_->updates);
    EXPECT_FALSE(app_->navigate("notch", kOrigin + "/" + rest));
    EXPECT_EQ(journal_->count(journal_->updates), before);
    EXPECT_FALSE(app_->navigate("notch", kTeamAddress + rest));
    const auto updates = journal_->copy(journal_->updates);
    ASSERT_EQ(updates.size(), before + 1);
    EXPECT_EQ(updates.back(), std::pair(control.action, nonce));
  }

  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock_->advance(20s);
  (void)answer(pending);
}

// An older console whose confirmation wait ends abnormally tears down only what it made itself: the
// newer console that replaced it meanwhile keeps its window, its update token and its connection.
TEST_F(OpenConsole, AFailedOlderConsoleLeavesTheNewerOneStanding) {
  std::promise<void> fail_older;
  auto older_fails = fail_older.get_future().share();
  std::atomic<int> waits{0};
  application_->set_confirmation_wait([&, clock = clock_](connection::ConnectionState& state,
                                                          std::uint64_t generation,
                                                          std::chrono::nanoseconds timeout) {
    if (waits.fetch_add(1) == 0) {
      older_fails.wait();
      throw std::runtime_error("the confirmation wait ended abnormally");
    }
    (void)clock->sleep_for({}, timeout);
    return state.wait_for_confirmations(generation, 0ns);
  });
  auto older = open();
  ASSERT_TRUE(velkor_test::eventually(
      [&] {
        app_->run_pending();
        return waits.load() == 1;
      },
      std::chrono::seconds(30)));
  const auto older_notch = app_->window("notch");

  auto newer = app_->invoke("main", "open_console",
                            support::json::Value{{"address", kOrigin}, {"access", std::string(kGoodKey)}});
  ASSERT_TRUE(velkor_test::eventually(
      [&] {
        app_->run_pending();
        auto notch = app_->window("notch");
        return notch != nullptr && notch != older_notch && waits.load() == 2;
      },
      std::chrono::seconds(30)));
  const auto newer_notch = app_->window("notch");
  const auto token = update_token();
  ASSERT_FALSE(token.empty());

  fail_older.set_value();
  EXPECT_EQ(rejection(answer(older)), "No se pudo confirmar la conexión.");
  EXPECT_EQ(app_->window("notch"), newer_notch);
  EXPECT_EQ(update_token(), token);
  EXPECT_TRUE(connection().snapshot().live);

  // The newer console still opens.
  EXPECT_FALSE(app_->navigate("notch", window_address("confirm-access")));
  EXPECT_FALSE(app_->navigate("notch", window_address("compact-instant")));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock_->advance(20s);
  EXPECT_TRUE(answer(newer).ok);
}

TEST_F(OpenConsole, ARefusedKeyChangesNothing) {
  const auto before = connection().snapshot().generation;
  auto reply = call("main", "open_console", support::json::Value{{"address", kOrigin}, {"access", "short"}});
  EXPECT_EQ(rejection(reply), "Introduce la clave VelkorBot que te ha dado tu empresa.");
  EXPECT_EQ(connection().snapshot().generation, before);
  EXPECT_EQ(journal_->count(journal_->prepared), 0U);
}

TEST(WorkspaceInitScript, CarriesTheNonceAndTheMarkerButNeverTheKey) {
  const auto origin = *support::url::parse("https://acme.example/team/#/old");
  auto script = shell::workspace_init_script(kNonce, origin);
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(script->starts_with("Object.defineProperty(window, '__VELKOR_NATIVE_NONCE', { value: '" +
                                  std::string(kNonce) + "', writable: false, configurable: false });"));
  EXPECT_NE(script->find("{ value: \"https://acme.example/team/#/pelmo-notch\", writable: false"),
            std::string::npos);
  EXPECT_TRUE(
      script->ends_with("Object.defineProperty(window, '__VELKOR_INITIAL_ACCESS', { value: "
                        "\"native-owned-access\", writable: false, configurable: true });"));
  EXPECT_EQ(script->find(kGoodKey), std::string::npos);
  // Only 32 lowercase hex digits are spliced between the quotes.
  EXPECT_FALSE(shell::workspace_init_script("0123456789abcdef0123456789abcde'", origin).has_value());
  EXPECT_FALSE(shell::workspace_init_script("", origin).has_value());
}

}  // namespace
}  // namespace velkor_tarvo::testing
