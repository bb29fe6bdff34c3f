// A revocation wakes the calls that wait on it, and so runs host tools' stop callbacks, only once the
// authorization registry has let its lock go: a callback may call back into the registry. Every way a
// context is revoked is a row.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "call_wait_doubles.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "pipeline_doubles.hpp"

namespace ovro_driver_core::testing {
namespace {

using namespace std::chrono_literals;
using velkor_test::eventually;

constexpr auto kDeadline = 30s;

enum class Revocation { own_connection, lease_removed, revoke_all, purged_by_bind, found_expired_by_attach };

struct WakeCase {
  std::string label;
  Revocation revocation;
};

void PrintTo(const WakeCase& c, std::ostream* out) {
  *out << c.label;
}

class RevocationWakes : public ::testing::TestWithParam<WakeCase> {};

TEST_P(RevocationWakes, AfterTheRegistryLetItsLockGo) {
  const WakeCase& c = GetParam();
  PipelineFixture fixture;
  // A registry on a clock of the test's own, so that a context lapses when the test says.
  support::runtime::ManualClock clock;
  SessionAuthorizationRegistry registry(open_config(), clock);
  std::optional<BoundContext> host = bind_context(registry, "waiter");
  ASSERT_TRUE(host);

  // The host tool's stop callback asks the registry how many contexts it holds. It asks from a thread
  // of its own and waits a while for the answer, so that a registry still locked by the revocation is
  // seen, not deadlocked on; the asking thread is let finish afterwards.
  std::mutex mutex;
  std::vector<std::future<std::size_t>> probes;
  std::atomic<int> callbacks{0};
  std::atomic<bool> registry_free{false};
  Gate gate;
  auto tool = std::make_shared<NotingTool>();
  tool->on_exempt = [&](std::stop_token stop) {
    std::stop_callback asks(stop, [&] {
      auto probe = std::async(std::launch::async, [&] { return registry.size(); });
      registry_free = probe.wait_for(kDeadline / 3) == std::future_status::ready;
      ++callbacks;
      std::scoped_lock lock(mutex);
      probes.push_back(std::move(probe));
    });
    gate.wait(stop);
    return true;
  };
  fixture.driver.tools.insert("get_window_state", tool);
  auto call = std::async(std::launch::async, [&] {
    return call_tool(fixture.driver, "get_window_state", Json{{"session", "waiter"}, {"window_id", 7}},
                     host->context, {}, {});
  });
  const OnExit let_go([&] { gate.release(); });
  ASSERT_TRUE(eventually([&] { return gate.entries() == 1; }));

  switch (c.revocation) {
    case Revocation::own_connection:
      ASSERT_TRUE(registry.revoke_connection(host->connection));
      break;
    case Revocation::lease_removed:
      ASSERT_EQ(registry.remove_lease(host->lease), 1U);
      break;
    case Revocation::revoke_all:
      ASSERT_GE(registry.revoke_all(), 1U);
      break;
    case Revocation::purged_by_bind:
      clock.advance(11min);  // past the idle lifetime
      ASSERT_TRUE(bind_context(registry, "newcomer"));
      break;
    case Revocation::found_expired_by_attach:
      clock.advance(11min);
      ASSERT_FALSE(registry.attach(host->connection, "waiter", "direct-waiter"));
      break;
  }
  ASSERT_EQ(call.wait_for(kDeadline), std::future_status::ready);
  const ToolCallOutcome outcome = call.get();
  EXPECT_EQ(refusal_code(outcome), "authorization_revoked") << first_text(outcome);
  EXPECT_EQ(tool->runs_for("waiter"), 0);
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_TRUE(registry_free.load()) << "the stop callback ran while the registry held its lock";
  std::scoped_lock lock(mutex);
  for (auto& probe : probes) {
    probe.get();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RevocationWakes,
    ::testing::Values(WakeCase{"own connection revoked", Revocation::own_connection},
                      WakeCase{"lease removed", Revocation::lease_removed},
                      WakeCase{"revoke all", Revocation::revoke_all},
                      WakeCase{"expired context purged by a bind", Revocation::purged_by_bind},
                      WakeCase{"expired context found by attach", Revocation::found_expired_by_attach}),
    velkor_test::case_name(&WakeCase::label));

}  // namespace
}  // namespace ovro_driver_core::testing
