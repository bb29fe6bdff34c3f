#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "eventually.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "stand_in.hpp"
#include "support/base64.hpp"

namespace {

using namespace ovro_driver_sdk;
using ovro_driver_sdk::testing::StandIn;

// Pauses are counted, not waited out.
class CountingClock final : public support::runtime::Clock {
 public:
  std::chrono::steady_clock::time_point now_monotonic() const override { return {}; }
  std::chrono::system_clock::time_point now_wall() const override { return {}; }
  bool sleep_for(std::stop_token, std::chrono::nanoseconds duration) override {
    sleeps.push_back(duration);
    return true;
  }
  std::vector<std::chrono::nanoseconds> sleeps;
};

struct Connected {
  Driver driver;
  std::shared_ptr<DriverSession> session;

  std::shared_ptr<ServiceConnection> connection() const {
    return std::get<DriverSession::TrustedService>(session->kind()).connection;
  }

  std::expected<support::json::Value, DriverError> call(const std::string& tool) const {
    DaemonRequest envelope = DaemonRequest::with_method("trusted_session_call");
    envelope.name = tool;
    envelope.args = support::json::Value::object();
    return connection()->request(envelope);
  }
};

Connected connect(StandIn& daemon, support::runtime::Clock* clock = nullptr) {
  auto transport = trusted_service_driver(daemon.socket(), daemon.pid());
  EXPECT_TRUE(transport);
  auto metadata = request_daemon_metadata(daemon.socket());
  EXPECT_TRUE(metadata);
  Driver driver{std::make_shared<const DriverTransport>(std::move(*transport)), *metadata};
  TrustedSessionOptions options{"relay-1",   SessionPermissionMode::standard, 3600, 300, std::nullopt,
                                std::nullopt};
  ServiceConnectionOptions connection;
  connection.clock = clock;
  auto session = create_trusted_session(driver, options, connection);
  EXPECT_TRUE(session) << session.error().describe();
  return {std::move(driver), std::move(*session)};
}

long count(const std::vector<std::string>& log, const std::string& method) {
  return std::count(log.begin(), log.end(), method);
}

TEST(TrustedSession, ABrokenConnectionResumesWithTheRotatedCredential) {
  StandIn daemon("close_after_call");
  auto connected = connect(daemon);
  auto first = connected.call("get_cursor_position");
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ((*first)["structuredContent"]["x"], 10);

  auto second = connected.call("click");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, DriverErrorKind::uncompleted);
  EXPECT_EQ(second.error().completion, RequestCompletion::unknown);
  EXPECT_EQ(second.error().message, "trusted service connection closed");
  EXPECT_TRUE(connected.connection()->broken());

  auto third = connected.call("click");
  ASSERT_TRUE(third) << third.error().describe();
  EXPECT_EQ((*third)["structuredContent"]["effect"], "unverifiable");
  EXPECT_FALSE(third->contains("resume_credential"));

  // The stand-in accepts a credential once: a second resume succeeds only with the rotated one.
  EXPECT_FALSE(connected.call("list_apps"));
  auto fifth = connected.call("list_apps");
  ASSERT_TRUE(fifth) << fifth.error().describe();

  // The calls that met a closed connection never reached the service. The service notes each shut
  // connection from the thread that served it, so those notes are counted, not placed.
  auto closed_count = [&] {
    const auto entries = daemon.log();
    return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), "connection_closed"));
  };
  EXPECT_TRUE(velkor_test::eventually([&] { return closed_count() >= 3; }));
  auto methods = daemon.log();
  const auto closed = std::erase(methods, "connection_closed");
  EXPECT_EQ(methods,
            (std::vector<std::string>{"metadata", "metadata", "trusted_session_begin", "trusted_session_call",
                                      "trusted_session_resume", "trusted_session_call",
                                      "trusted_session_resume", "trusted_session_call"}));
  EXPECT_EQ(closed, 3U) << "one shut connection per answered call";
}

TEST(TrustedSession, RefusedResumesAreRetriedTwentyOneTimesThenTheSessionIsClosed) {
  StandIn daemon("close_after_call,refuse_resume");
  CountingClock clock;
  auto connected = connect(daemon, &clock);
  ASSERT_TRUE(connected.call("list_windows"));
  ASSERT_FALSE(connected.call("list_windows"));

  auto refused = connected.call("list_windows");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DriverErrorKind::endpoint_failure);
  EXPECT_EQ(refused.error().subject, daemon.socket());
  EXPECT_EQ(refused.error().message, "resume credential unavailable or already used");
  EXPECT_EQ(count(daemon.log(), "trusted_session_resume"), 21);
  EXPECT_EQ(clock.sleeps, std::vector<std::chrono::nanoseconds>(20, std::chrono::milliseconds(10)));
  EXPECT_FALSE(connected.connection()->has_credential());

  for (int i = 0; i < 3; ++i) {
    auto closed = connected.call("list_windows");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind, DriverErrorKind::closed_session);
  }
  EXPECT_EQ(count(daemon.log(), "trusted_session_resume"), 21)
      << "a forgotten credential is never tried again";
}

TEST(TrustedSession, RefusedRequestKeepsTheConnection) {
  StandIn daemon;
  auto connected = connect(daemon);
  auto unknown = connected.call("format_disk");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, DriverErrorKind::request_failed);
  EXPECT_EQ(unknown.error().subject, "format_disk");
  EXPECT_EQ(unknown.error().message, "unknown tool: format_disk");
  EXPECT_EQ(unknown.error().code, "");
  EXPECT_FALSE(connected.connection()->broken());
  auto shot = connected.call("zoom");
  ASSERT_TRUE(shot);
  EXPECT_EQ((*shot)["content"][0]["mimeType"], "image/png");
  EXPECT_EQ(count(daemon.log(), "trusted_session_resume"), 0);
}

TEST(TrustedSession, EveryRelayToolIsAnsweredWithAValidResult) {
  const std::set<std::string> kActionTools = {"click",  "type_text", "press_key",   "hotkey",
                                              "scroll", "drag",      "move_cursor", "set_value"};
  const std::set<std::string> kScreenshotTools = {"get_window_state", "get_desktop_state", "zoom"};
  StandIn daemon;
  auto connected = connect(daemon);
  for (int index = 0; index <= static_cast<int>(RelayTool::clipboard_write); ++index) {
    const std::string tool(relay_tool_name(static_cast<RelayTool>(index)));
    SCOPED_TRACE(tool);
    auto result = connected.call(tool);
    ASSERT_TRUE(result) << result.error().describe();
    ASSERT_TRUE(result->is_object());
    ASSERT_TRUE((*result)["content"].is_array());
    EXPECT_FALSE((*result)["content"].empty());
    EXPECT_EQ((*result)["isError"], false);
    ASSERT_TRUE((*result)["structuredContent"].is_object());
    if (kActionTools.contains(tool)) {
      auto action = ovro_driver_contract::outputs::action_result_from_value((*result)["structuredContent"]);
      ASSERT_TRUE(action);
      EXPECT_TRUE(ovro_driver_contract::outputs::validate_action_result(*action));
    }
    if (kScreenshotTools.contains(tool)) {
      const auto& image = (*result)["content"][0];
      EXPECT_EQ(image["type"], "image");
      EXPECT_EQ(image["mimeType"], "image/png");
      auto png = support::base64::decode_standard(image["data"].get<std::string>());
      ASSERT_TRUE(png);
      ASSERT_GT(png->size(), 8u);
      EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
      EXPECT_EQ((*result)["structuredContent"]["screenshot_mime_type"], "image/png");
    }
  }
}

TEST(TrustedSession, CloseEndsTheSessionOnceAndReleaseSendsNothing) {
  StandIn daemon;
  {
    auto connected = connect(daemon);
    EXPECT_TRUE(connected.session->close().has_value());
    EXPECT_TRUE(connected.session->close().has_value());
    EXPECT_TRUE(connected.session->closed());
    EXPECT_EQ(count(daemon.log(), "trusted_session_end"), 1);

    auto other = connect(daemon);
    auto connection = other.connection();
    other.session.reset();
    EXPECT_TRUE(connection->broken());
    EXPECT_EQ(count(daemon.log(), "trusted_session_end"), 1);
    EXPECT_EQ(count(daemon.log(), "session_end"), 0);
  }
  // Each transport's endpoint tells the service its client is gone.
  EXPECT_EQ(count(daemon.log(), "session_end"), 2);
}

}  // namespace
