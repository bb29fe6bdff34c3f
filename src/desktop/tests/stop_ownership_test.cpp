// A stop belongs to the consent it ends: it names that consent's own conversation whatever conversation
// was paired, a pairing that brings no new consent keeps it, and a new grant supersedes its first try
// as well as its retries. The real bridge, courier, runtime and pump; the company a scripted relay.

#include <chrono>
#include <future>
#include <string>

#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "desktop/texts.hpp"

namespace velkor_tarvo::desktop {
namespace {

using testing::BridgeFixture;
using testing::ScriptedRelay;
using testing::to_json;

// The conversation a standing consent was granted in; the console pairs ss-333… (the fixture's).
const std::string kGrantedIn = "ss-" + testing::hex32('8');

bool stop_named(const std::vector<ScriptedRelay::Call>& calls, const std::string& session,
                std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].endpoint == "stop" && calls[i].body == Json{{"session_id", session}}) {
      return true;
    }
  }
  return false;
}

std::string stops_sent(const ScriptedRelay& relay) {
  std::string sent;
  for (auto& call : relay.calls_to("stop")) {
    sent += support::json::write_compact(call.body) + " ";
  }
  return sent.empty() ? "none" : sent;
}

class StopOwnershipTest : public BridgeFixture {
 protected:
  // The console pairs the same conversation again, once the page of the earlier pairing is closed.
  void pair_again_and_ask() {
    bridge_->refresh_desktop_surface();
    ASSERT_TRUE(wait([&] { return !surface_->open.load() && !surface_->opening.load(); }));
    navigate_to_pairing();
  }

  support::runtime::ManualClock held_clock_{std::chrono::system_clock::now()};
};

// Item: a standing consent granted in one conversation and used in a pairing of another.
enum class Ending { person_stops, consent_ends };

struct EndingRow {
  std::string name;
  Ending ending;
};

void PrintTo(const EndingRow& row, std::ostream* os) {
  *os << row.name;
}

class StandingConsentOfAnotherConversation : public StopOwnershipTest,
                                             public ::testing::WithParamInterface<EndingRow> {};

TEST_P(StandingConsentOfAnotherConversation, ItsStopNamesTheConversationItWasGrantedIn) {
  const auto& row = GetParam();
  // On the bridge's clock the consent ends only when the test moves it.
  auto given = options();
  given.clock = &held_clock_;
  make_bridge(std::move(given));
  auto standing =
      testing::sample_consent(start_ms_ - 1'000, row.ending == Ending::consent_ends ? 3'000 : 3'600'000);
  standing.session = standing.session_id = kGrantedIn;
  standing.standing = true;
  auto pair_reply = testing::sample_pair();
  pair_reply.standing = standing;
  relay_->fallback("pair", ScriptedRelay::answer(to_json(pair_reply)));
  pair();
  ASSERT_TRUE(bridge_installed()) << "the standing consent started no bridge";
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));

  if (row.ending == Ending::person_stops) {
    ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  } else {
    held_clock_.advance(std::chrono::seconds(3));
  }
  EXPECT_TRUE(relay_->wait_until([&](auto& calls) { return stop_named(calls, kGrantedIn); }))
      << "the company never heard the stop of the consent granted in " << kGrantedIn
      << "; stops sent: " << stops_sent(*relay_);
  if (row.ending == Ending::person_stops) {
    EXPECT_TRUE(relay_->wait_until([&](auto& calls) { return stop_named(calls, consent_.session); }))
        << "the paired conversation's stop was not sent; stops sent: " << stops_sent(*relay_);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StandingConsentOfAnotherConversation,
                         ::testing::Values(EndingRow{"the person stops", Ending::person_stops},
                                           EndingRow{"the consent ends", Ending::consent_ends}),
                         velkor_test::case_name(&EndingRow::name));

// Item: the person stops while the company answers "stop" with 503, and the console pairs the same
// conversation again; the pairing brings no new consent.
enum class Repairing { fails, returns_the_stopped_consent };

struct RepairingRow {
  std::string name;
  Repairing repairing;
};

void PrintTo(const RepairingRow& row, std::ostream* os) {
  *os << row.name;
}

class PairingWithoutANewConsent : public StopOwnershipTest,
                                  public ::testing::WithParamInterface<RepairingRow> {};

TEST_P(PairingWithoutANewConsent, KeepsTheStopOfTheStoppedConsentAndNeverRunsUnderIt) {
  const auto& row = GetParam();
  // The shortest back-off, so that the stop is tried again within a second.
  auto given = options();
  given.random = [] { return std::uint64_t{0}; };
  make_bridge(std::move(given));
  auto granted = consent_;
  granted.standing = true;
  relay_->fallback("consent", ScriptedRelay::answer(to_json(granted)));
  relay_->fallback("stop", ScriptedRelay::failure());
  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));

  pair_again_and_ask();
  if (row.repairing == Repairing::fails) {
    relay_->push("pair", ScriptedRelay::failure());
    relay_->push("pair", ScriptedRelay::failure());
    auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), kExpired);
  } else {
    // The company, never told, offers the very consent the person stopped.
    auto pair_reply = testing::sample_pair();
    pair_reply.standing = granted;
    relay_->fallback("pair", ScriptedRelay::answer(to_json(pair_reply)));
    auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(support::json::parse(status->text).value()["active"], false)
        << "the bridge runs again, with no click, under the consent the person stopped";
    EXPECT_FALSE(bridge_installed());
  }
  const auto polls = relay_->calls_to("poll").size();
  const auto after_pairing = relay_->calls().size();
  relay_->fallback("stop", ScriptedRelay::answer(Json{{"stopped", true}}));
  EXPECT_TRUE(relay_->wait_until([&](auto& calls) {
    return stop_named(calls, consent_.session, after_pairing);
  })) << "the stop of the stopped consent was dropped by the pairing; stops sent: "
      << stops_sent(*relay_);
  EXPECT_EQ(relay_->calls_to("poll").size(), polls) << "the relay was polled under the stopped consent";
}

INSTANTIATE_TEST_SUITE_P(Table, PairingWithoutANewConsent,
                         ::testing::Values(RepairingRow{"the pairing fails", Repairing::fails},
                                           RepairingRow{"the stopped standing consent is returned",
                                                        Repairing::returns_the_stopped_consent}),
                         velkor_test::case_name(&RepairingRow::name));

// Item: a company that reads stop posts late. The person stops, the console pairs the same conversation
// again and the person grants, all before the company read that stop. The stop is not taken back by
// aborting our side of it (the company may hold its bytes): the new consent is asked for only once the
// stop is answered, so the stop never ends it.
TEST_F(StopOwnershipTest, AStopReadLateIsAnsweredBeforeTheNewGrantIsAskedFor) {
  make_bridge();
  relay_->push("stop", ScriptedRelay::read_late(Json{{"stopped", true}}));
  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(relay_->wait_for_calls("poll", 1));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(relay_->wait_for_calls("stop", 1));
  ASSERT_EQ(relay_->calls_to("stop").at(0).read, 0U) << "the company read the stop at once";

  auto renewed = consent_;
  renewed.consent_id = "dl-" + testing::hex32('9');
  relay_->push("consent", ScriptedRelay::answer(to_json(renewed)));
  pair_again_and_ask();
  ASSERT_TRUE(bridge_->desktop_pair_pending(consent_caller(), presentation()));
  // The person's click, while the company still holds the stop unread.
  auto granting = std::async(std::launch::async, [this] { return grant(); });
  relay_->read_late_calls();
  const auto granted = granting.get();
  ASSERT_TRUE(granted) << "the new consent was not granted: " << granted.error();
  ASSERT_TRUE(bridge_installed());

  const auto stops = relay_->calls_to("stop");
  const auto consents = relay_->calls_to("consent");
  ASSERT_FALSE(stops.empty());
  ASSERT_FALSE(consents.empty());
  EXPECT_FALSE(stops.front().aborted) << "the stop was taken back by aborting our side of it";
  EXPECT_GT(stops.front().read, 0U) << "the company never read the stop";
  EXPECT_LT(stops.front().read, consents.back().read)
      << "the new consent was asked for before the company read the stop (read " << stops.front().read
      << "): the stop ends it";
  for (const auto& stop : stops) {
    EXPECT_TRUE(stop.read == 0 || stop.read < consents.back().read)
        << "the company read a stop of the conversation (read " << stop.read << ") after the new grant (read "
        << consents.back().read << "): it ends the new consent";
  }
}

}  // namespace
}  // namespace velkor_tarvo::desktop
