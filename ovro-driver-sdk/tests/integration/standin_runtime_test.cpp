// The stand-in driver runs its sessions and calls on the driver core: what the core decides (session
// binding, the launch's mode ceiling, argument checks, the action's projected outcome) reaches the pipe, and
// with "record" each call lands in the history file and the trajectory recording beside the socket.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "eventually.hpp"
#include "stand_in.hpp"
#include "support/json.hpp"
#include "support/socket.hpp"

namespace {

namespace fs = std::filesystem;
using ovro_driver_sdk::testing::StandIn;
using support::json::Value;

// One pipe connection, one request line and one reply line at a time.
class Pipe {
 public:
  explicit Pipe(const std::string& socket)
      : stream_(support::socket::connect(socket).value()), reader_(stream_.fd()) {}

  Value request(const std::string& method, Value args, std::optional<std::string> name = std::nullopt) {
    Value line{{"method", method}, {"args", std::move(args)}};
    if (name) {
      line["name"] = *name;
    }
    EXPECT_TRUE(stream_.write_all(support::json::write_compact(line) + "\n"));
    auto reply = reader_.read_line(1 << 24);
    EXPECT_TRUE(reply);
    return reply ? support::json::parse(*reply).value_or(Value()) : Value();
  }

  Value begin(const std::string& mode = "standard") {
    return request("trusted_session_begin", Value{{"public_session", "relay-1"},
                                                  {"mode", mode},
                                                  {"ttl_seconds", 3600},
                                                  {"idle_ttl_seconds", 300},
                                                  {"capability_manifest_path", nullptr},
                                                  {"bounded_manifest_path", nullptr}});
  }

  Value call(const std::string& tool, Value args = Value::object()) {
    return request("trusted_session_call", std::move(args), tool);
  }

 private:
  support::socket::Stream stream_;
  support::socket::LineReader reader_;
};

std::vector<Value> json_lines(const fs::path& file) {
  std::vector<Value> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(support::json::parse(line).value_or(Value()));
  }
  return lines;
}

TEST(StandInRuntime, SessionsAndCallsAreTheDriverCoresDecisions) {
  StandIn daemon;
  Pipe pipe(daemon.socket());

  // The launch was standard: a session may not ask for more.
  Value refused = pipe.begin("unrestricted");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "the requested session mode is outside the daemon authorization ceiling");

  ASSERT_EQ(pipe.begin()["ok"], true);
  // The session is bound to its public name; another one is refused by the runtime, not by the tool.
  Value other = pipe.call("click", Value{{"x", 1}, {"y", 2}, {"session", "someone-else"}});
  ASSERT_EQ(other["ok"], true);
  EXPECT_EQ(other["result"]["isError"], true);
  EXPECT_EQ(other["result"]["structuredContent"]["refusal"]["code"], "permission_denied");
  EXPECT_EQ(other["result"]["content"][0]["text"],
            "public session substitution does not match the bound authorization context");

  // The core projects an action's outcome from its execution record.
  Value click = pipe.call("click", Value{{"x", 1}, {"y", 2}, {"session", "relay-1"}});
  ASSERT_EQ(click["ok"], true);
  EXPECT_EQ(click["result"]["isError"], false);
  EXPECT_EQ(click["result"]["structuredContent"]["effect"], "unverifiable");
  EXPECT_EQ(click["result"]["structuredContent"]["summary"], "click delivered");

  // Arguments the tool contract does not declare are refused by the core before the tool runs.
  Value undeclared = pipe.call("click", Value{{"x", 1}, {"y", 2}, {"force", true}});
  ASSERT_EQ(undeclared["ok"], true);
  EXPECT_EQ(undeclared["result"]["isError"], true);
  EXPECT_EQ(undeclared["result"]["structuredContent"]["refusal"]["code"], "invalid_arguments");

  // A second session for the same name takes it over; the first connection has none left.
  Pipe again(daemon.socket());
  ASSERT_EQ(again.begin()["ok"], true);
  EXPECT_EQ(again.call("list_apps")["result"]["isError"], false);
  EXPECT_EQ(pipe.call("list_apps")["error"], "no trusted session on this connection");
}

TEST(StandInRuntime, WithRecordEveryCallIsInTheHistoryAndTheRecording) {
  StandIn daemon("record");
  Pipe pipe(daemon.socket());
  ASSERT_EQ(pipe.begin()["ok"], true);
  ASSERT_EQ(pipe.call("type_text", Value{{"text", "hi"}})["result"]["isError"], false);
  ASSERT_EQ(pipe.call("list_windows")["result"]["isError"], false);

  // Only actions are history events: type_text's start and end, under one action id. The writer runs
  // on its own thread, so its lines may trail the reply.
  std::vector<Value> events;
  velkor_test::eventually([&] {
    events = json_lines(daemon.socket() + ".history");
    return events.size() >= 2;
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "ovro-driver.history.action_started.v0");
  EXPECT_EQ(events[1]["type"], "ovro-driver.history.action_completed.v0");
  EXPECT_EQ(events[0]["data"]["action_id"], events[1]["data"]["action_id"]);
  EXPECT_EQ(events[0]["data"]["platform"], "linux");

  // Every call is a turn; the recording's session file is written when the daemon's runtime closes.
  const fs::path recording = daemon.socket() + ".recording";
  EXPECT_TRUE(fs::exists(recording / "turn-00001" / "action.json"));
  EXPECT_TRUE(fs::exists(recording / "turn-00002" / "action.json"));
  EXPECT_FALSE(fs::exists(recording / "turn-00003"));
  EXPECT_FALSE(fs::exists(recording / "session.json"));
  daemon.child().close_stdin();
  auto ended = daemon.child().wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fs::exists(recording / "session.json"));
}

}  // namespace
