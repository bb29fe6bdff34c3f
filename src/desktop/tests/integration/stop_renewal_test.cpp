// The stops the company does not answer, sent again by the stop courier. A stop held by the company while
// the person pairs the same conversation again and grants a new consent: whether the first try or a
// retry was held, and whichever road decided the stop (the page's stop, the withdraw of a consent the
// company held too long, the consent's end), no stop naming the conversation reaches the company once
// the new consent is granted. And many conversations' stops waiting at once, each sent again in turn. A
// stop the person makes is in the record of stops before the page is told it is done, and no bridge
// starts under a standing consent that a stop already sent may end. The real relay client against the company played on loopback https.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "company_stops.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "desktop/stop_record.hpp"
#include "support/files.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::desktop {
namespace {

using fake_company::relay_route;
using fake_company::Reply;
using testing::to_json;

constexpr const char* kDropped = "is not sent: its conversation was paired or consented again";

std::string body(const Json& value) {
  return support::json::write_compact(value);
}

// Counts the log lines that tell of a dropped stop, as they are written.
class DropWatch final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int seen() const { return seen_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    if (std::string_view(message.payload.data(), message.payload.size()).find(kDropped) !=
        std::string_view::npos) {
      ++seen_;
    }
  }
  void flush_() override {}

 private:
  std::atomic<int> seen_{0};
};

// How the first consent's stop is decided.
enum class Road { page_stop, withdraw, expiry };

struct RenewalRow {
  std::string name;
  Road road;
  // Which stop post the company holds across the new pairing and grant: 0 the first try, 1 the retry
  // after a first try answered 503.
  std::size_t held;
};

void PrintTo(const RenewalRow& row, std::ostream* os) {
  *os << row.name;
}

class StopCourierLoopback : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_)) {
      return;
    }
    BridgeFixture::SetUp();
    watch_ = std::make_shared<DropWatch>();
    previous_sinks_ = support::log::set_sinks({watch_});
  }

  void TearDown() override {
    if (server_) {
      release_->store(true);
      BridgeFixture::TearDown();
      server_->stop();
      support::log::set_sinks(std::move(previous_sinks_));
    }
  }

  std::size_t stops_for_the_session() const { return velkor_test::stops_heard(*server_, consent_.session); }

  // The person quits, and the app starts again over the same data folder: its window, state, runtime
  // and bridge are new, the company the same.
  void relaunch() {
    quit_app();
    start_app_again();
    auto given = options();
    given.transport = nullptr;
    make_bridge(std::move(given));
  }

  // What the app's record of the stops not yet answered holds.
  std::string stop_record() const {
    auto bytes = support::files::read_file(data_.path() / kStopRecordFile, kMaxStopRecordBytes);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  // The company's routes for a conversation granted `consent_` with no request to offer: its stops are
  // answered `stops`, its pairings `pairs` (the plain pair when none).
  void serve_one_conversation(std::vector<Reply> stops, std::vector<Reply> pairs = {}) {
    if (pairs.empty()) {
      pairs.push_back(Reply::json(200, body(to_json(testing::sample_pair()))));
    }
    server_->add_route(relay_route("pair", std::move(pairs)));
    server_->add_route(relay_route("consent", {Reply::json(200, body(to_json(consent_)))}));
    server_->add_route(relay_route("poll", {Reply::json(200, R"({"request":null,"stopped":false})")}));
    server_->add_route(relay_route("authority", {Reply::json(200, body(fresh_reply()))}));
    server_->add_route(relay_route("stop", std::move(stops)));
  }

  // A bridge on the real relay client, paired and granted, once it polls the company.
  void start_granted(DesktopOptions given) {
    given.transport = nullptr;
    make_bridge(std::move(given));
    pair();
    ASSERT_TRUE(grant());
    ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/poll").empty(); }));
  }

  // The consent page's pairing of the conversation, once the page of the earlier one is closed.
  void pair_again() {
    bridge_->refresh_desktop_surface();
    ASSERT_TRUE(wait([&] { return !surface_->open.load() && !surface_->opening.load(); }));
    pair();
  }

  velkor_test::TempDir scratch_{"stop-renewal"};
  velkor_test::LoopbackCompany server_;
  std::shared_ptr<std::atomic<bool>> release_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<DropWatch> watch_;
  std::vector<spdlog::sink_ptr> previous_sinks_;
};

class StopRenewal : public StopCourierLoopback, public ::testing::WithParamInterface<RenewalRow> {};

TEST_P(StopRenewal, NoStopOfTheEarlierConsentReachesTheCompanyAfterTheNewGrant) {
  const auto& row = GetParam();
  // The consent in force once the conversation is granted again: an hour long.
  const Consent renewed = consent_;
  std::vector<Reply> consents;
  std::uint64_t first_seconds = 3'600;
  std::optional<std::string> first_duration = "hour";
  if (row.road == Road::withdraw) {
    // Two hours where the person chose one: the company's grant is withdrawn at once.
    consents.push_back(
        Reply::json(200, body(to_json(testing::sample_consent(start_ms_ - 1'000, 7'200'000)))));
  } else if (row.road == Road::expiry) {
    // Ends a few seconds after the grant.
    const auto issued = testing::now_ms();
    consents.push_back(Reply::json(200, body(to_json(testing::sample_consent(issued, 3'000)))));
    first_seconds = 3;
    first_duration = "custom";
  }
  consents.push_back(Reply::json(200, body(to_json(renewed))));

  std::vector<Reply> stops;
  if (row.held == 1) {
    stops.push_back(Reply::json(503, "{}"));
  }
  Reply held = Reply::json(503, "{}");
  held.held_until = [release = release_] { return release->load(); };
  stops.push_back(held);
  stops.push_back(Reply::json(200, R"({"stopped":true})"));

  server_->add_route(relay_route("pair", {Reply::json(200, body(to_json(testing::sample_pair())))}));
  server_->add_route(relay_route("consent", consents));
  server_->add_route(relay_route("poll", {Reply::json(200, R"({"request":null,"stopped":false})")}));
  server_->add_route(relay_route("authority", {Reply::json(200, body(fresh_reply()))}));
  server_->add_route(relay_route("stop", stops));

  auto given = options();
  given.transport = nullptr;
  make_bridge(std::move(given));
  pair();

  // The first consent and the stop that ends it.
  std::future<Answer<void>> first_grant;
  if (row.road == Road::withdraw) {
    // The withdraw is posted from the grant's own thread.
    first_grant = std::async(std::launch::async, [&] { return grant("standard", first_seconds, first_duration); });
  } else {
    ASSERT_TRUE(grant("standard", first_seconds, first_duration));
    if (row.road == Road::page_stop) {
      ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/poll").empty(); }));
      ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
    }
  }
  ASSERT_TRUE(wait([&] { return stops_for_the_session() >= row.held + 1; }, std::chrono::seconds(30)))
      << "the company never got the stop it holds";

  // The same conversation paired and granted again while the company holds that stop.
  pair_again();
  ASSERT_TRUE(grant()) << "the new consent was not granted";
  ASSERT_TRUE(bridge_installed());
  const auto before = stops_for_the_session();
  const auto polls = server_->requests_to("/hosted/desktop/poll").size();

  // The company answers the held stop with 503: the stop is dropped, not sent again.
  release_->store(true);
  if (first_grant.valid()) {
    ASSERT_EQ(velkor_test::wait_ready(first_grant, velkor_test::kPatience), std::future_status::ready);
    EXPECT_FALSE(first_grant.get()) << "the consent held too long was answered as granted";
  }
  ASSERT_TRUE(wait([&] { return watch_->seen() > 0 || stops_for_the_session() > before; },
                   std::chrono::seconds(30)))
      << "the stop was neither dropped nor sent again";
  EXPECT_EQ(stops_for_the_session(), before) << "a stop of the earlier consent reached the company after "
                                                "the new grant";
  EXPECT_GT(watch_->seen(), 0);
  // The new consent is served.
  EXPECT_TRUE(bridge_installed());
  EXPECT_TRUE(wait([&] { return server_->requests_to("/hosted/desktop/poll").size() > polls; }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopRenewal,
    ::testing::Values(RenewalRow{"the page's stop of a running bridge", Road::page_stop, 0},
                      RenewalRow{"a retry of the page's stop", Road::page_stop, 1},
                      RenewalRow{"the withdraw of a consent held too long", Road::withdraw, 0},
                      RenewalRow{"the stop at the consent's end", Road::expiry, 0}),
    velkor_test::case_name(&RenewalRow::name));

// Twelve conversations paired and stopped in turn while the company answers no stop: their letters wait
// in the courier together, each new one queued while the courier waits for the earliest, and each is
// sent again with its own back-off.
TEST_F(StopCourierLoopback, UnansweredStopsOfManyConversationsAreEachSentAgain) {
  constexpr int kConversations = 12;
  server_->add_route(relay_route("pair", {Reply::json(200, body(to_json(testing::sample_pair())))}));
  server_->add_route(relay_route("stop", {Reply::json(503, "{}")}));
  auto given = options();
  given.transport = nullptr;
  given.random = [] { return std::uint64_t{0}; };
  make_bridge(std::move(given));

  const auto session = [](int i) { return "ss-" + std::string(31, '3') + "0123456789ab"[i]; };
  const auto posts_for = [&](int i) { return velkor_test::stops_heard(*server_, session(i)); };
  for (int i = 0; i < kConversations; ++i) {
    auto link = testing::pair_address();
    link.replace(link.size() - 35, 35, session(i));
    ASSERT_TRUE(bridge_->handle_desktop_navigation(link, testing::kConsolePage, testing::kToken));
    ASSERT_TRUE(wait([&] { return surface_->open.load() && !surface_->opening.load(); })) << i;
    ASSERT_TRUE(bridge_->desktop_pair_pending(consent_caller(), presentation())) << i;
    ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation())) << i;
    ASSERT_TRUE(wait([&] { return !surface_->open.load(); })) << i;
  }
  for (int i = 0; i < kConversations; ++i) {
    EXPECT_TRUE(wait([&] { return posts_for(i) >= 3; }, std::chrono::seconds(30)))
        << "the stop of conversation " << i << " was posted " << posts_for(i) << " times";
  }
  EXPECT_EQ(watch_->seen(), 0) << "a stop of a conversation paired once was dropped";
}

// The person stops a standing consent while the company answers the stop with 503, and quits. At the
// next launch, over the same data folder, the company (never told) returns that standing consent with
// the pairing: it is not taken up, so no bridge runs with no click, and its stop is sent again.
TEST_F(StopCourierLoopback, AStoppedStandingConsentStaysStoppedAcrossARelaunch) {
  auto standing = consent_;
  standing.standing = true;
  auto paired = testing::sample_pair();
  paired.standing = standing;
  server_->add_route(relay_route("pair", {Reply::json(200, body(to_json(paired)))}));
  server_->add_route(relay_route("poll", {Reply::json(200, R"({"request":null,"stopped":false})")}));
  server_->add_route(relay_route("authority", {Reply::json(200, body(fresh_reply()))}));
  server_->add_route(relay_route("stop", {Reply::json(503, "{}")}));
  auto given = options();
  given.transport = nullptr;
  make_bridge(std::move(given));
  pair();
  ASSERT_TRUE(bridge_installed()) << "the standing consent did not start the bridge";
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return stops_for_the_session() >= 1; })) << "the company never got the stop";

  relaunch();
  server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
  const auto before = stops_for_the_session();
  const auto polls = server_->requests_to("/hosted/desktop/poll").size();
  navigate_to_pairing();
  auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(support::json::parse(status->text).value()["active"], false)
      << "the stopped standing consent was taken up again after the relaunch";
  EXPECT_FALSE(bridge_installed());
  EXPECT_TRUE(wait([&] { return stops_for_the_session() > before; }))
      << "the stop the company never answered was not sent again after the relaunch";
  // Answered now: the record lets it go.
  EXPECT_TRUE(wait([&] { return stop_record() == R"({"stops":[]})"; })) << stop_record();
  EXPECT_EQ(server_->requests_to("/hosted/desktop/poll").size(), polls) << "a bridge ran with no click";
}

// The company acts on a stop a while after it arrives, and its stop names only the conversation. The
// person stops, the console pairs the same conversation again and the person grants while the company
// still holds that stop: the new consent is asked for only once the stop is answered, or the company
// would end the consent granted after it.
TEST_F(StopCourierLoopback, ANewConsentWaitsForTheAnswerOfAStopAlreadySent) {
  struct Timeline {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> granting;
    bool acted = false;
    std::optional<bool> asked_after_the_stop;
  };
  auto timeline = std::make_shared<Timeline>();
  Reply late = Reply::json(200, R"({"stopped":true})");
  // The company acts on the stop a second after the person asks for the new consent.
  late.held_until = [timeline] {
    std::lock_guard lock(timeline->mutex);
    if (!timeline->granting || std::chrono::steady_clock::now() < *timeline->granting + std::chrono::seconds(1)) {
      return false;
    }
    timeline->acted = true;
    return true;
  };
  serve_one_conversation({late});
  server_->on_request([timeline](const fake_company::RecordedRequest& request) {
    std::lock_guard lock(timeline->mutex);
    if (request.path == "/hosted/desktop/consent" && timeline->granting) {
      timeline->asked_after_the_stop = timeline->acted;
    }
  });
  ASSERT_NO_FATAL_FAILURE(start_granted(options()));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return stops_for_the_session() >= 1; })) << "the company never got the stop";

  pair_again();
  {
    std::lock_guard lock(timeline->mutex);
    timeline->granting = std::chrono::steady_clock::now();
  }
  ASSERT_TRUE(grant()) << "the new consent was not granted";
  server_->on_request(nullptr);
  std::lock_guard lock(timeline->mutex);
  ASSERT_TRUE(timeline->asked_after_the_stop.has_value()) << "the company was not asked for the new consent";
  EXPECT_TRUE(*timeline->asked_after_the_stop)
      << "the new consent was asked for before the company answered the stop sent earlier";
  EXPECT_TRUE(bridge_installed());
}

// The app's data folder on a disk that answers late: once held, a look-up of it (the first step of every
// write of the record of stops) waits until let go.
class LateDataFolder {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!velkor_test::wait_until(changed_, lock, velkor_test::kPatience, [&] { return !held_; })) {
      ran_out_ = true;
    }
  }
  // Whether a look-up went on because its patience ran out, not because the folder was let go.
  bool ran_out() {
    std::lock_guard lock(mutex_);
    return ran_out_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool ran_out_ = false;
};

// How the person stops the running bridge.
enum class PersonStop { consent_page, notch, page_closed };

struct DurableRow {
  std::string name;
  PersonStop stop;
};

void PrintTo(const DurableRow& row, std::ostream* os) {
  *os << row.name;
}

class DurableStop : public StopCourierLoopback, public ::testing::WithParamInterface<DurableRow> {};

// The person stops a running bridge while the company answers stops with 503 and the data folder answers
// late: the page is told the stop is done (the command's answer, the inactive desktop state) only once the
// record of the stops not yet answered holds it, so that a quit at that moment loses it not. The data
// folder answers once the company has received the stop.
TEST_P(DurableStop, TheStopIsInTheRecordWhenThePageIsToldItIsDone) {
  const auto& row = GetParam();
  auto late = std::make_shared<LateDataFolder>();
  serve_one_conversation({Reply::json(503, "{}")});
  auto given = options();
  given.data_folder = [this, late] {
    late->pass();
    return data_.path();
  };
  ASSERT_NO_FATAL_FAILURE(start_granted(std::move(given)));

  const auto events_before = desktop_events().size();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  const auto shown = [&, answered] {
    const auto events = desktop_events();
    const bool inactive = std::any_of(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                                      [](const Json& event) { return event["active"] == false; });
    return answered->load() || inactive;
  };
  struct Seen {
    std::mutex mutex;
    std::optional<bool> shown_before_the_disk_answered;
  };
  auto seen = std::make_shared<Seen>();
  server_->on_request([&, seen, late](const fake_company::RecordedRequest& request) {
    if (request.path != "/hosted/desktop/stop") {
      return;
    }
    {
      std::lock_guard lock(seen->mutex);
      if (!seen->shown_before_the_disk_answered) {
        seen->shown_before_the_disk_answered = shown();
      }
    }
    late->let_go();
  });
  late->hold();
  auto stopping = std::async(std::launch::async, [&, answered] {
    bool done = true;
    switch (row.stop) {
      case PersonStop::consent_page:
        done = bridge_->desktop_stop(consent_caller(), presentation()).has_value();
        break;
      case PersonStop::notch:
        done = bridge_->handle_desktop_navigation(std::string(testing::kConsolePage) +
                                                      "__velkor-window__/desktop-stop/" + testing::kToken,
                                                  testing::kConsolePage, testing::kToken);
        break;
      case PersonStop::page_closed:
        bridge_->refresh_desktop_surface();
        break;
    }
    answered->store(true);
    return done;
  });
  ASSERT_EQ(velkor_test::wait_ready(stopping, velkor_test::kPatience), std::future_status::ready);
  EXPECT_TRUE(stopping.get());
  ASSERT_TRUE(wait([&] { return stops_for_the_session() >= 1; })) << "the company never got the stop";
  const auto record = stop_record();
  server_->on_request(nullptr);
  late->let_go();
  EXPECT_FALSE(late->ran_out())
      << "the data folder was held past its patience: the company got the stop late";
  std::lock_guard lock(seen->mutex);
  ASSERT_TRUE(seen->shown_before_the_disk_answered.has_value());
  EXPECT_FALSE(*seen->shown_before_the_disk_answered)
      << "the page was told the stop is done while its record was still to be written";
  EXPECT_NE(record.find(consent_.consent_id), std::string::npos)
      << "when the page was told, the record of stops held " << record;
  EXPECT_TRUE(shown());
}

INSTANTIATE_TEST_SUITE_P(Table, DurableStop,
                         ::testing::Values(DurableRow{"the consent page's stop", PersonStop::consent_page},
                                           DurableRow{"the notch's stop", PersonStop::notch},
                                           DurableRow{"closing the consent page", PersonStop::page_closed}),
                         velkor_test::case_name(&DurableRow::name));

// When the company, holding a stop, acts on it: once the app has read its answer to the pairing, or
// after it wrote that answer and before the app reads it.
enum class ActsOnTheStop { after_the_pairing_is_read, while_the_pairing_is_on_its_way };

struct StandingRow {
  std::string name;
  ActsOnTheStop acts;
};

void PrintTo(const StandingRow& row, std::ostream* os) {
  *os << row.name;
}

class StandingOffer : public StopCourierLoopback, public ::testing::WithParamInterface<StandingRow> {};

// The person stops a running bridge and the company holds that stop, acting on it a while later; the
// console pairs the same conversation again and the company returns a standing consent granted after
// the stop was sent, which the stop (naming only the conversation) ends once the company acts on it.
// The bridge does not start under it, even when the stop is answered before the app reads the offer;
// the stop is not taken back, and once it is answered the person's own grant is served.
TEST_P(StandingOffer, NoBridgeStartsUnderAStandingConsentAStopInFlightMayEnd) {
  const auto& row = GetParam();
  auto standing = consent_;
  standing.consent_id = "dl-" + testing::hex32('8');
  standing.standing = true;
  auto paired = testing::sample_pair();
  paired.standing = standing;
  Reply late = Reply::json(200, R"({"stopped":true})");
  late.held_until = [release = release_] { return release->load(); };
  Reply offer = Reply::json(200, body(to_json(paired)));
  if (row.acts == ActsOnTheStop::while_the_pairing_is_on_its_way) {
    // Written while the company still held the standing consent; it reaches the app only once the
    // company has acted on the stop and the app has heard so (its record of stops lets the stop go).
    offer.held_until = [this, release = release_] {
      release->store(true);
      return stop_record() == R"({"stops":[]})";
    };
  }
  serve_one_conversation({late}, {Reply::json(200, body(to_json(testing::sample_pair()))), offer});
  ASSERT_NO_FATAL_FAILURE(start_granted(options()));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return stops_for_the_session() >= 1; })) << "the company never got the stop";

  bridge_->refresh_desktop_surface();
  ASSERT_TRUE(wait([&] { return !surface_->open.load() && !surface_->opening.load(); }));
  navigate_to_pairing();
  auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
  ASSERT_TRUE(status) << status.error();
  // The company acts on the stop it holds: the standing consent is ended.
  release_->store(true);
  EXPECT_EQ(support::json::parse(status->text).value()["active"], false)
      << "the bridge started under a standing consent the stop in flight ends";
  EXPECT_FALSE(bridge_installed());
  // The stop was not aborted: its answer is read, and the record lets it go.
  EXPECT_TRUE(wait([&] { return stop_record() == R"({"stops":[]})"; })) << stop_record();
  EXPECT_EQ(stops_for_the_session(), 1U);
  ASSERT_TRUE(grant()) << "the person's grant after the stop was answered was refused";
  EXPECT_TRUE(bridge_installed());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandingOffer,
    ::testing::Values(StandingRow{"the stop acted on after the app read the offer",
                                  ActsOnTheStop::after_the_pairing_is_read},
                      StandingRow{"the stop acted on and answered while the offer was on its way",
                                  ActsOnTheStop::while_the_pairing_is_on_its_way}),
    velkor_test::case_name(&StandingRow::name));

}  // namespace
}  // namespace velkor_tarvo::desktop
