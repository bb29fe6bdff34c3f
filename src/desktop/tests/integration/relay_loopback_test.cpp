// The bridge against the company server played on loopback, reached as the product reaches it: over
// https on port 443 of the company's host, trusting the system's certificate store (a test authority
// bound over it inside a private network and mount namespace).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "desktop/relay_client.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "stand_in_logs.hpp"
#include "scoped_env.hpp"

namespace velkor_tarvo::desktop {
namespace {

using fake_company::relay_route;
using fake_company::Reply;
using testing::to_json;

class RelayLoopback : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_)) {
      return;
    }
    BridgeFixture::SetUp();
  }

  void TearDown() override {
    if (server_) {
      BridgeFixture::TearDown();
      server_->stop();
    }
  }

  // The relay client itself, not a script.
  DesktopOptions options_over_https() {
    auto given = options();
    given.transport = nullptr;
    return given;
  }

  static std::string body(const Json& value) { return support::json::write_compact(value); }

  NativeHttp client() { return native_http_client("https://localhost").value(); }

  // The company of one pairing and its consent: `polls` bring the requests, and the company answers
  // "started", "authority" (`authority`, else the fixture's fresh authority), "completed"
  // (`completed`, else accepted) and "stop" as one that accepts them.
  void serve_one_consent(std::vector<Reply> polls, std::optional<Reply> authority = {},
                         std::optional<Reply> completed = {}) {
    server_->add_route(relay_route("pair", {Reply::json(200, body(to_json(testing::sample_pair())))}));
    server_->add_route(relay_route("consent", {Reply::json(200, body(to_json(consent_)))}));
    server_->add_route(relay_route("poll", std::move(polls)));
    server_->add_route(relay_route("started", {Reply::json(200, body(started_reply()))}));
    server_->add_route(relay_route("authority", {authority.value_or(Reply::json(200, body(fresh_reply())))}));
    server_->add_route(
        relay_route("completed", {completed.value_or(Reply::json(200, R"({"accepted":true})"))}));
    server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
  }

  velkor_test::TempDir scratch_{"relay"};
  velkor_test::LoopbackCompany server_;
};

TEST_F(RelayLoopback, PostsJsonWithTheOriginAndOnlyTheGivenBearer) {
  server_->add_route(relay_route("pair", {Reply::json(200, R"({"a":1,"a":2})")}));
  server_->add_route(relay_route("stop", {Reply::json(200, "null\n")}));
  const auto http = client();
  auto reply =
      post_relay(http, "pair", Json{{"pairing_code", "x"}, {"install_id", "y"}}, nullptr, kSmallReplyCap);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, (Json{{"a", 2}}));
  const support::SecretString token("vr-secret");
  reply = post_relay(http, "stop", Json{{"session_id", "s"}}, &token, kSmallReplyCap);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->value.is_null());

  const auto pair = server_->requests_to("/hosted/desktop/pair").at(0);
  EXPECT_EQ(pair.method, "POST");
  EXPECT_EQ(pair.body, R"({"install_id":"y","pairing_code":"x"})");
  EXPECT_EQ(pair.header("Origin"), "https://localhost");
  EXPECT_EQ(pair.header("Content-Type"), "application/json");
  EXPECT_FALSE(pair.header("Authorization"));
  EXPECT_EQ(server_->requests_to("/hosted/desktop/stop").at(0).header("Authorization"), "Bearer vr-secret");
  // Nothing of the HTTP layer's own choosing beyond what carries the request itself.
  std::set<std::string> names;
  for (const auto& header : pair.headers) {
    std::string name = header.name;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"content-length", "content-type", "host", "origin"}));
}

// A reply outside 200 to 299 ends at its head: its body, held by the company far beyond the poll's own
// 30 s time-out, is never waited for.
TEST_F(RelayLoopback, AReplyOutsideTheTwoHundredsIsNotReadPastItsHead) {
  for (const int status : {500, 404, 302}) {
    SCOPED_TRACE(status);
    Reply held = Reply::json(status, R"({"error":"held"})");
    held.mode = fake_company::BodyMode::paced;
    held.chunk_size = 4;
    held.chunk_delay = std::chrono::minutes(10);
    server_->add_route(relay_route("poll", {held}));
    const auto http = client();
    auto pending = std::async(std::launch::async, [&] {
      return post_relay(http, "poll", Json{{"wait_ms", 20'000}}, nullptr, kPollReplyCap);
    });
    ASSERT_EQ(velkor_test::wait_ready(pending, velkor_test::kPatience), std::future_status::ready);
    EXPECT_FALSE(pending.get());
  }
}

TEST_F(RelayLoopback, RefusesWhatIsNotOneJsonValueWithinTheCap) {
  const auto http = client();
  const std::string exact = "\"" + std::string(kSmallReplyCap - 2, 'x') + "\"";
  struct Case {
    const char* why;
    Reply reply;
    bool usable;
  };
  Reply chunked_over = Reply::json(200, exact + " ");
  chunked_over.mode = fake_company::BodyMode::chunked;
  const Case cases[] = {
      {"exactly the cap", Reply::json(200, exact), true},
      {"one byte over", Reply::json(200, exact + " "), false},
      {"one byte over, chunked", chunked_over, false},
      {"empty 204", Reply::json(204, ""), false},
      {"redirect", Reply::redirect(302, "https://localhost/elsewhere"), false},
      {"two values", Reply::json(200, "{} {}"), false},
      {"byte-order mark", Reply::json(200, "\xEF\xBB\xBF{}"), false},
      {"server error", Reply::json(500, "{}"), false},
  };
  for (const auto& c : cases) {
    server_->add_route(relay_route("completed", {c.reply}));
    EXPECT_EQ(post_relay(http, "completed", Json::object(), nullptr, kSmallReplyCap).has_value(), c.usable)
        << c.why;
  }
  EXPECT_TRUE(server_->requests_to("/hosted/desktop/elsewhere").empty()) << "redirects are not followed";

  const auto before = server_->requests().size();
  for (const char* name : {"Poll", "poll ", "folders", ""}) {
    EXPECT_FALSE(post_relay(http, name, Json::object(), nullptr, kSmallReplyCap)) << name;
  }
  EXPECT_EQ(server_->requests().size(), before) << "nothing is sent to an endpoint outside the list";
}

TEST_F(RelayLoopback, CompanyAddresses) {
  EXPECT_EQ(parse_company_address("HTTPS://LocalHost:443/"), "https://localhost");
  for (const char* refused :
       {"http://localhost", "https://localhost:8443", "https://user@localhost", "https://localhost/a",
        "https://localhost/?", "https://localhost/#", "localhost", "https://"}) {
    EXPECT_FALSE(parse_company_address(refused)) << refused;
  }
  EXPECT_FALSE(parse_company_address("https://localhost/" + std::string(2'048, ' ')));
}

// Pairing navigation, pairing, a standard consent for an hour and one offered request, all over https.
TEST_F(RelayLoopback, HappyRoadEndToEnd) {
  make_bridge(options_over_https());
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  // The next poll is answered only once the bridge has gone: a stop that waited for it would never end.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
  held.held_until = [gone] { return gone->load(); };
  serve_one_consent({Reply::json(200, body(poll_with(offer))), held});

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/completed").empty(); },
                   velkor_test::kPatience));
  std::vector<std::string> order;
  for (auto& request : server_->requests()) {
    if (order.empty() || order.back() != request.path) {
      order.push_back(request.path);
    }
  }
  const std::vector<std::string> expected_start = {"/hosted/desktop/pair", "/hosted/desktop/consent",
                                                   "/hosted/desktop/poll", "/hosted/desktop/started",
                                                   "/hosted/desktop/authority"};
  ASSERT_GE(order.size(), expected_start.size());
  EXPECT_EQ(std::vector(order.begin(), order.begin() + 5), expected_start);
  const auto completed =
      support::json::parse(server_->requests_to("/hosted/desktop/completed").at(0).body).value();
  EXPECT_EQ(completed["success"], true);
  EXPECT_EQ(completed["request_id"], offer.id);
  auto raw = support::json::parse(completed["raw_json"].get<std::string>());
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->contains("structuredContent") || raw->contains("content"));
  for (auto& request : server_->requests()) {
    if (request.path != "/hosted/desktop/pair") {
      EXPECT_EQ(request.header("Authorization"), "Bearer " + testing::sample_pair().device_token)
          << request.path;
    }
  }

  // A stop while the next poll is held open does not wait for the company's answer.
  ASSERT_TRUE(wait([&] { return server_->requests_to("/hosted/desktop/poll").size() >= 2; }));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  EXPECT_TRUE(wait([&] { return !bridge_installed(); })) << "the stop waited for the held poll";
  gone->store(true);
  ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/stop").empty(); }));
  EXPECT_EQ(server_->requests_to("/hosted/desktop/stop").at(0).body,
            R"({"session_id":")" + consent_.session + "\"}");
}

// The folder the app launches its drivers in (XDG_RUNTIME_DIR, the user's alone) while it lives, and
// the stand-ins' scenario there.
class DriverFolder {
 public:
  explicit DriverFolder(std::string_view scenario) {
    ::chmod(dir_.path().c_str(), 0700);
    std::ofstream(dir_.path() / "ovro-driver.scenario") << scenario;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  velkor_test::TempDir dir_{"rt"};
  velkor_test::ScopedEnv env_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

// Whether a test gives the app's time-outs room, for each peer a busy machine makes late: a company
// that answers "authority" past the post's own 2 s, a driver that listens past its own 10 s start-up.
// The late answer is waited for only with room; as shipped, the app gives up on it and completes the
// request as a failure without its call.
struct TimeOutRoom {
  std::string label;
  bool room_given;
  bool late_driver;  // else the company's "authority" is late
  friend void PrintTo(const TimeOutRoom& row, std::ostream* out) { *out << row.label; }
};

class RelayLoopbackRoom : public RelayLoopback, public ::testing::WithParamInterface<TimeOutRoom> {};

TEST_P(RelayLoopbackRoom, ALateAnswerIsWaitedForOnlyWithRoom) {
  const DriverFolder runtime_dir(GetParam().late_driver ? "listen_late,log" : "log");
  auto options = options_over_https();
  ASSERT_GE(options.timeout_room, 3) << "the tests' own room";
  if (!GetParam().room_given) {
    options.timeout_room = 1;
  }
  make_bridge(std::move(options));
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1, '7', "get_cursor_position");
  auto gone = std::make_shared<std::atomic<bool>>(false);
  Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
  held.held_until = [gone] { return gone->load(); };
  // Past the post's own 2 s on any machine, within three times it on an idle one.
  Reply authority = Reply::json(200, body(fresh_reply()));
  if (!GetParam().late_driver) {
    authority.delay = std::chrono::milliseconds(2'500);
  }
  serve_one_consent({Reply::json(200, body(poll_with(offer))), held}, authority);

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/completed").empty(); },
                   velkor_test::kPatience));
  const auto completed =
      support::json::parse(server_->requests_to("/hosted/desktop/completed").at(0).body).value();
  EXPECT_EQ(completed["request_id"], offer.id);
  EXPECT_EQ(completed["success"], GetParam().room_given);
  EXPECT_EQ(completed["raw_json"].get<std::string>().empty(), !GetParam().room_given);
  EXPECT_EQ(velkor_test::logged(runtime_dir.path(), "trusted_session_call").first,
            GetParam().room_given ? 1U : 0U)
      << "calls the driver got";
  if (!GetParam().late_driver) {
    EXPECT_EQ(velkor_test::logged(runtime_dir.path(), "trusted_session_begin").first, 1U)
        << "the driver began its session on time";
  }

  gone->store(true);
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

INSTANTIATE_TEST_SUITE_P(Room, RelayLoopbackRoom,
                         ::testing::Values(TimeOutRoom{"late authority as shipped", false, false},
                                           TimeOutRoom{"late authority given room", true, false},
                                           TimeOutRoom{"late driver as shipped", false, true},
                                           TimeOutRoom{"late driver given room", true, true}),
                         velkor_test::case_name(&TimeOutRoom::label));

// A stop that comes while the company is still answering "completed" for an action the driver carried
// out: the report is not cut off, the company's answer is read to its end.
TEST_F(RelayLoopback, AStopWhileTheResultIsReportedLetsTheReportFinish) {
  make_bridge(options_over_https());
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
  held.delay = std::chrono::seconds(20);
  Reply completed = Reply::json(200, R"({"accepted":true})");
  completed.mode = fake_company::BodyMode::paced;
  completed.chunk_size = 1;
  completed.chunk_delay = std::chrono::milliseconds(50);
  // Room for an aborted transfer to close its connection before the answer begins.
  completed.delay = std::chrono::seconds(1);
  serve_one_consent({Reply::json(200, body(poll_with(offer))), held}, {}, completed);

  // The company holds its answer until the person has stopped the bridge.
  std::promise<void> stopped;
  auto reported = std::make_shared<std::atomic<bool>>(false);
  auto held_until_stopped = std::make_shared<std::atomic<bool>>(true);
  server_->on_request(
      [reported, held_until_stopped, stop_done = stopped.get_future().share()](const auto& request) {
        if (request.path == "/hosted/desktop/completed") {
          *reported = true;
          if (velkor_test::wait_ready(stop_done, std::chrono::seconds(30)) != std::future_status::ready) {
            *held_until_stopped = false;
          }
        }
      });

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait([&] { return reported->load(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  stopped.set_value();
  ASSERT_TRUE(wait([&] { return !server_->paced_replies().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(held_until_stopped->load())
      << "the company answered \"completed\" before the person's stop came";
  const auto answer = server_->paced_replies().at(0);
  EXPECT_EQ(answer.path, "/hosted/desktop/completed");
  EXPECT_TRUE(answer.complete) << "the bridge hung up on the company's answer";
  const auto report =
      support::json::parse(server_->requests_to("/hosted/desktop/completed").at(0).body).value();
  EXPECT_EQ(report["success"], true);
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

// A tool result whose compact JSON is exactly `size` bytes: a text item padded with `filler`, after
// `quotes` quotation marks (each one escaped once in the result and again in the "completed" body).
std::string result_of_size(std::size_t size, std::size_t quotes = 0) {
  auto build = [&](std::size_t filler) {
    Json value{{"content",
                Json::array(
                    {Json{{"type", "text"}, {"text", std::string(quotes, '"') + std::string(filler, 'r')}}})},
               {"structuredContent", Json{{"x", 10}, {"y", 20}}}};
    return support::json::write_compact(value);
  };
  const auto overhead = build(0).size();
  return build(size - overhead);
}

// What the stand-in answers a tool with once a file "<socket>.<tool>.json" lies beside its socket (its
// scenario "replaced_results" has it look at each call). The app names a driver's socket itself, anew
// for each driver it launches, so the results are planted beside every driver socket in the folder as
// each request asks for its authority: the app launches a request's driver before that and calls it
// only after, so whichever driver answers has them. The results are written once, up front, and each
// planting is a hard link to them, so the authority's answer, which the app waits for only briefly,
// never waits for the writing of a large file.
class PlantedResults {
 public:
  PlantedResults(std::filesystem::path folder, const std::vector<std::pair<std::string, std::string>>& results)
      : folder_(std::move(folder)) {
    std::filesystem::create_directory(folder_ / "results");
    for (const auto& [tool, result] : results) {
      tools_.push_back(tool);
      std::ofstream(folder_ / "results" / tool, std::ios::binary) << result;
    }
  }

  void plant_beside_new_sockets() {
    std::lock_guard lock(mutex_);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_socket(error) || !name.starts_with("ovro-") || !sockets_.insert(name).second) {
        continue;
      }
      for (const auto& tool : tools_) {
        std::filesystem::create_hard_link(folder_ / "results" / tool, entry.path().string() + "." + tool + ".json",
                                          error);
      }
    }
  }

  std::size_t sockets() const {
    std::lock_guard lock(mutex_);
    return sockets_.size();
  }

 private:
  const std::filesystem::path folder_;
  std::vector<std::string> tools_;
  mutable std::mutex mutex_;
  std::set<std::string> sockets_;
};

using velkor_test::closed_connections;

// Who answers the calls: one driver for all of them, or, as when a driver loses its session, a driver
// launched anew for each call (every stand-in shuts its connection after a call).
struct AnsweringDrivers {
  std::string label;
  std::string scenario;
  bool new_driver_per_call;
  friend void PrintTo(const AnsweringDrivers& row, std::ostream* out) { *out << row.label; }
};

class RelayLoopbackDrivers : public RelayLoopback, public ::testing::WithParamInterface<AnsweringDrivers> {};

// Results at and over the cap, each from the driver itself.
TEST_P(RelayLoopbackDrivers, ResultsOverTheCapAreCompletedAsFailuresWithoutTheirText) {
  const DriverFolder runtime_dir(GetParam().scenario);
  constexpr std::size_t kCap = 16'777'216;
  struct Case {
    std::string tool;
    std::string result;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"get_cursor_position", result_of_size(kCap), true},
      {"list_apps", result_of_size(kCap + 1), false},
      // Within the cap as a result, over the relay's body cap once escaped inside "completed".
      {"list_windows", result_of_size(kCap - 8'192, 8'192), false},
  };
  ASSERT_LE(cases[2].result.size(), kCap);
  const bool new_driver_per_call = GetParam().new_driver_per_call;
  const std::filesystem::path folder = runtime_dir.path();
  std::vector<Offer> offers;
  std::vector<Reply> polls;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    offers.push_back(
        testing::sample_offer(consent_, start_ms_ + 1, static_cast<char>('a' + i), cases[i].tool));
    polls.push_back(Reply::json(200, body(poll_with(offers.back()))));
    if (new_driver_per_call) {
      // Each next offer comes once the driver that answered the last call has shut its connection:
      // the app meets a session already lost and launches another driver. Held in the reply, so the
      // server's stop ends the hold.
      polls.back().held_until = [folder, i] { return velkor_test::closed_connections(folder).first >= i; };
    }
  }
  Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
  held.delay = std::chrono::seconds(20);
  polls.push_back(held);
  serve_one_consent(polls);

  std::vector<std::pair<std::string, std::string>> results;
  for (const auto& c : cases) {
    results.emplace_back(c.tool, c.result);
  }
  // Shared: the server may still be asked after this test's frame has gone.
  const auto planted = std::make_shared<PlantedResults>(folder, results);
  server_->on_request([planted](const fake_company::RecordedRequest& request) {
    if (request.path == "/hosted/desktop/authority") {
      planted->plant_beside_new_sockets();
    }
  });

  make_bridge(options_over_https());
  pair();
  ASSERT_TRUE(grant());
  const auto seen = [&] {
    std::string text = "asked of the company: ";
    for (const char* name : {"poll", "started", "authority", "completed", "stop"}) {
      text += std::string(name) + " " +
              std::to_string(server_->requests_to(std::string("/hosted/desktop/") + name).size()) + ", ";
    }
    return text + "sockets planted " + std::to_string(planted->sockets()) + ", sessions begun " +
           std::to_string(velkor_test::logged(folder, "trusted_session_begin").first) +
           ", calls the drivers got " +
           std::to_string(velkor_test::logged(folder, "trusted_session_call").first) +
           ", connections they shut " + std::to_string(closed_connections(folder).first);
  };
  // Request by request, so that a failure names the step that did not come.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(wait([&] { return server_->requests_to("/hosted/desktop/completed").size() > i; },
                     std::chrono::seconds(60)))
        << "request " << i + 1 << " (" << cases[i].tool << ") was not reported; " << seen();
    if (new_driver_per_call) {
      ASSERT_TRUE(wait([&] { return closed_connections(folder).first > i; }))
          << "the driver that answered call " << i + 1 << " did not shut its connection; " << seen();
    }
  }
  // Each request ran on a driver: a result over the cap is reported as a failure, not a request that
  // never reached one.
  EXPECT_EQ(velkor_test::logged(folder, "trusted_session_call").first, cases.size()) << seen();
  if (new_driver_per_call) {
    EXPECT_EQ(closed_connections(folder).second, cases.size()) << "one driver per call; " << seen();
    EXPECT_EQ(planted->sockets(), cases.size());
  } else {
    EXPECT_EQ(velkor_test::logged(folder, "trusted_session_call").second, 1U)
        << "one driver for all; " << seen();
  }
  std::map<std::string, Json> completions;
  for (const auto& request : server_->requests_to("/hosted/desktop/completed")) {
    auto completed = support::json::parse(request.body).value();
    completions[completed["request_id"].get<std::string>()] = completed;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tool);
    ASSERT_TRUE(completions.contains(offers[i].id));
    const auto& completed = completions[offers[i].id];
    EXPECT_EQ(completed["success"], cases[i].sent);
    const auto raw = completed["raw_json"].get<std::string>();
    if (cases[i].sent) {
      EXPECT_EQ(raw.size(), cases[i].result.size());
      EXPECT_TRUE(raw == cases[i].result);
    } else {
      EXPECT_EQ(raw, "");
    }
  }
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

INSTANTIATE_TEST_SUITE_P(Drivers, RelayLoopbackDrivers,
                         ::testing::Values(AnsweringDrivers{"one driver", "replaced_results,log", false},
                                           AnsweringDrivers{"a new driver for each call",
                                                            "replaced_results,close_after_call,log", true}),
                         velkor_test::case_name(&AnsweringDrivers::label));

}  // namespace
}  // namespace velkor_tarvo::desktop
