#include "ovro_driver_sdk/embedded_host.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <future>

#include "daemon_fixture.hpp"
#include "png_fixture.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"

namespace {

using namespace ovro_driver_sdk;
using namespace ovro_driver_sdk::testing;
using namespace std::chrono_literals;
using support::json::Value;

class EmbeddedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto helper = locate_verified_driver_helper(kResourceFolder);
    ASSERT_TRUE(helper);
    host = embedded_driver_options(std::move(*helper), false, "relay-1", 3600);
    ASSERT_TRUE(host);
    host->daemon->socket_path = fixture.socket();
  }

  void TearDown() override {
    if (host) {
      (void)stop_embedded_daemon(host->daemon);
    }
  }

  std::optional<std::pair<std::string, std::uint32_t>> start() {
    return start_embedded_driver(runtime, host, false);
  }

  std::optional<std::string> call(RelayTool tool, std::string arguments = "{}") {
    return call_session_tool(runtime, *host, tool, std::move(arguments));
  }

  std::shared_ptr<DriverSession> session() {
    auto slot = host->session.lock();
    return slot ? **slot : nullptr;
  }

  // The stand-in answers `tool` with this result from now on.
  void replace_result(std::string_view tool, const std::string& result) {
    std::ofstream(fixture.socket() + "." + std::string(tool) + ".json") << result;
  }

  bool running() {
    std::lock_guard lock(host->daemon->lifecycle.mutex);
    return std::holds_alternative<std::unique_ptr<EmbeddedProcess>>(host->daemon->lifecycle.state);
  }

  support::runtime::Runtime runtime;
  // Tests plant replies for tools while the daemon runs.
  DaemonFixture fixture{"replaced_results"};
  std::shared_ptr<EmbeddedDriverHost> host;
};

TEST_F(EmbeddedHost, StartsTheDaemonAndPlacesATrustedSession) {
  auto started = start();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->first.size(), 36u);
  EXPECT_EQ(proc_entries(static_cast<pid_t>(started->second), "cmdline").at(0), host->daemon->binary_path);
  auto first = session();
  ASSERT_TRUE(first);

  // A second start reuses the daemon and leaves only the newer session.
  auto again = start();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *started);
  EXPECT_NE(session(), first);
  EXPECT_EQ(first.use_count(), 1);
  EXPECT_EQ(fixture.count("trusted_session_begin"), 2);

  EXPECT_FALSE(close_embedded_session(runtime, *host));
  EXPECT_FALSE(session());
  EXPECT_FALSE(running());
  EXPECT_EQ(fixture.count("trusted_session_end"), 1);
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
  // Nothing open and nothing running: still a clean close.
  EXPECT_FALSE(close_embedded_session(runtime, *host));
}

TEST_F(EmbeddedHost, AModeMismatchOrAWrongDriverVersionStartsNothingUsable) {
  EXPECT_FALSE(start_embedded_driver(runtime, host, true));
  EXPECT_TRUE(fixture.log().empty());

  fixture.set_scenario("wrong_driver_version");
  EXPECT_FALSE(start());
  EXPECT_EQ(fixture.count("metadata"), 1);
  EXPECT_FALSE(session());
  EXPECT_FALSE(running());
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST_F(EmbeddedHost, AnActionResultComesBackAsCompactJsonInKeyOrder) {
  ASSERT_TRUE(start());
  auto click = call(RelayTool::click, R"({ "x": 1, "y": 2 })");
  ASSERT_TRUE(click);
  auto parsed = support::json::parse(*click);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*click, support::json::write_compact(*parsed));
  EXPECT_EQ((*parsed)["structuredContent"]["effect"], "unverifiable");
  EXPECT_EQ(call(RelayTool::list_apps, "[]"), std::nullopt);
  EXPECT_EQ(call(RelayTool::list_apps, "not json"), std::nullopt);
}

TEST_F(EmbeddedHost, ArgumentsAreBoundedBeforeTheDriverSeesThem) {
  ASSERT_TRUE(start());
  auto arguments = [](std::size_t size) {
    std::string text = R"({"text":")";
    text += std::string(size - text.size() - 2, 'a');
    return text + "\"}";
  };
  EXPECT_FALSE(call(RelayTool::type_text, arguments(1'048'577)));
  EXPECT_EQ(fixture.count("trusted_session_call"), 0);
  EXPECT_TRUE(call(RelayTool::type_text, arguments(1'048'576)));
  EXPECT_EQ(fixture.count("trusted_session_call"), 1);
}

TEST_F(EmbeddedHost, ScreenshotsComeBackAsJpeg) {
  ASSERT_TRUE(start());
  const Bytes png =
      write_png({100, 50, PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
                [](std::uint32_t x, std::uint32_t y, int c) { return c == 3 ? 128 : int(x + y); });
  replace_result("zoom", R"({"content":[{"type":"image","mimeType":"image/png","data":")" +
                             support::base64::encode_standard(png) +
                             R"("}],"structuredContent":{"screenshot_mime_type":"image/png"}})");
  auto zoom = call(RelayTool::zoom, R"({"x":0,"y":0,"width":100,"height":50})");
  ASSERT_TRUE(zoom);
  auto value = support::json::parse(*zoom);
  ASSERT_TRUE(value);
  const Value& image = (*value)["content"][0];
  EXPECT_EQ(image["mimeType"], "image/jpeg");
  EXPECT_EQ((*value)["structuredContent"]["screenshot_mime_type"], "image/jpeg");
  auto jpeg = read_jpeg(*support::base64::decode_standard(image["data"].get<std::string>()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 100);
  EXPECT_EQ(jpeg->height, 50);
  EXPECT_EQ(jpeg->subsampling, TJSAMP_444);
}

TEST_F(EmbeddedHost, AnUnreadableScreenshotGivesNothingAndTheDaemonStaysUsable) {
  ASSERT_TRUE(start());
  const std::string bad_images[] = {
      "not-base64!",
      support::base64::encode_standard(decompression_bomb(30'000, 30'000)),
  };
  for (const auto& data : bad_images) {
    replace_result("get_desktop_state",
                   R"({"content":[{"type":"image","mimeType":"image/png","data":")" + data + R"("}]})");
    EXPECT_FALSE(call(RelayTool::get_desktop_state));
    EXPECT_TRUE(call(RelayTool::list_windows));
  }
  EXPECT_EQ(fixture.count("trusted_session_call"), 4);
}

TEST_F(EmbeddedHost, AResultBreakingItsContractGivesNothing) {
  ASSERT_TRUE(start());
  replace_result("scroll",
                 R"({"content":[],"structuredContent":{"effect":"refused","route":"dom","evidence":[]}})");
  EXPECT_FALSE(call(RelayTool::scroll));
  EXPECT_TRUE(call(RelayTool::hotkey));
}

TEST_F(EmbeddedHost, WithoutASessionACallReturnsAtOnce) {
  EXPECT_FALSE(call(RelayTool::list_apps));
  host->session.poison_for_test();
  EXPECT_FALSE(call(RelayTool::list_apps));
  // A broken session lock: the close reports failure and leaves the daemon alone.
  EXPECT_TRUE(close_embedded_session(runtime, *host));
}

TEST_F(EmbeddedHost, ClosingReturnsWhileTheDaemonHangsMidCall) {
  fixture.set_scenario("hang_call");
  host->daemon->shutdown_timeout = 200ms;
  ASSERT_TRUE(start());
  auto hung = std::async(std::launch::async, [&] { return call(RelayTool::list_apps); });
  ASSERT_TRUE(eventually([&] { return fixture.count("trusted_session_call") == 1; }));
  // The session end waits behind the hung call until the time-out shuts the connection down.
  EXPECT_TRUE(close_embedded_session(runtime, *host));
  EXPECT_EQ(hung.get(), std::nullopt);
  EXPECT_FALSE(running());
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST_F(EmbeddedHost, ClosingReturnsWhileTheDaemonHangsOnTheSessionEnd) {
  fixture.set_scenario("hang_end");
  host->daemon->shutdown_timeout = 200ms;
  ASSERT_TRUE(start());
  EXPECT_TRUE(close_embedded_session(runtime, *host));
  EXPECT_EQ(fixture.count("trusted_session_end"), 1);
  EXPECT_FALSE(running());
  EXPECT_TRUE(processes_for(fixture.socket()).empty());
}

TEST(DriverHostState, ShutdownMarksItStoppedAndAdvancesTheGeneration) {
  support::sync::PoisonableMutex<DriverHostState<std::string>> state;
  state.lock_ignoring_poison()->kept = "launched";
  shutdown_driver_host(state);
  shutdown_driver_host(state);
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->stopped);
    EXPECT_EQ((*guard)->generation, 2u);
    EXPECT_FALSE((*guard)->kept);
    (*guard)->generation = UINT64_MAX;
  }
  shutdown_driver_host(state);
  EXPECT_EQ(state.lock_ignoring_poison()->generation, UINT64_MAX);

  state.lock_ignoring_poison()->stopped = false;
  state.poison_for_test();
  shutdown_driver_host(state);
  EXPECT_FALSE(state.lock_ignoring_poison()->stopped);
}

}  // namespace
