// A call that waits between its admission and its effect (for the desktop input permit, for its turn
// to ask the person, for the person's answer, for the running applications before a launch, for a
// tool's answer to an exemption question) may lose its authorization meanwhile, to the revocation of
// its own connection or to revoke-all. It is then refused and its tool never runs; the person is never
// asked for a revoked session and no grant outlives the authorization it was given to.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "call_wait_doubles.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "pipeline_doubles.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;
using velkor_test::eventually;

enum class Wait { input_permit, confirmation_turn, consent_answer, launch_snapshot, exemption_question };
enum class Revocation { own_connection, revoke_all };

struct WaitCase {
  std::string label;
  Wait wait;
  Revocation revocation;
};

// The session under test ("host") and a second one ("other") of the same runtime, each with a context
// of its own, over one driver.
struct TwoSessions {
  TwoSessions() {
    fixture.driver.consent = std::make_shared<core::ConsentRegistry>("daemon-test", provider);
    other = bind_context(fixture.authorizations, "other");
  }

  std::future<ToolCallOutcome> call(const std::string& tool, const std::string& label, Json arguments = {}) {
    if (arguments.is_null()) {
      arguments = Json::object();
    }
    arguments["session"] = label;
    auto context = label == "other" ? other->context : fixture.bound->context;
    return std::async(std::launch::async, [this, tool, arguments, context] {
      return core::call_tool(fixture.driver, tool, arguments, context, {}, {});
    });
  }

  std::shared_ptr<NotingTool> add(const std::string& name) {
    auto tool = std::make_shared<NotingTool>();
    fixture.driver.tools.insert(name, tool);
    return tool;
  }

  void revoke(Revocation revocation) {
    if (revocation == Revocation::own_connection) {
      ASSERT_TRUE(fixture.authorizations.revoke_connection(fixture.bound->connection));
    } else {
      ASSERT_GE(fixture.authorizations.revoke_all(), 2U);
    }
  }

  std::shared_ptr<HeldProvider> provider = std::make_shared<HeldProvider>();
  PipelineFixture fixture;
  std::optional<BoundContext> other;
};

void PrintTo(const WaitCase& c, std::ostream* out) {
  *out << c.label;
}

class RevokedWhileWaiting : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RevokedWhileWaiting, TheCallIsRefusedAndItsToolNeverRuns) {
  const WaitCase& c = GetParam();
  TwoSessions sessions;
  ASSERT_TRUE(sessions.other);
  Gate gate;
  std::shared_ptr<NotingTool> tool;
  std::future<ToolCallOutcome> held;  // the other session's call, when the wait is behind it
  std::future<ToolCallOutcome> waiting;
  switch (c.wait) {
    case Wait::input_permit: {
      tool = sessions.add("click");
      tool->on_call = [&gate](const Json& arguments, std::stop_token) {
        if (arguments.value("_public_session_label", "") == "other") {
          gate.wait({});  // holds the permit until the test lets it go
        }
        return ToolCallOutcome{};
      };
      const Json foreground{{"x", 1}, {"y", 1}, {"delivery_mode", "foreground"}};
      held = sessions.call("click", "other", foreground);
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      waiting = sessions.call("click", "host", foreground);
      ASSERT_TRUE(eventually([&] { return tool->asked_for("host"); }));
      break;
    }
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
    case Wait::exemption_question:
      tool = sessions.add("get_window_state");
      tool->on_exempt = [&gate](std::stop_token stop) {
        gate.wait(stop);
        return true;
      };
      waiting = sessions.call("get_window_state", "host", Json{{"window_id", 7}});
      ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));
      break;
  }
  sessions.revoke(c.revocation);
  // Whatever the call waited for now comes free.
  gate.release();
  sessions.provider->approve_held();
  const ToolCallOutcome outcome = waiting.get();
  if (held.valid()) {
    held.get();
  }
  EXPECT_TRUE(outcome.is_error);
  EXPECT_EQ(refusal_code(outcome), "authorization_revoked") << first_text(outcome);
  EXPECT_EQ(first_text(outcome), "this session authorization context has been revoked");
  EXPECT_EQ(tool->runs_for("host"), 0);
  // The person was never asked for the revoked session, and nothing was granted to it.
  const auto asked = sessions.provider->asked();
  const bool asked_for_own = c.wait == Wait::consent_answer;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "host"), asked_for_own ? 1 : 0);
  if (c.revocation == Revocation::revoke_all || c.wait == Wait::consent_answer) {
    EXPECT_EQ(sessions.fixture.driver.consent->stored_grants(), 0U);
  }
}

std::vector<WaitCase> wait_cases() {
  const std::pair<const char*, Wait> waits[] = {
      {"input permit", Wait::input_permit},
      {"turn to ask", Wait::confirmation_turn},
      {"consent answer", Wait::consent_answer},
      {"launch snapshot", Wait::launch_snapshot},
      {"exemption question", Wait::exemption_question},
  };
  std::vector<WaitCase> cases;
  for (const auto& [name, wait] : waits) {
    cases.push_back({std::string(name) + " own connection revoked", wait, Revocation::own_connection});
    cases.push_back({std::string(name) + " revoke all", wait, Revocation::revoke_all});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RevokedWhileWaiting, ::testing::ValuesIn(wait_cases()),
                         velkor_test::case_name(&WaitCase::label));

TEST(ConsentAndRevocation, OnlyTheLiveSessionIsAskedAndItsGrantGoesWithItsAuthorization) {
  TwoSessions sessions;
  ASSERT_TRUE(sessions.other);
  auto tool = sessions.add("history_query");
  // The other session's prompt is open; this one waits its turn and is revoked meanwhile.
  auto first = sessions.call("history_query", "other");
  ASSERT_TRUE(eventually([&] { return sessions.provider->asked().size() == 1; }));
  auto second = sessions.call("history_query", "host");
  ASSERT_TRUE(eventually([&] { return sessions.fixture.driver.consent->confirmations_waiting() == 1; }));
  sessions.revoke(Revocation::own_connection);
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
