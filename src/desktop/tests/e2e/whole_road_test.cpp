// The whole road of one remote action: the company (played on loopback https) offers a click, the
// desktop bridge takes it under the person's consent, the signed stand-in driver runs it on the driver
// core as a real process, and the company receives the tool's result. The driver records the call:
// a history event pair and a trajectory turn, found beside its socket.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bridge_fixture.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "scoped_env.hpp"
#include "stand_in_logs.hpp"

namespace velkor_tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using fake_company::relay_route;
using fake_company::Reply;
using testing::to_json;

std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto value = support::json::parse(line);
    EXPECT_TRUE(value) << line;
    if (value) {
      lines.push_back(std::move(*value));
    }
  }
  return lines;
}

class WholeRoad : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_)) {
      return;
    }
    // The app puts the driver's socket in the user's runtime folder: here a private one, where the
    // driver also finds the switch that makes it record.
    ::chmod(runtime_dir_.path().c_str(), 0700);
    runtime_dir_.write("ovro-driver.scenario", "record\n");
    env_.set("XDG_RUNTIME_DIR", runtime_dir_.path().string());
    BridgeFixture::SetUp();
  }

  void TearDown() override {
    if (server_) {
      BridgeFixture::TearDown();
      server_->stop();
    }
  }

  // The driver's socket in the runtime folder: "ovro-<app pid>-<launch>".
  std::optional<fs::path> driver_socket() const {
    for (const auto& entry : fs::directory_iterator(runtime_dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ovro-") && name.find('.') == std::string::npos) {
        return entry.path();
      }
    }
    return std::nullopt;
  }

  static std::string body(const Json& value) { return support::json::write_compact(value); }

  // The company's side of a bridge over https: the pairing, the consent, then each offer in turn on
  // the polls (and an empty poll held open after them), every one of them started and accepted.
  // `held_until`, when given, holds the poll that brings offer i until it answers true for i.
  void serve_offers(const std::vector<Offer>& offers,
                    const std::function<std::function<bool()>(std::size_t)>& held_until = {}) {
    std::vector<Reply> polls;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      polls.push_back(Reply::json(200, body(poll_with(offers[i]))));
      if (held_until) {
        polls.back().held_until = held_until(i);
      }
    }
    Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
    held.delay = std::chrono::seconds(20);
    polls.push_back(held);
    server_->add_route(relay_route("pair", {Reply::json(200, body(to_json(testing::sample_pair())))}));
    server_->add_route(relay_route("consent", {Reply::json(200, body(to_json(consent_)))}));
    server_->add_route(relay_route("poll", polls));
    server_->add_route(relay_route("started", {Reply::json(200, body(started_reply()))}));
    server_->add_route(relay_route("authority", {Reply::json(200, body(fresh_reply()))}));
    server_->add_route(relay_route("completed", {Reply::json(200, R"({"accepted":true})")}));
    server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
    auto given = options();
    given.transport = nullptr;  // the relay client itself, over https
    make_bridge(std::move(given));
  }

  // The "completed" reports the company got: each request id with its success.
  std::map<std::string, bool> completions() const {
    std::map<std::string, bool> found;
    for (const auto& request : server_->requests_to("/hosted/desktop/completed")) {
      auto completed = support::json::parse(request.body).value();
      found[completed["request_id"].get<std::string>()] = completed["success"].get<bool>();
    }
    return found;
  }

  // The process id of the driver the bridge's session launched, while it has one.
  std::optional<pid_t> driver_pid() {
    auto record = local_->record.lock();
    if (!record || !(*record)->bridge) {
      return std::nullopt;
    }
    auto slot = (*record)->bridge->driver_session.lock();
    if (!slot || !**slot) {
      return std::nullopt;
    }
    auto state = (**slot)->core->state.lock();
    if (!state || !(*state)->host) {
      return std::nullopt;
    }
    return static_cast<pid_t>((*state)->host->second);
  }

  // How many connections the drivers launched so far have shut after a call, and how many drivers did.
  std::pair<std::size_t, std::size_t> closed_connections() const {
    return velkor_test::closed_connections(runtime_dir_.path());
  }

  velkor_test::TempDir scratch_{"road"};
  velkor_test::TempDir runtime_dir_{"run"};
  velkor_test::ScopedEnv env_;
  velkor_test::LoopbackCompany server_;
};

TEST_F(WholeRoad, ARemoteClickRunsOnTheDriverCoreIsRecordedAndReported) {
  const auto offer = testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  serve_offers({offer});

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait([&] { return !server_->requests_to("/hosted/desktop/completed").empty(); },
                   std::chrono::seconds(30)));

  // Reported: the company gets the click's own result as the driver core projected it (its summary is
  // the tool's first text).
  const auto completed =
      support::json::parse(server_->requests_to("/hosted/desktop/completed").at(0).body).value();
  EXPECT_EQ(completed["request_id"], offer.id);
  EXPECT_EQ(completed["success"], true) << body(completed);
  auto raw = support::json::parse(completed["raw_json"].get<std::string>());
  ASSERT_TRUE(raw) << completed["raw_json"];
  EXPECT_EQ((*raw)["structuredContent"]["summary"], "click delivered");
  EXPECT_EQ((*raw)["structuredContent"]["effect"], "unverifiable");
  EXPECT_EQ((*raw)["content"][0]["text"], "click delivered");

  // Recorded: the action's started and completed history events, and one turn with its arguments.
  const auto socket = driver_socket();
  ASSERT_TRUE(socket) << "no driver socket in " << runtime_dir_.path();
  const fs::path history = socket->string() + ".history";
  ASSERT_TRUE(wait([&] { return json_lines(history).size() >= 2; })) << history;
  const auto events = json_lines(history);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["data"]["capability"], events[1]["data"]["capability"]);
  EXPECT_EQ(events[0]["data"]["action_id"], events[1]["data"]["action_id"]);
  EXPECT_EQ(events[1]["data"]["payload"]["kind"], "action_completed");
  EXPECT_EQ(events[1]["data"]["payload"]["effect"], "unverifiable");

  const fs::path turn = socket->string() + ".recording/turn-00001";
  ASSERT_TRUE(wait([&] { return fs::exists(turn / "evidence.json"); })) << turn;
  std::ifstream action_file(turn / "action.json");
  auto action = support::json::parse(std::string(std::istreambuf_iterator<char>(action_file), {}));
  ASSERT_TRUE(action);
  EXPECT_EQ((*action)["tool"], "click") << body(*action);
  EXPECT_EQ((*action)["arguments"]["x"], 10);
  EXPECT_EQ((*action)["arguments"]["y"], 20);
  EXPECT_EQ((*action)["result_error"], false);
  EXPECT_FALSE(fs::exists(socket->string() + ".recording/turn-00002")) << "one call, one turn";

  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

// The driver is killed in the middle of a call: that request is reported as failed, and the next one
// of the same scope runs on a driver launched anew, not on the dead one.
TEST_F(WholeRoad, ADriverKilledMidCallIsLaunchedAgainForTheNextRequest) {
  runtime_dir_.write("ovro-driver.scenario", "hang_call,log\n");
  const auto first = testing::sample_offer(consent_, start_ms_ + 1, '7', "click", R"({"x":10,"y":20})");
  const auto second = testing::sample_offer(consent_, start_ms_ + 1, '8', "get_cursor_position");
  serve_offers({first, second});

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait(
      [&] {
        const auto socket = driver_socket();
        if (!socket) {
          return false;
        }
        std::ifstream log(socket->string() + ".log");
        const std::string methods(std::istreambuf_iterator<char>(log), {});
        return methods.find("trusted_session_call") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << "the call never reached the driver";
  const auto pid = driver_pid();
  ASSERT_TRUE(pid);
  // The driver launched next answers its calls.
  fs::remove(runtime_dir_.path() / "ovro-driver.scenario");
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);

  ASSERT_TRUE(wait([&] { return completions().size() >= 2; }, std::chrono::seconds(60)));
  const auto reported = completions();
  EXPECT_FALSE(reported.at(first.id)) << "the killed call has no result";
  EXPECT_TRUE(reported.at(second.id)) << "the next request ran on the dead session";
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

// A driver that cannot start: the request it was launched for is still reported, as failed, and the
// next request launches a driver again.
TEST_F(WholeRoad, ARequestWhoseDriverCouldNotStartIsReportedAndTheNextLaunchesAgain) {
  runtime_dir_.write("ovro-driver.scenario", "exit_early\n");
  const auto first = testing::sample_offer(consent_, start_ms_ + 1, '7', "get_cursor_position");
  const auto second = testing::sample_offer(consent_, start_ms_ + 1, '8', "get_cursor_position");
  serve_offers({first, second});
  // Once the company has started the second request, a launch finds a driver that starts.
  auto scenario = runtime_dir_.path() / "ovro-driver.scenario";
  auto started = std::make_shared<std::atomic<int>>(0);
  server_->on_request([scenario, started](const fake_company::RecordedRequest& request) {
    if (request.path == "/hosted/desktop/started" && ++*started == 2) {
      std::error_code ignored;
      fs::remove(scenario, ignored);
    }
  });

  pair();
  ASSERT_TRUE(grant());
  ASSERT_TRUE(wait([&] { return completions().size() >= 2; }, std::chrono::seconds(60)))
      << "reported: " << completions().size();
  const auto reported = completions();
  EXPECT_FALSE(reported.at(first.id));
  EXPECT_TRUE(reported.at(second.id)) << "the second request reused the session that never started";
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

// A driver whose process keeps running but whose session is gone: it shuts the connection its session
// is bound on after each call, and in one row also refuses to resume the session on a new connection.
struct LostSession {
  const char* label;
  const char* scenario;
  friend void PrintTo(const LostSession& row, std::ostream* out) { *out << row.label; }
};

class WholeRoadLostSession : public WholeRoad, public ::testing::WithParamInterface<LostSession> {};

// Every request of the scope after the first finds its driver's connection ended: the session is
// closed and a driver launched anew runs the request, instead of the request failing on the session.
TEST_P(WholeRoadLostSession, EachRequestAfterTheDriverEndedItsConnectionRunsOnANewDriver) {
  runtime_dir_.write("ovro-driver.scenario", std::string(GetParam().scenario) + ",log\n");
  std::vector<Offer> offers;
  for (const char id : {'a', 'b', 'c', 'd'}) {
    offers.push_back(testing::sample_offer(consent_, start_ms_ + 1, id, "get_cursor_position"));
  }
  // Each next offer comes once the driver that answered the last call has shut its connection: the
  // bridge meets a connection already ended, as it does after any pause between requests. Held in the
  // reply, so the server's stop ends the hold.
  const fs::path folder = runtime_dir_.path();
  serve_offers(offers, [folder](std::size_t i) -> std::function<bool()> {
    return [folder, i] { return velkor_test::closed_connections(folder).first >= i; };
  });

  pair();
  ASSERT_TRUE(grant());
  // Request by request, so that a failure names the step that did not come.
  for (std::size_t i = 0; i < offers.size(); ++i) {
    ASSERT_TRUE(wait([&] { return completions().size() > i; }, std::chrono::seconds(60)))
        << "request " << i + 1
        << " was not reported; connections the drivers shut: " << closed_connections().first;
    ASSERT_TRUE(wait([&] { return closed_connections().first > i; }))
        << "the driver that answered call " << i + 1
        << " did not shut its connection; reported: " << completions().size();
  }
  const auto reported = completions();
  for (const auto& offer : offers) {
    EXPECT_TRUE(reported.at(offer.id)) << offer.id << " failed on the session that was gone";
  }
  EXPECT_EQ(closed_connections().second, offers.size()) << "one driver per request, each launched anew";
  ASSERT_TRUE(bridge_->desktop_stop(consent_caller(), presentation()));
  ASSERT_TRUE(wait([&] { return !bridge_installed(); }));
}

INSTANTIATE_TEST_SUITE_P(Drivers, WholeRoadLostSession,
                         ::testing::Values(LostSession{"ConnectionShut", "close_after_call"},
                                           LostSession{"ConnectionShutResumeRefused",
                                                       "close_after_call,refuse_resume"}),
                         [](const ::testing::TestParamInfo<LostSession>& row) { return row.param.label; });

}  // namespace
}  // namespace velkor_tarvo::desktop
