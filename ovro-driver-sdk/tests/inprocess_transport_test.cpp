#include "ovro_driver_sdk/inprocess_transport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <stop_token>
#include <thread>

#include "c_host/host_runtime.hpp"
#include "c_host/host_tool.hpp"
#include "eventually.hpp"
#include "failing_allocation.hpp"
#include "ovro_driver_core/call_gate.hpp"
#include "ovro_driver_sdk/abi_runtime.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {
namespace {

using ovro_driver_core::Json;
using namespace std::chrono_literals;

class RecordingObserver final : public RuntimeCallObserver {
 public:
  void on_call_event(const RuntimeCallEvent& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::mutex mutex;
  std::vector<RuntimeCallEvent> events;
};

struct InProcessFixture : ::testing::Test {
  InProcessFixture() {
    core = std::make_shared<ovro_driver_core::DriverRuntime>();
    core->sessions = &sessions;
    core->tools.insert("get_window_state", tool);
    const ovro_driver_core::SessionAuthorizationConfig config = testing::host_authorization_config();
    auto host = testing::make_host_runtime(DriverRuntime::Parts{
        .core = core,
        .registry = std::make_shared<ovro_driver_core::SessionAuthorizationRegistry>(config),
        .recording = nullptr,
        .observer = observer});
    runtime_stopped = host.stopped;
    runtime_gone = host.gone;
    host_runtime = host.runtime;
    driver = std::make_shared<InProcessDriver>("test", make_abi_driver_handle(std::move(host.runtime)));
  }

  ~InProcessFixture() override {
    driver.reset();
    // The core points at this fixture's session registry until the runtime has shut down.
    EXPECT_TRUE(velkor_test::eventually([&] { return runtime_gone->load(); }));
  }

  ovro_driver_core::SessionRegistry sessions;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::atomic<int> calls{0};
  std::shared_ptr<testing::HostTool> tool =
      std::make_shared<testing::HostTool>([this](const Json& arguments, std::stop_token) {
        ++calls;
        return testing::text_outcome("x=" + support::json::write_compact(arguments.value("x", Json())));
      });
  std::shared_ptr<std::atomic<bool>> runtime_stopped;
  std::shared_ptr<std::atomic<bool>> runtime_gone;
  // What the host that built the runtime keeps of it: enough to shut it down, not to keep it.
  std::weak_ptr<DriverRuntime> host_runtime;
  std::shared_ptr<InProcessDriver> driver;
  std::shared_ptr<ovro_driver_core::DriverRuntime> core;
  support::runtime::Runtime runtime;

  void sessions_tool(const std::string& name) {
    core->tools.insert(name, std::make_shared<testing::HostTool>(
                                 [](const Json&, std::stop_token) { return testing::text_outcome("ok"); }));
  }
  TrustedSessionOptions options{.public_session = "desk", .ttl_seconds = 600, .idle_ttl_seconds = 300};
};

TEST_F(InProcessFixture, ConnectsCreatesASessionAndCallsThroughTheInterface) {
  auto connected = connect_driver(runtime, InProcessTransport{driver});
  ASSERT_TRUE(connected.has_value()) << connected.error().describe();
  EXPECT_TRUE(connected->metadata.embedded);
  EXPECT_EQ(connected->metadata.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(connected->metadata.host_bundle_id.has_value());
  EXPECT_EQ(connected->metadata.driver_version, "0.34.0");

  auto session = create_trusted_session(*connected, options);
  ASSERT_TRUE(session.has_value()) << session.error().describe();
  auto result = (*session)->call_tool(runtime, "get_window_state", R"({"x":2,"_trace":1})");
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->text, "x=2");
  EXPECT_FALSE(result->is_error);

  EXPECT_TRUE((*session)->close().has_value());
  auto closed = (*session)->call_tool(runtime, "get_window_state", "{}");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().kind, DriverErrorKind::closed_session);
  EXPECT_EQ(calls.load(), 1);
}

// A call's numbers reach the tool as they were written, integers past 64 bits included, as the kit's
// call interface reads them: 2^64 and 2^64 + 1 stay two values.
TEST_F(InProcessFixture, ASessionCallsArgumentsReachTheToolAsWritten) {
  auto connected = connect_driver(runtime, InProcessTransport{driver});
  ASSERT_TRUE(connected.has_value()) << connected.error().describe();
  auto session = create_trusted_session(*connected, options);
  ASSERT_TRUE(session.has_value()) << session.error().describe();
  for (const std::string number : {"18446744073709551616", "18446744073709551617", "-18446744073709551617",
                                   "123456789012345678901234567890", "9223372036854775807",
                                   "-9223372036854775808", "18446744073709551615", "0.5", "-2"}) {
    auto result = (*session)->call_tool(runtime, "get_window_state", R"({"x":)" + number + "}");
    ASSERT_TRUE(result.has_value()) << number << ": " << result.error().describe();
    EXPECT_EQ(result->text, "x=" + number);
  }
}

TEST_F(InProcessFixture, TheObserverHearsDispatchedCallsAndNotSubstitutions) {
  auto session = create_inprocess_session(*driver, options);
  ASSERT_TRUE(session.has_value());
  auto substituted = (*session)->call("get_window_state", Json{{"session", "other"}});
  ASSERT_TRUE(substituted.has_value());
  EXPECT_EQ((*substituted)["isError"], true);
  EXPECT_EQ(
      (*substituted)["structuredContent"],
      (Json{{"refusal",
             {{"code", "permission_denied"},
              {"message", "public session substitution does not match the bound authorization context"}}},
            {"status", "refused"}}));
  EXPECT_TRUE(observer->events.empty());
  EXPECT_EQ(calls.load(), 0);

  auto called = (*session)->call("get_window_state", Json{{"session", "desk"}, {"x", 1}});
  ASSERT_TRUE(called.has_value());
  std::lock_guard lock(observer->mutex);
  ASSERT_EQ(observer->events.size(), 1U);
  const RuntimeCallEvent& event = observer->events[0];
  EXPECT_EQ(event.kind, 0);
  EXPECT_EQ(event.tool, "get_window_state");
  EXPECT_EQ(event.session, "desk");
  EXPECT_FALSE(event.refusal_code.has_value());
  EXPECT_EQ(event.effect_class,
            std::string(ovro_driver_core::tool_risk_class_name(
                ovro_driver_core::classify_tool_call("get_window_state", Json{{"session", "desk"}, {"x", 1}})
                    .risk_class)));
  EXPECT_GT(event.at_ms, 0U);
}

// A call that starts its session is followed by the session-started event; one that ends it by the
// session-ended and recording-finalized events, and the bound authorization is revoked with it.
TEST_F(InProcessFixture, SessionLifecycleCallsAreFollowedByTheirEvents) {
  sessions_tool("start_session");
  sessions_tool("end_session");
  auto session = create_inprocess_session(*driver, options);
  ASSERT_TRUE(session.has_value());
  using Heard = std::vector<std::pair<std::string, int>>;
  // The tool and kind of each event the observer hears for one call.
  const auto call_and_hear = [&](std::string_view name) {
    {
      std::lock_guard lock(observer->mutex);
      observer->events.clear();
    }
    EXPECT_TRUE((*session)->call(name, Json::object()).has_value()) << name;
    std::lock_guard lock(observer->mutex);
    Heard out;
    for (const auto& event : observer->events) {
      out.emplace_back(event.tool, event.kind);
    }
    return out;
  };
  EXPECT_EQ(call_and_hear("start_session"), (Heard{{"start_session", 0}, {"start_session", 5}}));
  EXPECT_EQ(call_and_hear("get_window_state"), (Heard{{"get_window_state", 0}}));
  EXPECT_EQ(call_and_hear("end_session"),
            (Heard{{"end_session", 0}, {"end_session", 4}, {"end_session", 6}}));
  auto after = (*session)->call("get_window_state", Json::object());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["structuredContent"]["refusal"]["code"], "authorization_revoked");
}

TEST_F(InProcessFixture, RefusedOptionsAndAClosedRuntimeMapToTheKitsKinds) {
  auto blank =
      create_inprocess_session(*driver, {.public_session = "  ", .ttl_seconds = 1, .idle_ttl_seconds = 1});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().kind, DriverErrorKind::invalid_input);
  EXPECT_EQ(blank.error().message, "public_session must not be empty");

  auto session = create_inprocess_session(*driver, options);
  ASSERT_TRUE(session.has_value());
  // Its host may close the runtime while sessions still hold it, as the stand-in driver does at exit.
  host_runtime.lock()->shut_down();
  EXPECT_TRUE(runtime_stopped->load());
  auto after = (*session)->call("get_window_state", Json::object());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, DriverErrorKind::closed_session);
  EXPECT_EQ(calls.load(), 0);
}

// A session holds its runtime: with the driver record dropped its calls still run, and the runtime
// shuts down when the session ends.
TEST_F(InProcessFixture, ASessionKeepsItsRuntimeAfterTheDriverRecordIsDroppedUntilItEnds) {
  std::shared_ptr<DriverSession> session;
  {
    auto connected = connect_driver(runtime, InProcessTransport{std::exchange(driver, nullptr)});
    ASSERT_TRUE(connected.has_value()) << connected.error().describe();
    auto created = create_trusted_session(*connected, options);
    ASSERT_TRUE(created.has_value()) << created.error().describe();
    session = std::move(*created);
  }
  auto result = session->call_tool(runtime, "get_window_state", R"({"x":3})");
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->text, "x=3");
  EXPECT_FALSE(result->is_error);
  EXPECT_FALSE(runtime_stopped->load());

  EXPECT_TRUE(session->close().has_value());
  EXPECT_TRUE(velkor_test::eventually([&] { return runtime_stopped->load(); }));
  EXPECT_TRUE(host_runtime.expired());
}

// The kit's callback copies the completion's texts with each of its allocations failing in turn: the
// call answers the whole result or fails as dropped, and never waits on past the completion.
TEST_F(InProcessFixture, ACompletionWhoseTextsCannotBeCopiedStillEndsTheCall) {
  if (!testing::allocation_failures_are_safe()) {
    GTEST_SKIP() << "this build does not export the symbols that find the callback on the stack";
  }
  auto session = create_inprocess_session(*driver, options);
  ASSERT_TRUE(session.has_value());
  for (std::size_t n = 1; n <= 1000; ++n) {
    SCOPED_TRACE(n);
    // Gives the call up only long after its completion came, should it wait for one that never comes.
    std::stop_source give_up;
    std::jthread watchdog([&give_up](std::stop_token done) {
      std::mutex mutex;
      std::condition_variable_any never;
      std::unique_lock lock(mutex);
      if (!support::runtime::wait_for(never, lock, done, velkor_test::scaled(30s), [] { return false; }) &&
          !done.stop_requested()) {
        give_up.request_stop();
      }
    });
    testing::fail_allocation_within("session_call_completed", n);
    auto called = (*session)->call("get_window_state", Json{{"x", 3}}, give_up.get_token());
    const bool failed = testing::allocation_within_failed();
    testing::fail_allocation_within(nullptr, 0);
    watchdog.request_stop();
    watchdog.join();
    EXPECT_FALSE(give_up.stop_requested()) << "the call waited on past its completion";
    if (called) {
      EXPECT_EQ((*called)["content"], (Json::array({Json{{"type", "text"}, {"text", "x=3"}}})));
    } else {
      EXPECT_EQ(called.error().message, "get_window_state session ABI completion callback was dropped");
    }
    if (!failed) {
      EXPECT_TRUE(called.has_value());
      EXPECT_GT(n, 1U) << "no allocation of the callback failed";
      return;
    }
  }
  ADD_FAILURE() << "the callback never ran to its end";
}

TEST(InProcessStatus, EachStatusMapsToItsKind) {
  struct Case {
    AbiStatus status;
    std::optional<DriverErrorKind> kind;
    std::string message;
  };
  const Case cases[] = {
      {0, std::nullopt, ""},
      {1, DriverErrorKind::invalid_input, "bad"},
      {2, DriverErrorKind::invalid_input, "bad"},
      {3, DriverErrorKind::failure, "click: bad"},
      {4, DriverErrorKind::closed_session, ""},
      {5, DriverErrorKind::failure, "click: bad"},
      {7, DriverErrorKind::failure, "click: bad"},
      {8, DriverErrorKind::unmapped_status, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto* data = static_cast<std::uint8_t*>(std::malloc(3));
    std::memcpy(data, "bad", 3);
    AbiString error{data, 3, 3};
    auto mapped = map_abi_status(c.status, error, "click");
    EXPECT_EQ(error.data, nullptr);
    EXPECT_EQ(error.len, 0U);
    ASSERT_EQ(mapped.has_value(), c.kind.has_value());
    if (mapped) {
      EXPECT_EQ(mapped->kind, *c.kind);
      EXPECT_EQ(mapped->message, c.message);
    }
  }
}

// Each maximal invalid subsequence (the longest start of a well-formed sequence, or one byte) becomes one
// replacement character.
TEST(InProcessStatus, InvalidUtf8IsReplacedOneMaximalSubsequenceAtATime) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"a\xff"
       "b\xe2\x82",
       "a" + r + "b" + r},
      {"\xe2\x82x", r + "x"},
      {"\xf0\x9f\x98", r},
      {"\xf1\x80\x80\xe2\x82\xac", r + "\xe2\x82\xac"},
      {"\xe0\x80\xaf", r + r + r},          // overlong: E0 takes A0..BF only
      {"\xed\xa0\x80", r + r + r},          // surrogate: ED takes 80..9F only
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xc0\xaf", r + r},
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace ovro_driver_sdk
