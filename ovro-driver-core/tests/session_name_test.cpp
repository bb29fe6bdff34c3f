// A session's name is never lost to a call that was stopped on its way in: a session ended (its
// authorization revoked and its record let go, as the kit ends one) while one of its calls stands
// between its last gate and its session admission leaves no record behind, and the next session of
// that name, on a transport of its own, is served.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "call_wait_doubles.hpp"
#include "eventually.hpp"
#include "pipeline_doubles.hpp"

namespace ovro_driver_core::testing {
namespace {

using namespace std::chrono_literals;
using velkor_test::eventually;

constexpr auto kDeadline = 30s;

TEST(SessionName, ASessionEndedBeforeItsCallIsAdmittedLeavesNoRecordThatHoldsTheName) {
  PipelineFixture fixture;
  auto tool = fixture.add("get_window_state");
  // The manifest's activity touch is the pipeline's last step before the session admission: the call
  // is held there, past every gate, while its session ends.
  Gate gate;
  std::atomic<bool> hold{true};
  auto manifest = std::make_shared<FakeManifest>();
  manifest->on_touch = [&] {
    if (hold.exchange(false)) {
      gate.wait({});
    }
  };
  auto first = bind_context_on(fixture.authorizations, "work", "direct-first",
                               SessionPermissionMode::standard, manifest);
  ASSERT_TRUE(first);
  auto held = std::async(std::launch::async, [&] {
    return call_tool(fixture.driver, "get_window_state", Json{{"session", "work"}, {"window_id", 3}},
                     first->context, {}, {});
  });
  const OnExit let_go([&] { gate.release(); });
  ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));

  // The session ends as the kit ends one: its authorization goes, then its record is let go.
  ASSERT_TRUE(fixture.authorizations.revoke_connection(first->connection));
  fixture.sessions.retire_session({fixture.prefix() + "work", fixture.prefix() + "direct-first"});
  gate.release();
  ASSERT_EQ(held.wait_for(kDeadline), std::future_status::ready);
  const ToolCallOutcome refused = held.get();
  EXPECT_EQ(refusal_code(refused), "authorization_revoked") << first_text(refused);
  EXPECT_TRUE(tool->calls.empty());
  EXPECT_FALSE(fixture.sessions.session_record(fixture.prefix() + "work"));

  // A new session of the name, on its own transport, is served.
  auto second = bind_context_on(fixture.authorizations, "work", "direct-second",
                                SessionPermissionMode::standard, std::make_shared<FakeManifest>());
  ASSERT_TRUE(second);
  const ToolCallOutcome served =
      call_tool(fixture.driver, "get_window_state", Json{{"session", "work"}, {"window_id", 3}},
                second->context, {}, {});
  EXPECT_FALSE(served.is_error) << first_text(served);
  EXPECT_EQ(tool->calls.size(), 1U);
}

}  // namespace
}  // namespace ovro_driver_core::testing
