#include "desktop/request_binding.hpp"

#include <gtest/gtest.h>

#include "relay_fixtures.hpp"

namespace velkor_tarvo::desktop {
namespace {

Authority authority_of(const Consent& consent, std::uint64_t checked, std::uint64_t window = 5'000) {
  return *admit_authority(testing::sample_authority(consent, checked, window), consent);
}

struct Fixture {
  Consent consent = testing::sample_consent(1'000, 100'000);
  Authority authority = authority_of(consent, 2'000);
  RequestBinding binding =
      *new_request_binding(authority.scope, consent.consent_id, false, consent.issued_at_ms, consent.expires_at_ms);
};

TEST(RequestBinding, MadeOnlyForWellFormedScopesAndLifetimes) {
  Fixture f;
  auto make = [&](auto change) {
    WireScope scope = f.authority.scope;
    std::string consent_id = f.consent.consent_id;
    std::uint64_t issued = 0;
    std::uint64_t expires = 1;
    change(scope, consent_id, issued, expires);
    return new_request_binding(scope, consent_id, false, issued, expires).has_value();
  };
  using S = WireScope&;
  using T = std::string&;
  using N = std::uint64_t&;
  EXPECT_TRUE(make([](S s, T, N, N) { s.company.clear(); for (int i = 0; i < 120; ++i) s.company += "é"; }));
  EXPECT_FALSE(make([](S s, T, N, N) { s.company.clear(); for (int i = 0; i < 121; ++i) s.company += "é"; }));
  EXPECT_FALSE(make([](S s, T, N, N) { s.company = "a\tb"; }));
  EXPECT_TRUE(make([](S, T id, N, N) { id = std::string(128, 'a'); }));
  EXPECT_FALSE(make([](S, T id, N, N) { id = std::string(129, 'a'); }));
  EXPECT_FALSE(make([](S, T id, N, N) { id = "-abc"; }));
  EXPECT_FALSE(make([](S, T id, N, N) { id = "a.b"; }));
  EXPECT_TRUE(make([](S, T, N i, N e) { i = 5; e = 5; }));
  EXPECT_TRUE(make([](S, T, N i, N e) { i = 0; e = 86'400'000; }));
  EXPECT_FALSE(make([](S, T, N i, N e) { i = 0; e = 86'400'001; }));
  EXPECT_FALSE(make([](S, T, N i, N e) { i = 6; e = 5; }));
  EXPECT_TRUE(make([](S s, T, N, N) { s.origin = "https://"; }));
  EXPECT_FALSE(make([](S s, T, N, N) { s.origin = "https://a b"; }));
  EXPECT_FALSE(make([](S s, T, N, N) { s.origin = "http://a"; }));
  EXPECT_FALSE(make([](S s, T, N, N) { s.task = "_x"; }));
}

TEST(RequestBinding, CurrentOnlyInsideBothWindows) {
  Fixture f;
  EXPECT_TRUE(binding_is_current(f.binding, f.authority, 2'000));
  EXPECT_TRUE(binding_is_current(f.binding, f.authority, 6'999));
  EXPECT_FALSE(binding_is_current(f.binding, f.authority, 7'000)) << "valid_until is exclusive";
  EXPECT_FALSE(binding_is_current(f.binding, f.authority, 1'999));
  auto wide = authority_of(f.consent, 2'000, 5'001);
  EXPECT_FALSE(binding_is_current(f.binding, wide, 3'000));
  auto at_issue = authority_of(f.consent, 1'000);
  EXPECT_TRUE(binding_is_current(f.binding, at_issue, 1'000));
  auto late = authority_of(f.consent, 100'999);
  EXPECT_FALSE(binding_is_current(f.binding, late, 101'000)) << "now equal to the expiry";
  auto other_runtime = f.authority;
  other_runtime.scope.runtime = "rt-" + testing::hex32('9');
  EXPECT_FALSE(binding_is_current(f.binding, other_runtime, 3'000));
  auto idle = f.authority;
  idle.task_running = false;
  EXPECT_FALSE(binding_is_current(f.binding, idle, 3'000));
}

TEST(RequestBinding, OneRequestAtATimeAndEachIdOnce) {
  Fixture f;
  auto ticket = begin_bound_request(f.binding, "dx-1", f.authority, 3'000);
  ASSERT_TRUE(ticket);
  EXPECT_FALSE(begin_bound_request(f.binding, "dx-2", f.authority, 3'000)) << "one is open";
  EXPECT_EQ(finish_bound_request(f.binding, *ticket, f.authority, 3'000), FinishOutcome::current);
  EXPECT_EQ(finish_bound_request(f.binding, *ticket, f.authority, 3'000), FinishOutcome::mismatch);
  EXPECT_FALSE(begin_bound_request(f.binding, "dx-1", f.authority, 3'000)) << "ids are never reused";

  Fixture other;
  auto foreign = begin_bound_request(other.binding, "dx-9", other.authority, 3'000);
  auto mine = begin_bound_request(f.binding, "dx-3", f.authority, 3'000);
  ASSERT_TRUE(foreign && mine);
  foreign->consent_id = "dl-other";
  EXPECT_EQ(finish_bound_request(f.binding, *foreign, f.authority, 3'000), FinishOutcome::mismatch);
  EXPECT_EQ(finish_bound_request(f.binding, *mine, f.authority, 3'000), FinishOutcome::current);
}

TEST(RequestBinding, ACloseBetweenBeginAndFinishLapsesTheRequest) {
  Fixture f;
  auto ticket = begin_bound_request(f.binding, "dx-1", f.authority, 3'000);
  ASSERT_TRUE(ticket);
  revoke_binding(f.binding);
  EXPECT_EQ(finish_bound_request(f.binding, *ticket, f.authority, 3'000), FinishOutcome::lapsed)
      << "the sequence moved on";
  EXPECT_FALSE(begin_bound_request(f.binding, "dx-2", f.authority, 3'000));
}

TEST(RequestBinding, StopsAt4096Ids) {
  Fixture f;
  f.binding.used_ids.clear();
  for (std::size_t i = 0; i < kMaxBoundRequests; ++i) {
    f.binding.used_ids.insert("id" + std::to_string(i));
  }
  EXPECT_FALSE(begin_bound_request(f.binding, "fresh", f.authority, 3'000));
  f.binding.used_ids.erase("id0");
  EXPECT_TRUE(begin_bound_request(f.binding, "fresh", f.authority, 3'000));
}

}  // namespace
}  // namespace velkor_tarvo::desktop
