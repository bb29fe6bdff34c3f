// Every way a call can be stopped (its caller's stop, the revocation of its authorization's connection
// or of every authorization, the end of its session, the runtime's shutdown) stops it at every wait it
// makes before its tool: the wait ends, the call is refused with the reason, its tool never runs, the
// person is never asked for it and no grant outlives the authorization it was given to.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <vector>

#include "call_wait_doubles.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/call_recording_adapters.hpp"
#include "ovro_driver_core/runtime_shutdown.hpp"
#include "pipeline_doubles.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;
using namespace std::chrono_literals;
using velkor_test::eventually;

constexpr auto kDeadline = 30s;

enum class Wait {
  arrival,
  exemption_question,
  confirmation_turn,
  consent_answer,
  launch_snapshot,
  turn_opening,
  input_permit,
};
enum class Stop { caller, revocation, revoke_all, session_end, runtime_shutdown };

struct StopCase {
  std::string label;
  Wait wait;
  Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.label;
}

// A target-window resolver that holds the turn's opening until the test lets it go; like any host
// hook it has no stop to hear.
struct HeldResolver final : core::TargetWindowResolver {
  Gate* gate = nullptr;
  std::optional<core::ResolvedTarget> resolve(std::int64_t, const Json&, bool) override {
    gate->wait({});
    return std::nullopt;
  }
};

struct NoWindow final : core::WindowCaptureHook {
  core::WindowCapture capture(std::optional<std::uint64_t>, std::optional<std::int64_t>) override {
    return {std::nullopt, "no_window"};
  }
};

// The session under test ("host") and a second one ("other") of the same runtime over one driver; the
// host's calls carry a stop of their own.
struct StoppableSessions {
  StoppableSessions() {
    fixture.driver.consent = std::make_shared<core::ConsentRegistry>("daemon-test", provider);
    other = bind_context(fixture.authorizations, "other");
  }

  std::future<ToolCallOutcome> call(const std::string& tool, const std::string& label, Json arguments = {}) {
    if (arguments.is_null()) {
      arguments = Json::object();
    }
    arguments["session"] = label;
    auto context = label == "other" ? other->context : fixture.bound->context;
    std::stop_token stop = label == "other" ? std::stop_token() : caller.get_token();
    return std::async(std::launch::async, [this, tool, arguments, context, stop] {
      return core::call_tool(fixture.driver, tool, arguments, context, {}, stop);
    });
  }

  std::shared_ptr<NotingTool> add(const std::string& name) {
    auto tool = std::make_shared<NotingTool>();
    fixture.driver.tools.insert(name, tool);
    return tool;
  }

  void record_turns(Gate& gate) {
    auto resolver = std::make_shared<HeldResolver>();
    resolver->gate = &gate;
    auto recorder = std::make_shared<core::TrajectoryRecorder>(
        core::RecordingHooks{std::make_shared<NoWindow>(), nullptr, resolver, nullptr});
    core::RecordingStart start;
    start.output_dir = folder.path() / "recording";
    ASSERT_TRUE(recorder->start(std::move(start)));
    fixture.driver.recorder = std::make_shared<core::TrajectoryTurnAdapter>(recorder);
  }

  void apply(Stop stop) {
    switch (stop) {
      case Stop::caller:
        caller.request_stop();
        break;
      case Stop::revocation:
        ASSERT_TRUE(fixture.authorizations.revoke_connection(fixture.bound->connection));
        break;
      case Stop::revoke_all:
        ASSERT_GE(fixture.authorizations.revoke_all(), 2U);
        break;
      case Stop::session_end:
        fixture.sessions.end_driver_session(fixture.prefix() + "host",
                                            core::SessionEndReason::transport_closed);
        break;
      case Stop::runtime_shutdown: {
        // The runtime's shutdown as the kit runs it, over this runtime's registries.
        auto shutdown = std::make_shared<core::DriverRuntimeShutdown>();
        shutdown->registry = std::shared_ptr<core::SessionAuthorizationRegistry>(std::shared_ptr<void>(),
                                                                                 &fixture.authorizations);
        core::AuthorizationContext::Fields fields;
        fields.runtime_generation = fixture.bound->context->fields().runtime_generation;
        shutdown->own_context = std::make_shared<const core::AuthorizationContext>(
            fields, support::runtime::SystemClock::instance());
        shutdown->sessions = &fixture.sessions;
        ASSERT_EQ(core::shutdown_driver_runtime(shutdown).wait_for(kDeadline), std::future_status::ready);
        break;
      }
    }
  }

  std::shared_ptr<HeldProvider> provider = std::make_shared<HeldProvider>();
  PipelineFixture fixture;
  std::optional<BoundContext> other;
  std::stop_source caller;
  velkor_test::TempDir folder{"call-stop"};
};

std::string expected_code(Stop stop) {
  switch (stop) {
    case Stop::caller:
      return "call_canceled";
    case Stop::session_end:
      return "session_ended";
    case Stop::revocation:
    case Stop::revoke_all:
    case Stop::runtime_shutdown:
      break;
  }
  return "authorization_revoked";
}

bool revokes(Stop stop) {
  return stop == Stop::revocation || stop == Stop::revoke_all || stop == Stop::runtime_shutdown;
}

class StoppedWhileWaiting : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedWhileWaiting, TheWaitEndsTheCallIsRefusedAndItsToolNeverRuns) {
  const StopCase& c = GetParam();
  StoppableSessions sessions;
  ASSERT_TRUE(sessions.other);
  Gate gate;
  std::shared_ptr<NotingTool> tool;
  std::future<ToolCallOutcome> held;  // the other session's call, when the wait is behind it
  std::future<ToolCallOutcome> waiting;
  const OnExit let_go([&] {
    gate.release();
    sessions.provider->approve_held();
  });
  const Json foreground{{"x", 1}, {"y", 1}, {"delivery_mode", "foreground"}};
  switch (c.wait) {
    case Wait::arrival:
      tool = sessions.add("history_query");
      sessions.apply(c.stop);
      waiting = sessions.call("history_query", "host");
      break;
    case Wait::exemption_question:
      tool = sessions.add("get_window_state");
      tool->on_exempt = [&gate](std::stop_token stop) {
        gate.wait(stop);
        return true;
      };
      waiting = sessions.call("get_window_state", "host", Json{{"window_id", 7}});
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      break;
    case Wait::confirmation_turn:
      tool = sessions.add("history_query");
      held = sessions.call("history_query", "other");
      ASSERT_TRUE(eventually([&] { return sessions.provider->asked().size() == 1; }));
      waiting = sessions.call("history_query", "host");
      ASSERT_TRUE(eventually([&] { return sessions.fixture.driver.consent->confirmations_waiting() == 1; }));
      break;
    case Wait::consent_answer:
      tool = sessions.add("history_query");
      waiting = sessions.call("history_query", "host");
      ASSERT_TRUE(eventually([&] { return sessions.provider->asked().size() == 1; }));
      break;
    case Wait::launch_snapshot: {
      tool = sessions.add("launch_app");
      auto list = sessions.fixture.add("list_apps");
      list->on_call = [&gate](const Json&, std::stop_token stop) {
        gate.wait(stop);
        ToolCallOutcome outcome;
        outcome.structured_content = Json{{"apps", Json::array()}};
        return outcome;
      };
      waiting = sessions.call("launch_app", "host", Json{{"name", "Notes"}});
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      break;
    }
    case Wait::turn_opening: {
      tool = sessions.add("click");
      sessions.record_turns(gate);
      Json arguments = foreground;
      arguments["pid"] = 4100;
      waiting = sessions.call("click", "host", arguments);
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      break;
    }
    case Wait::input_permit:
      tool = sessions.add("click");
      tool->on_call = [&gate](const Json& arguments, std::stop_token) {
        if (arguments.value("_public_session_label", "") == "other") {
          gate.wait({});  // holds the permit until the test lets it go
        }
        return ToolCallOutcome{};
      };
      held = sessions.call("click", "other", foreground);
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      waiting = sessions.call("click", "host", foreground);
      ASSERT_TRUE(eventually([&] { return tool->asked_for("host"); }));
      break;
  }
  if (c.wait != Wait::arrival) {
    sessions.apply(c.stop);
  }
  // A wait that can hear a stop ends on it, with nothing let go; a host hook that cannot (the turn's
  // opening) is let go, and the call is refused all the same.
  if (c.wait != Wait::turn_opening) {
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
  }
  gate.release();
  sessions.provider->approve_held();
  ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
  const ToolCallOutcome outcome = waiting.get();
  if (held.valid()) {
    ASSERT_EQ(held.wait_for(kDeadline), std::future_status::ready);
  }
  EXPECT_TRUE(outcome.is_error);
  EXPECT_EQ(refusal_code(outcome), expected_code(c.stop)) << first_text(outcome);
  if (revokes(c.stop)) {
    EXPECT_EQ(first_text(outcome), "this session authorization context has been revoked");
  }
  EXPECT_EQ(tool->runs_for("host"), 0);
  // The person is asked for the call only in the row where the question was already open.
  const auto asked = sessions.provider->asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "host"), c.wait == Wait::consent_answer ? 1 : 0);
  // Nothing stays granted to an authorization that is gone.
  if (c.stop == Stop::revoke_all || c.stop == Stop::runtime_shutdown ||
      (revokes(c.stop) && c.wait == Wait::consent_answer)) {
    EXPECT_EQ(sessions.fixture.driver.consent->stored_grants(), 0U);
  }
}

std::vector<StopCase> stop_cases() {
  const std::pair<const char*, Wait> waits[] = {
      {"on arrival", Wait::arrival},
      {"exemption question", Wait::exemption_question},
      {"turn to ask", Wait::confirmation_turn},
      {"consent answer", Wait::consent_answer},
      {"launch snapshot", Wait::launch_snapshot},
      {"turn opening", Wait::turn_opening},
      {"input permit", Wait::input_permit},
  };
  const std::pair<const char*, Stop> stops[] = {
      {"caller stops", Stop::caller},
      {"connection revoked", Stop::revocation},
      {"every authorization revoked", Stop::revoke_all},
      {"session ends", Stop::session_end},
      {"runtime shuts down", Stop::runtime_shutdown},
  };
  std::vector<StopCase> cases;
  for (const auto& [wait_name, wait] : waits) {
    for (const auto& [stop_name, stop] : stops) {
      cases.push_back({std::string(wait_name) + " " + stop_name, wait, stop});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedWhileWaiting, ::testing::ValuesIn(stop_cases()),
                         velkor_test::case_name(&StopCase::label));

TEST(ConsentAndRevocation, OnlyTheLiveSessionIsAskedAndItsGrantGoesWithItsAuthorization) {
  StoppableSessions sessions;
  ASSERT_TRUE(sessions.other);
  auto tool = sessions.add("history_query");
  // The other session's prompt is open; this one waits its turn and is revoked meanwhile.
  auto first = sessions.call("history_query", "other");
  ASSERT_TRUE(eventually([&] { return sessions.provider->asked().size() == 1; }));
  auto second = sessions.call("history_query", "host");
  ASSERT_TRUE(eventually([&] { return sessions.fixture.driver.consent->confirmations_waiting() == 1; }));
  sessions.apply(Stop::revocation);
  sessions.provider->approve_held();
  const ToolCallOutcome answered = first.get();
  const ToolCallOutcome revoked = second.get();
  EXPECT_FALSE(answered.is_error) << first_text(answered);
  EXPECT_EQ(refusal_code(revoked), "authorization_revoked");
  EXPECT_EQ(sessions.provider->asked(), std::vector<std::string>{"other"});
  EXPECT_EQ(tool->runs_for("other"), 1);
  EXPECT_EQ(tool->runs_for("host"), 0);
  EXPECT_EQ(sessions.fixture.driver.consent->stored_grants(), 1U);

  // The grant reaches the next call of the same authorization without asking again...
  EXPECT_FALSE(sessions.call("history_query", "other").get().is_error);
  EXPECT_EQ(sessions.provider->asked().size(), 1U);
  // ...and goes when that authorization does: the same session bound anew is asked again.
  ASSERT_TRUE(sessions.fixture.authorizations.revoke_connection(sessions.other->connection));
  EXPECT_EQ(sessions.fixture.driver.consent->stored_grants(), 0U);
  sessions.other = bind_context(sessions.fixture.authorizations, "other");
  ASSERT_TRUE(sessions.other);
  EXPECT_FALSE(sessions.call("history_query", "other").get().is_error);
  EXPECT_EQ(sessions.provider->asked(), (std::vector<std::string>{"other", "other"}));
  EXPECT_EQ(tool->runs_for("other"), 3);
}

}  // namespace
