// Seeded random sequences of what a person and the consoles do: pairings of several conversations of
// one company or of two, standing consents granted in one conversation offered in another, pairings
// that fail, grants, stops and returns interleaved, while the company answers "stop" with 503 or acts
// on it late at random. The app ends and starts again every so many rounds over the same data folder,
// and the company, which outlives it, is the same. The company keeps what it holds and checks, as it
// acts on each stop, that the stop ends only a consent the person stopped; the test checks that the
// bridge never starts with no click under a consent the person stopped, and, once the company answers,
// that every stop the person made reached it. The real bridge, courier, runtime, pump and relay client,
// over https to the company played on loopback ("localhost" and "b.localhost" for two companies), whose
// relay endpoints are answered by the model below.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "desktop/texts.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"

namespace velkor_tarvo::desktop {
namespace {

using fake_company::RecordedRequest;
using fake_company::relay_route;
using fake_company::Reply;
using testing::BridgeFixture;
using testing::to_json;

// The relay endpoints the app calls; those the model does not play are answered 503.
constexpr std::string_view kRelayEndpoints[] = {"pair", "consent", "stop", "poll", "authority", "started", "completed"};
constexpr std::string_view kRelayPath = "/hosted/desktop/";

// Each round waits on the company over https, and on stops it acts on late: 500 rounds (ten launches)
// keep a row near a minute. A sanitized build runs each round several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 100;
#else
constexpr int kRounds = 500;
#endif
// Rounds of one run of the app, after which the company answers everything, the stops are counted and
// the app ends as it does on quit.
constexpr int kRoundsPerLife = 50;
// A stop the company acts on late is acted on this long after it arrived, up to twice as long: longer
// than a pairing and a grant take on the loopback, well within the stop's time-out.
constexpr std::uint64_t kActsLateBy = 50;

struct Place {
  std::string origin;
  std::string session;
  friend auto operator<=>(const Place&, const Place&) = default;
};

std::string describe(const Place& place) {
  return place.origin + " " + place.session;
}

// The company (or two, one per origin) as the test sees it: what it holds, in the order it happened.
class Company {
 public:
  explicit Company(std::uint64_t seed) : random_(seed) {}

  // Answers the relay endpoints of the server from this model, the company told apart by the host
  // the request was sent to.
  void serve_on(fake_company::Server& server, std::shared_ptr<Company> self) {
    for (const auto endpoint : kRelayEndpoints) {
      auto route = relay_route(endpoint, {});
      route.answer = [self](const RecordedRequest& request) { return self->answer(request); };
      server.add_route(std::move(route));
    }
  }

  // The person's act that stops whatever consent these conversations hold, made now.
  void person_stops(const std::vector<Place>& places) {
    std::lock_guard lock(mutex_);
    const auto at = ++clock_;
    for (const auto& place : places) {
      stopped_at_[place] = at;
    }
  }

  // The bridge started with no click under this consent.
  void started_without_a_click(const Place& place, const std::string& consent_id) {
    std::lock_guard lock(mutex_);
    const auto granted = granted_at_.find(consent_id);
    if (granted == granted_at_.end()) {
      faults_.push_back("the bridge started under a consent the company never granted: " + consent_id);
      return;
    }
    if (stopped_since(place, granted->second)) {
      faults_.push_back("the bridge started with no click under " + consent_id + " of " + describe(place) +
                        ", which the person stopped");
    }
  }

  // The person grants a standing consent from elsewhere (the console of another computer), in a
  // conversation this app never stopped and that holds no consent: a stop of it still on its way, or
  // the stop of the consent it would replace, would end a consent no client has heard of.
  void grant_elsewhere(const Place& place) {
    std::lock_guard lock(mutex_);
    if (stopped_at_.contains(place) || held_.contains(place)) {
      return;
    }
    auto consent = grant_locked(place);
    consent.standing = true;
    held_.at(place).consent.standing = true;
    ++roads_.granted_elsewhere;
  }

  // A stop still being acted on late is acted on at once: the server is ending.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closing_.notify_all();
  }

  // From now on every call is answered at once.
  void calm() {
    std::lock_guard lock(mutex_);
    calm_ = true;
  }

  // From now on calls fail or are read late at random again.
  void storm() {
    std::lock_guard lock(mutex_);
    calm_ = false;
  }

  // Requests the company is still answering (or acting on late).
  std::size_t answering() const {
    std::lock_guard lock(mutex_);
    return answering_;
  }

  Reply answer(const RecordedRequest& request) {
    {
      std::lock_guard lock(mutex_);
      ++answering_;
    }
    auto reply = answer_now(request);
    std::lock_guard lock(mutex_);
    --answering_;
    return reply;
  }

  // The consents the person stopped that the company still holds.
  std::vector<std::string> unheard_stops() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> unheard;
    for (const auto& [place, held] : held_) {
      if (stopped_since(place, held.granted)) {
        unheard.push_back(held.consent.consent_id + " of " + describe(place));
      }
    }
    return unheard;
  }

  std::vector<std::string> faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
  }

  std::size_t consents_granted() const {
    std::lock_guard lock(mutex_);
    return granted_at_.size();
  }

  // How often each road was taken, for the test's summary.
  struct Roads {
    std::size_t stops_read = 0;
    std::size_t stops_unanswered = 0;
    std::size_t stops_acted_on_late = 0;
    std::size_t standing_offered = 0;
    std::size_t pairings_failed = 0;
    std::size_t granted_elsewhere = 0;
  };
  Roads roads() const {
    std::lock_guard lock(mutex_);
    return roads_;
  }

 private:
  struct Held {
    Consent consent;
    std::uint64_t granted = 0;
  };

  bool stopped_since(const Place& place, std::uint64_t granted) const {
    const auto stopped = stopped_at_.find(place);
    return stopped != stopped_at_.end() && stopped->second > granted;
  }

  std::uint64_t draw(std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random_);
  }

  Pair pair_of(const std::string& origin) const {
    auto pair = testing::sample_pair();
    pair.origin = origin;
    return pair;
  }

  Consent grant_locked(const Place& place) {
    char id[33];
    std::snprintf(id, sizeof id, "%032llx", static_cast<unsigned long long>(++granted_));
    auto consent = testing::sample_consent(testing::now_ms() - 1'000, 3'600'000);
    consent.consent_id = "dl-" + std::string(id);
    consent.origin = place.origin;
    consent.session = consent.session_id = place.session;
    consent.standing = draw(2) == 0;
    const auto at = ++clock_;
    held_.insert_or_assign(place, Held{consent, at});
    granted_at_.emplace(consent.consent_id, at);
    return consent;
  }

  Reply answer_now(const RecordedRequest& request) {
    const auto host = request.header("Host");
    auto body = support::json::parse(request.body);
    if (!host || !body || !body->is_object()) {
      return Reply::json(400, R"({"error":"invalid_request"})");
    }
    // The host as sent, without the port 443 the origin leaves out.
    std::string_view name = *host;
    if (name.ends_with(":443")) {
      name.remove_suffix(4);
    }
    const auto origin = "https://" + std::string(name);
    const auto reply = call(origin, std::string_view(request.path).substr(kRelayPath.size()), *body);
    return reply ? Reply::json(200, support::json::write_compact(*reply)) : Reply::json(503, "{}");
  }

  std::optional<Json> call(const std::string& origin, std::string_view endpoint, const Json& body) {
    if (endpoint == "poll") {
      return Json{{"request", nullptr}, {"stopped", false}};
    }
    if (endpoint == "pair") {
      std::lock_guard lock(mutex_);
      if (!calm_ && draw(5) == 0) {
        ++roads_.pairings_failed;
        return std::nullopt;
      }
      auto pair = pair_of(origin);
      std::vector<const Held*> standing;
      for (const auto& [place, held] : held_) {
        if (place.origin == origin && held.consent.standing) {
          standing.push_back(&held);
        }
      }
      if (!standing.empty() && draw(3) != 0) {
        pair.standing = standing[draw(standing.size())]->consent;
        ++roads_.standing_offered;
      }
      return to_json(pair);
    }
    if (endpoint == "consent") {
      std::lock_guard lock(mutex_);
      if (!calm_ && draw(5) == 0) {
        return std::nullopt;
      }
      const auto consent = grant_locked(Place{origin, body.at("session_id").get<std::string>()});
      return to_json(consent);
    }
    if (endpoint == "stop") {
      std::uint64_t mode = 0;
      {
        std::lock_guard lock(mutex_);
        mode = calm_ ? 2 : draw(4);
      }
      if (mode == 0) {
        std::lock_guard lock(mutex_);
        ++roads_.stops_unanswered;
        return std::nullopt;  // 503
      }
      if (mode == 1) {
        // Acted on late, on the server's thread of this request: the bytes arrived, so the company acts
        // on the stop even when our side gave up on its answer meanwhile.
        std::unique_lock lock(mutex_);
        const auto late = std::chrono::milliseconds(kActsLateBy + draw(kActsLateBy));
        (void)closing_.wait_for(lock, late, [&] { return closed_; });
        ++roads_.stops_acted_on_late;
      }
      std::lock_guard lock(mutex_);
      ++clock_;
      ++roads_.stops_read;
      const Place place{origin, body.at("session_id").get<std::string>()};
      if (const auto held = held_.find(place); held != held_.end()) {
        if (!stopped_since(place, held->second.granted)) {
          faults_.push_back("a stop of " + describe(place) + " was read after " +
                            held->second.consent.consent_id +
                            " was granted, and the person has not stopped that one");
        }
        held_.erase(held);
      }
      return Json{{"stopped", true}};
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::condition_variable closing_;
  bool closed_ = false;
  std::size_t answering_ = 0;
  std::mt19937_64 random_;
  bool calm_ = false;
  std::uint64_t clock_ = 0;
  std::uint64_t granted_ = 0;
  Roads roads_;
  std::map<Place, Held> held_;
  std::map<std::string, std::uint64_t> granted_at_;
  std::map<Place, std::uint64_t> stopped_at_;
  std::vector<std::string> faults_;
};

struct SequenceRow {
  std::string name;
  int companies;
  int conversations;
};

void PrintTo(const SequenceRow& row, std::ostream* os) {
  *os << row.name;
}

const char* const kConsoles[] = {"https://localhost/", "https://b.localhost/"};

std::string session_of(int conversation) {
  char id[33];
  std::snprintf(id, sizeof id, "%032x", static_cast<unsigned>(conversation));
  return "ss-" + std::string(id);
}

std::string pair_link(int company, int conversation) {
  auto link = testing::pair_address();
  link.replace(0, std::string(testing::kConsolePage).size(), kConsoles[company]);
  link.replace(link.size() - 35, 35, session_of(conversation));
  return link;
}

class StopSequence : public BridgeFixture, public ::testing::WithParamInterface<SequenceRow> {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_, {}, velkor_test::LoopbackNetwork{.hosts = {"b.localhost"}})) {
      return;
    }
    BridgeFixture::SetUp();
  }

  void TearDown() override {
    if (server_) {
      BridgeFixture::TearDown();
      if (company_) {
        company_->close();
      }
      server_->stop();
    }
  }

  velkor_test::TempDir scratch_{"stop-sequence"};
  velkor_test::LoopbackCompany server_;
  std::shared_ptr<Company> company_;
  // What the local session holds now: the conversations a stop of it ends.
  std::vector<Place> held_locally() {
    std::vector<Place> places;
    auto record = local_->record.lock();
    if (!record) {
      return places;
    }
    if (auto& bridge = (*record)->bridge) {
      places.push_back(Place{bridge->pairing->http.origin, bridge->consent.session});
    }
    if ((*record)->pairing && (*record)->session) {
      places.push_back(Place{(*record)->pairing->http.origin, *(*record)->session});
    }
    return places;
  }

  std::size_t started_standing_ = 0;
  std::size_t started_elsewhere_ = 0;

  bool surface_closed() {
    return wait([&] { return !surface_->open.load() && !surface_->opening.load(); });
  }

  // One round: the consent page (if open) is closed by a stop or a return, and a console pairs a
  // conversation, which stops what ran; the pairing may fail or start under a standing consent, and
  // the person may grant.
  void round(Company& company, std::mt19937_64& random, const SequenceRow& row, int index) {
    const auto draw = [&](std::uint64_t bound) {
      return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    };
    SCOPED_TRACE("round " + std::to_string(index));
    if (surface_->open.load()) {
      const auto how = draw(3);
      if (how == 1 && bridge_installed()) {
        ASSERT_TRUE(bridge_->desktop_return(consent_caller(), presentation()));
      } else {
        company.person_stops(held_locally());
        if (how == 2) {
          bridge_->refresh_desktop_surface();
        } else {
          ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
        }
      }
      ASSERT_TRUE(surface_closed());
    }
    const int which = static_cast<int>(draw(static_cast<std::uint64_t>(row.companies)));
    // Each launch moves on by one conversation: all but one were met by the last run (their stops may
    // wait in its record), and one is new, where a consent granted elsewhere meets no stop of ours.
    const int first = index / kRoundsPerLife;
    const int conversation = first + static_cast<int>(draw(static_cast<std::uint64_t>(row.conversations)));
    if (draw(2) == 0) {
      const auto elsewhere = first + static_cast<int>(draw(static_cast<std::uint64_t>(row.conversations)));
      company.grant_elsewhere(
          Place{std::string(kConsoles[which], std::strlen(kConsoles[which]) - 1), session_of(elsewhere)});
    }
    company.person_stops(held_locally());
    ASSERT_TRUE(bridge_->handle_desktop_navigation(pair_link(which, conversation), kConsoles[which],
                                                   testing::kToken));
    ASSERT_TRUE(wait([&] { return surface_->open.load() && !surface_->opening.load(); }));
    auto status = bridge_->desktop_pair_pending(consent_caller(), presentation());
    if (!status) {
      ASSERT_EQ(status.error(), kExpired);
      return;
    }
    if (support::json::parse(status->text).value()["active"] == true) {
      auto record = local_->record.lock();
      ASSERT_TRUE(record && (*record)->bridge);
      const auto& consent = (*record)->bridge->consent;
      ++started_standing_;
      started_elsewhere_ += consent.session != session_of(conversation);
      company.started_without_a_click(Place{(*record)->bridge->pairing->http.origin, consent.session},
                                      consent.consent_id);
      return;
    }
    if (draw(4) != 0) {
      auto granted = grant();
      if (!granted) {
        ASSERT_EQ(granted.error(), kCompanyRefuses);
      }
    }
  }
};

TEST_P(StopSequence, EveryStopReachesTheConsentItEndsAndNoLaterOne) {
  const auto& row = GetParam();
  int rounds = 0;
  // One company for the whole sequence: a stop the app recorded at its end reaches, at the next
  // launch, the company that holds what the person stopped.
  const std::uint64_t company_seed = 0x5709'0000ULL + static_cast<std::uint64_t>(row.companies);
  auto company = company_ = std::make_shared<Company>(company_seed);
  company->serve_on(*server_, company);
  bool quit_before = false;
  const auto launch = [&] {
    // A launch starts from what the data folder holds; nothing of the last run is in memory.
    if (std::exchange(quit_before, true)) {
      start_app_again();
    }
    auto given = options();
    given.transport = nullptr;
    make_bridge(std::move(given));
  };
  const auto quit = [&] {
    // What the company has not answered is recorded for the next launch; a stop sent again and still
    // in flight is cut off with the process, while the company may still act on it.
    quit_app();
    // The person starts the app again later than the company takes to act on what it read.
    EXPECT_TRUE(wait([&] { return company->answering() == 0; }));
  };
  const auto all_stops_heard = [&] {
    EXPECT_TRUE(wait([&] { return company->unheard_stops().empty(); }, std::chrono::seconds(90)))
        << "stops the person made never reached the company: "
        << ::testing::PrintToString(company->unheard_stops());
  };
  for (int life = 0; life * kRoundsPerLife < kRounds; ++life) {
    const std::uint64_t seed = 0x5709'0000ULL + static_cast<std::uint64_t>(life);
    SCOPED_TRACE("launch " + std::to_string(life) + ", seed " + std::to_string(seed));
    launch();
    company->storm();
    std::mt19937_64 random(seed);
    for (int i = 0; i < kRoundsPerLife && !HasFatalFailure(); ++i) {
      round(*company, random, row, life * kRoundsPerLife + i);
      ++rounds;
      // A fault the company saw fails the round it came in.
      ASSERT_TRUE(company->faults().empty())
          << "round " << life * kRoundsPerLife + i << ": " << ::testing::PrintToString(company->faults());
    }
    ASSERT_FALSE(HasFatalFailure());
    // The person stops what runs. Every other run the company then answers everything before the
    // app quits; otherwise the app quits while stops still go unanswered.
    company->person_stops(held_locally());
    bridge_->refresh_desktop_surface();
    if (life % 2 == 1) {
      company->calm();
      all_stops_heard();
    }
    quit();
    if (HasFailure()) {
      break;
    }
  }
  ASSERT_FALSE(HasFailure()) << ::testing::PrintToString(company->faults());
  // A last launch, with the company answering everything: a console pairs a new conversation of each
  // company, and the stops recorded at the last quit go out with it.
  SCOPED_TRACE("the last launch");
  launch();
  company->calm();
  for (int which = 0; which < row.companies; ++which) {
    ASSERT_TRUE(bridge_->handle_desktop_navigation(pair_link(which, 10'000), kConsoles[which], testing::kToken));
    ASSERT_TRUE(wait([&] { return surface_->open.load() && !surface_->opening.load(); }));
    ASSERT_TRUE(bridge_->desktop_pair_pending(consent_caller(), presentation()));
    company->person_stops(held_locally());
    bridge_->refresh_desktop_surface();
    ASSERT_TRUE(surface_closed());
  }
  all_stops_heard();
  const auto faults = company->faults();
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  quit();
  const auto roads = company->roads();
  const auto grants = company->consents_granted();
  std::printf(
      "%d rounds: %zu consents granted (%zu standing ones from elsewhere); %zu pairings failed; %zu standing "
      "consents offered, %zu bridges started under one (%zu granted in another conversation); stops: %zu "
      "read, "
      "%zu answered 503, %zu acted on late\n",
      rounds, grants, roads.granted_elsewhere, roads.pairings_failed, roads.standing_offered, started_standing_,
      started_elsewhere_, roads.stops_read, roads.stops_unanswered, roads.stops_acted_on_late);
}

INSTANTIATE_TEST_SUITE_P(Table, StopSequence,
                         ::testing::Values(SequenceRow{"three conversations of one company", 1, 3},
                                           SequenceRow{"two conversations of each of two companies", 2, 2}),
                         velkor_test::case_name(&SequenceRow::name));

}  // namespace
}  // namespace velkor_tarvo::desktop
