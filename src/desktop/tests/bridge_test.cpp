#include <cstdio>
#include <cstdlib>

#include "child_faults.hpp"
#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "desktop/texts.hpp"
#include "refuse_new_threads.hpp"

namespace velkor_tarvo::desktop {
namespace {

using testing::BridgeFixture;
using testing::ScriptedRelay;
using testing::to_json;

class DesktopBridgeTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    make_bridge();
  }

  void start_bridge() {
    pair();
    auto granted = grant();
    ASSERT_TRUE(granted) << granted.error();
    // The bridge may already have ended (a stopped first poll); its start was told all the same.
    bool told_active = false;
    for (auto& event : desktop_events()) {
      told_active = told_active || event["active"] == true;
    }
    ASSERT_TRUE(told_active);
  }

  bool bridge_ended() {
    return wait([&] { return !bridge_installed(); });
  }

  support::runtime::ManualClock held_clock_{std::chrono::system_clock::now()};
};

TEST_F(DesktopBridgeTest, HappyRoadRunsOneOfferedRequestThroughTheDriver) {
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1);
  relay_->push("poll", ScriptedRelay::answer(poll_with(offer)));
  relay_->push("started", ScriptedRelay::answer(started_reply()));
  relay_->push("completed", ScriptedRelay::answer(Json{{"accepted", true}}));
  start_bridge();
  ASSERT_TRUE(relay_->wait_for_calls("completed", 1));

  const auto pair_call = relay_->calls_to("pair").at(0);
  EXPECT_FALSE(pair_call.bearer);
  EXPECT_EQ(pair_call.body["pairing_code"], std::string(48, 'C'));
  EXPECT_TRUE(pair_call.body["install_id"].get<std::string>().starts_with("di-"));
  const auto consent_call = relay_->calls_to("consent").at(0);
  EXPECT_EQ(
      support::json::write_compact(consent_call.body),
      R"({"approved":true,"duration":"hour","duration_seconds":3600,"mode":"standard","platform":"linux",)"
      R"("session_id":"ss-)" +
          testing::hex32('3') + R"("})");
  EXPECT_EQ(relay_->calls_to("poll").at(0).body, (Json{{"wait_ms", 20'000}}));
  EXPECT_EQ(relay_->calls_to("started").at(0).body, (Json{{"request_id", offer.id}}));

  const auto completed = relay_->calls_to("completed").at(0).body;
  EXPECT_EQ(completed["request_id"], offer.id);
  EXPECT_EQ(completed["success"], true);
  auto result = support::json::parse(completed["raw_json"].get<std::string>());
  ASSERT_TRUE(result) << completed["raw_json"];
  EXPECT_TRUE(result->contains("content"));

  const auto events = desktop_events();
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LT(events[i - 1]["revision"].get<std::uint64_t>(), events[i]["revision"].get<std::uint64_t>());
  }
  EXPECT_EQ(events.back()["active"], true);
  EXPECT_EQ(events.back()["awaiting"], false);
  EXPECT_EQ(events.back()["company"], "Acme");
}

TEST_F(DesktopBridgeTest, StopDuringAHeldPollAbortsItAndPostsStopForTheSession) {
  relay_->push("poll", ScriptedRelay::held());
  start_bridge();
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(relay_->wait_until([](auto& calls) {
    for (auto& call : calls) {
      if (call.endpoint == "poll" && call.aborted) {
        return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(bridge_ended());
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  runtime_->shutdown();
  EXPECT_EQ(relay_->calls_to("stop").size(), 1U) << "one stop for the session";
  for (auto& call : relay_->calls_to("stop")) {
    EXPECT_EQ(call.body, (Json{{"session_id", consent_.session}}));
    EXPECT_TRUE(call.bearer);
  }
  const auto last = desktop_events().back();
  EXPECT_EQ(last["active"], false);
  EXPECT_EQ(last["awaiting"], false);
  EXPECT_FALSE(surface_->open.load()) << "the consent page closed";
}

TEST_F(DesktopBridgeTest, StopDuringABackOffEndsThePump) {
  relay_->fallback("poll", ScriptedRelay::failure());
  start_bridge();
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(bridge_ended());
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  runtime_->shutdown();
  EXPECT_EQ(relay_->calls_to("poll").size(), 1U) << "no run after the stop";
  EXPECT_EQ(relay_->calls_to("stop").size(), 1U)
      << "the pairing's stop and the bridge's are one for one session";
}

TEST_F(DesktopBridgeTest, AStoppedPollRunsTheStopPathWithoutStartingItsRequest) {
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1);
  relay_->push("poll", ScriptedRelay::answer(Json{{"request", to_json(offer)}, {"stopped", true}}));
  start_bridge();
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  ASSERT_TRUE(bridge_ended());
  runtime_->shutdown();
  EXPECT_TRUE(relay_->calls_to("started").empty());
  EXPECT_EQ(relay_->calls_to("stop").size(), 1U) << "the pump's end posts no second stop";
  EXPECT_EQ(desktop_events().back()["active"], false);
}

TEST_F(DesktopBridgeTest, ConsentExpiryEndsThePumpAndPostsStop) {
  // On the bridge's clock the consent ends only when the test moves it, however long pairing takes.
  auto given = options();
  given.clock = &held_clock_;
  make_bridge(std::move(given));
  consent_ = testing::sample_consent(start_ms_ - 3'000, 5'000);  // ends 2 s from now
  relay_->fallback("consent", ScriptedRelay::answer(to_json(consent_)));
  relay_->fallback("poll", ScriptedRelay::held());
  pair();
  ASSERT_TRUE(grant("standard", 60, "custom"));
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
  held_clock_.advance(std::chrono::seconds(3));
  ASSERT_TRUE(bridge_ended());
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  EXPECT_EQ(desktop_events().back()["active"], false);
  ASSERT_FALSE(relay_->calls_to("poll").empty());
  EXPECT_TRUE(relay_->wait_until([](auto& calls) {
    for (auto& call : calls) {
      if (call.endpoint == "poll" && call.aborted) {
        return true;
      }
    }
    return false;
  })) << "the held poll is aborted at the consent's end";
}

TEST_F(DesktopBridgeTest, ReturnClosesTheWindowAndKeepsTheBridge) {
  start_bridge();
  auto caller = consent_caller();
  const auto shown = presentation();
  ASSERT_TRUE(bridge_->desktop_return(caller, shown));
  EXPECT_FALSE(surface_->open.load());
  EXPECT_TRUE(bridge_installed());
  EXPECT_EQ(desktop_events().back()["active"], true);
  EXPECT_EQ(bridge_->desktop_stop(caller, shown).error(), kUnverified) << "its webview is gone";
  caller.webview = nullptr;
  EXPECT_EQ(bridge_->desktop_stop(caller, shown).error(), kOpenInsideNotch) << "its presentation is over";
  EXPECT_TRUE(bridge_installed());
}

TEST_F(DesktopBridgeTest, ReturnWithoutABridgeStopsTheLocalSession) {
  pair();
  ASSERT_TRUE(bridge_->desktop_return(consent_caller(), presentation()));
  auto record = local_->record.lock();
  EXPECT_EQ((*record)->pairing, nullptr);
  EXPECT_FALSE((*record)->pending_authorization);
}

TEST_F(DesktopBridgeTest, RefusedConsents) {
  struct Case {
    const char* why;
    void (*change)(Consent&);
  };
  const Case cases[] = {
      {"another worker", [](Consent& c) { c.worker = "wk-" + testing::hex32('9'); }},
      {"another device", [](Consent& c) { c.device = "dc-" + testing::hex32('9'); }},
      {"another session", [](Consent& c) { c.session = c.session_id = "ss-" + testing::hex32('9'); }},
      {"longer than chosen", [](Consent& c) { c.expires_at_ms += 1; }},
  };
  pair();
  for (const auto& c : cases) {
    auto consent = consent_;
    c.change(consent);
    relay_->push("consent", ScriptedRelay::answer(to_json(consent)));
    const auto stops = relay_->calls_to("stop").size();
    auto granted = grant();
    ASSERT_FALSE(granted) << c.why;
    EXPECT_EQ(granted.error(), kCompanyRefuses) << c.why;
    EXPECT_FALSE(bridge_installed()) << c.why;
    if (std::string_view(c.why) == "longer than chosen") {
      EXPECT_EQ(relay_->calls_to("stop").size(), stops + 1) << "the issued consent is withdrawn";
    }
  }
}

TEST_F(DesktopBridgeTest, ConsentRequestChecks) {
  pair();
  EXPECT_EQ(grant("standard", 28'801, std::nullopt).error(), kReviewConsent);
  EXPECT_EQ(grant("standard", 0, std::nullopt).error(), kReviewConsent);
  EXPECT_EQ(grant("Standard").error(), kReviewConsent);
  EXPECT_EQ(grant("standard", 86'401, "never").error(), kReviewConsent);
  EXPECT_EQ(grant("standard", 3'600, "Hour").error(), kReviewConsent);
  capabilities_.accessibility = false;
  EXPECT_EQ(grant().error(), kSystemPermissionsFirst);
  EXPECT_TRUE(relay_->calls_to("consent").empty());
}

TEST_F(DesktopBridgeTest, AStalePresentationCannotAct) {
  pair();
  const auto stale = presentation() - 1;
  const auto caller = consent_caller();
  EXPECT_EQ(bridge_->desktop_permission_status(caller, stale).error(), kOpenInsideNotch);
  EXPECT_EQ(bridge_->desktop_consent(caller, ConsentRequest{stale, true, "standard", 3'600, "hour"}).error(),
            kOpenInsideNotch);
  EXPECT_EQ(bridge_->desktop_stop(caller, stale).error(), kOpenInsideNotch);
  auto foreign = caller;
  foreign.caller.url = "velkor://localhost/desktop-consent.html?x";
  foreign.webview = nullptr;
  EXPECT_EQ(bridge_->desktop_return(foreign, presentation()).error(), kOpenInsideNotch);
  EXPECT_TRUE(surface_->open.load());
}

TEST_F(DesktopBridgeTest, PermissionCommands) {
  navigate_to_pairing();
  EXPECT_EQ(bridge_->desktop_permissions(consent_caller(), presentation(), false).error(), kConfirmFirst);
  EXPECT_EQ(bridge_->desktop_permissions(consent_caller(), presentation(), true).error(), kPairFirst);
  ASSERT_TRUE(bridge_->desktop_pair_pending(consent_caller(), presentation()));
  auto status = bridge_->desktop_permissions(consent_caller(), presentation(), true);
  ASSERT_TRUE(status);
  EXPECT_EQ(
      status->text,
      R"({"company":"Acme","platform":"linux","supported":true,"accessibility":true,"screen_capture":true,)"
      R"("active":false})");
  EXPECT_EQ(bridge_->desktop_pair_pending(consent_caller(), presentation()).error(), kNoPendingRequest);
}

TEST_F(DesktopBridgeTest, AStandingConsentStartsThePumpAtPairingWithoutAClick) {
  auto standing = consent_;
  standing.standing = true;
  auto pair_reply = testing::sample_pair();
  pair_reply.standing = standing;
  relay_->fallback("pair", ScriptedRelay::answer(to_json(pair_reply)));
  navigate_to_pairing();
  auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(support::json::parse(status->text).value()["active"], true);
  EXPECT_TRUE(bridge_installed());
  EXPECT_TRUE(relay_->calls_to("consent").empty());
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
}

TEST_F(DesktopBridgeTest, ANonStandingConsentInThePairReplyFailsThePairing) {
  auto pair_reply = testing::sample_pair();
  pair_reply.standing = consent_;
  relay_->fallback("pair", ScriptedRelay::answer(to_json(pair_reply)));
  navigate_to_pairing();
  EXPECT_EQ(bridge_->desktop_pair_pending(consent_caller(), presentation()).error(), kExpired);
  EXPECT_EQ(desktop_events().back()["awaiting"], false);
}

TEST_F(DesktopBridgeTest, PairingRetriesOnceWithoutTheInstallId) {
  relay_->push("pair", ScriptedRelay::failure());
  pair();
  const auto calls = relay_->calls_to("pair");
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_TRUE(calls[0].body.contains("install_id"));
  EXPECT_EQ(calls[1].body, (Json{{"pairing_code", std::string(48, 'C')}}));
}

TEST_F(DesktopBridgeTest, AnotherIdentityIsRefused) {
  auto other = testing::sample_pair();
  other.worker_id = "wk-" + testing::hex32('9');
  relay_->fallback("pair", ScriptedRelay::answer(to_json(other)));
  navigate_to_pairing();
  EXPECT_EQ(bridge_->desktop_pair_pending(consent_caller(), presentation()).error(), kOtherIdentity);
}

TEST_F(DesktopBridgeTest, AuthorityLapsingBeforeTheCallKeepsTheDriverIdle) {
  // The authority loop reports the request in progress once a second on the bridge's clock; held still, it
  // never wakes, so the queued answers below go to the run's own checks, whatever the driver's start takes.
  auto given = options();
  given.clock = &held_clock_;
  make_bridge(std::move(given));
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1, '7', "clipboard_read");
  relay_->push("poll", ScriptedRelay::answer(poll_with(offer)));
  relay_->push("started", ScriptedRelay::answer(started_reply()));
  relay_->push("completed", ScriptedRelay::answer(Json{{"accepted", true}}));
  // The check after the driver's start passes; the one before the call finds the task stopped.
  auto lapsed = Fresh{true, testing::sample_authority(consent_, start_ms_), start_ms_ + 1};
  lapsed.authority->task_running = false;
  relay_->push("authority", ScriptedRelay::answer(fresh_reply()));
  relay_->push("authority", ScriptedRelay::answer(to_json(lapsed)));
  start_bridge();
  ASSERT_TRUE(relay_->wait_for_calls("completed", 1)) << ::testing::PrintToString(relay_->endpoints());
  const auto completed = relay_->calls_to("completed").at(0).body;
  EXPECT_EQ(completed, (Json{{"request_id", offer.id}, {"success", false}, {"raw_json", ""}}));
  EXPECT_EQ(relay_->calls_to("authority").size(), 3U) << "after the start, before the call and after it";
}

TEST_F(DesktopBridgeTest, NavigationAddressesAreCheckedOnTheRawText) {
  const std::string good = testing::pair_address();
  const std::string bad[] = {
      testing::pair_address(std::string(47, 'C')),
      testing::pair_address(std::string(49, 'C')),
      good + "/",
      good + "?q",
      good + "#",
      "http://localhost/__velkor-window__/desktop-pair/" + std::string(testing::kToken),
  };
  for (const auto& address : bad) {
    EXPECT_TRUE(bridge_->handle_desktop_navigation(address, testing::kConsolePage, testing::kToken))
        << address;
    EXPECT_FALSE(surface_->open.load()) << address;
  }
  EXPECT_FALSE(bridge_->handle_desktop_navigation("https://localhost/elsewhere", testing::kConsolePage,
                                                  testing::kToken));
  const std::string other_token(32, 'f');
  EXPECT_FALSE(bridge_->handle_desktop_navigation(
      std::string(testing::kConsolePage) + "__velkor-window__/desktop-status/" + other_token,
      testing::kConsolePage, testing::kToken));
  EXPECT_TRUE(bridge_->handle_desktop_navigation(
      std::string(testing::kConsolePage) + "__velkor-window__/desktop-status/" + testing::kToken,
      testing::kConsolePage, testing::kToken));
}

// Each stop and each start of the bridge's loops when no thread can be made for it: the company still
// hears the stop, posted from the thread that decided it, and a bridge whose loops cannot run is not
// shown active and its consent is withdrawn.
enum class Refused { desktop_stop, consent, consent_surface };

struct NoThreadRow {
  std::string name;
  Refused when;
};

void PrintTo(const NoThreadRow& row, std::ostream* os) {
  *os << row.name;
}

class NoThreadForTheBridge : public DesktopBridgeTest, public ::testing::WithParamInterface<NoThreadRow> {};

TEST_P(NoThreadForTheBridge, TheCompanyHearsTheStopAndThePageTheFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    switch (row.when) {
      case Refused::consent_surface: {
        if (!velkor_test::refuse_new_threads()) {
          fault("new threads could not be refused");
        }
        if (!bridge_->handle_desktop_navigation(testing::pair_address(), testing::kConsolePage,
                                                testing::kToken)) {
          fault("the pairing link was not taken");
        }
        if (surface_->opening.load() || surface_->open.load()) {
          fault("the consent surface is left opening");
        }
        break;
      }
      case Refused::desktop_stop: {
        start_bridge();
        // The stops have threads of their own, none started yet.
        if (!velkor_test::refuse_new_threads()) {
          fault("new threads could not be refused");
        }
        if (!bridge_->desktop_stop(consent_caller(), presentation())) {
          fault("the stop was refused");
        }
        if (!relay_->wait_for_calls("stop", 1)) {
          fault("the company heard no stop");
        }
        break;
      }
      case Refused::consent: {
        pair();
        // Pairing used the blocking pool only: no worker of the runtime exists for the loops.
        if (!velkor_test::refuse_new_threads()) {
          fault("new threads could not be refused");
        }
        const auto granted = grant();
        if (granted || granted.error() != kAuthorizationCancelled) {
          fault("the consent was answered as granted");
        }
        if (bridge_installed()) {
          fault("a bridge without its loops stays installed");
        }
        if (relay_->calls_to("stop").size() != 1) {
          fault("the granted consent was not withdrawn");
        }
        if (!desktop_events().empty() && desktop_events().back()["active"] != false) {
          fault("the page is left shown an active bridge");
        }
        break;
      }
    }
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoThreadForTheBridge,
    ::testing::Values(NoThreadRow{"desktop stop of a running bridge", Refused::desktop_stop},
                      NoThreadRow{"consent whose loops cannot start", Refused::consent},
                      NoThreadRow{"consent surface that cannot be made", Refused::consent_surface}),
    velkor_test::case_name(&NoThreadRow::name));

}  // namespace
}  // namespace velkor_tarvo::desktop
