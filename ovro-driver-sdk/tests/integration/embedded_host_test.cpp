#include "ovro_driver_sdk/embedded_host.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

#include "case_name.hpp"
#include "daemon_fixture.hpp"
#include "failing_allocation.hpp"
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

// The app's ends of the embedded driver, each allocation they make on the ending thread failing in
// turn: nothing leaves them, the session slot stays usable and empty, and no daemon is left running.
constexpr std::size_t kMostAllocations = 2'000;

using Fault = std::function<void(std::size_t, const std::string&)>;

struct EndRow {
  std::string name;
  // Ends the host's session and daemon; answers nothing, its outcome is looked at afterwards.
  void (*end)(support::runtime::Runtime&, EmbeddedDriverHost&);
};

void PrintTo(const EndRow& row, std::ostream* os) {
  *os << row.name;
}

class EmbeddedHostAllocation : public EmbeddedHost, public ::testing::WithParamInterface<EndRow> {
 protected:
  void sweep(const EndRow& row, const Fault& fault) {
    for (std::size_t n = 1; n <= kMostAllocations; ++n) {
      auto started = start();
      if (!started) {
        fault(n, "the daemon did not start");
        return;
      }
      const auto pid = static_cast<pid_t>(started->second);
      ovro_driver_sdk::testing::fail_allocation_on_this_thread(n);
      try {
        row.end(runtime, *host);
      } catch (const std::exception& error) {
        fault(n, std::string("a failure left the end: ") + error.what());
      }
      const bool failed = ovro_driver_sdk::testing::allocation_failed_on_this_thread();
      ovro_driver_sdk::testing::fail_allocation_on_this_thread(0);
      {
        auto slot = host->session.lock();
        if (!slot) {
          fault(n, "the session lock is left broken");
          return;
        }
      }
      if (running()) {
        fault(n, "the daemon's slot still holds it");
      }
      if (!wait_gone(pid)) {
        fault(n, "the daemon runs on");
        (void)::kill(pid, SIGKILL);
      }
      if (!failed) {
        return;
      }
    }
    fault(kMostAllocations, "the end never ran to its end");
  }
};

TEST_P(EmbeddedHostAllocation, EachFailingAllocationLeavesNoDaemonAndAUsableHost) {
  if (!ovro_driver_sdk::testing::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this build does not export the symbols that keep a failure out of a destructor";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    ::alarm(300);  // a hang ends the child instead of the test run
    int faults = 0;
    sweep(row, [&](std::size_t n, const std::string& what) {
      std::fprintf(stderr, "allocation %zu: %s\n", n, what.c_str());
      ++faults;
    });
    std::fflush(stderr);
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, EmbeddedHostAllocation,
                         ::testing::Values(EndRow{"close of the embedded session",
                                                  [](support::runtime::Runtime& runtime,
                                                     EmbeddedDriverHost& host) {
                                                    (void)close_embedded_session(runtime, host);
                                                  }},
                                           EndRow{"stop of the embedded daemon",
                                                  [](support::runtime::Runtime&, EmbeddedDriverHost& host) {
                                                    (void)stop_embedded_daemon(host.daemon);
                                                  }}),
                         velkor_test::case_name(&EndRow::name));

}  // namespace
