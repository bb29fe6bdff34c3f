// A name's claim belongs to the session that made it: only that session's own end marks it ending or
// frees it, whichever road the end takes (its retire, its last call's release, a reserved key); the
// name is free before the end's hooks run, so a claim made from them is granted; and a session that
// lapsed holds no live name: the next claim ends it and takes the name, and its own end frees nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "case_name.hpp"
#include "ovro_driver_core/session.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKey = "__ovro_runtime_0123456789abcdef0123456789abcdef:desk";
// Long enough that a claim which waited on the end it runs beneath is seen to: it answers "ending".
constexpr auto kClaimWait = 5s;

SessionAdmissionRequest call(std::string_view key, std::string_view transport) {
  return SessionAdmissionRequest{.key = std::string(key),
                                 .public_label = "desk",
                                 .transport_session_id = std::string(transport),
                                 .implicit = false,
                                 .kinds = session_transport_kind(transport),
                                 .idle_timeout = std::nullopt};
}

// An end hook that claims the ended key again, once, on the thread running the end.
class ClaimingEndHook final : public SessionEndHook {
 public:
  ClaimingEndHook(SessionRegistry& sessions, std::string transport)
      : sessions_(sessions), transport_(std::move(transport)) {}
  std::optional<SessionEndSummary> ended(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (!told_) {
      told_ = sessions_.claim_session_name(key, transport_, kClaimWait);
    }
    return std::nullopt;
  }
  std::optional<std::expected<ClaimedSessionName, SessionNameState>> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  SessionRegistry& sessions_;
  std::string transport_;
  std::mutex mutex_;
  std::optional<std::expected<ClaimedSessionName, SessionNameState>> told_;
};

// Session 1 ended and freed its name; session 2 of the same key and transport took it. Session 1's
// handle let go of afterwards marks nothing: the name is live, and session 2's own end frees it.
void an_earlier_claim_of_the_same_transport_let_go_of_late(SessionRegistry& sessions) {
  const auto first = sessions.claim_session_name(kKey, "t1", 0s);
  ASSERT_TRUE(first.has_value());
  sessions.retire_session(*first);
  const auto second = sessions.claim_session_name(kKey, "t1", 0s);
  ASSERT_TRUE(second.has_value());
  auto lease = sessions.admit_session_call(call(kKey, "t1"));
  ASSERT_TRUE(lease.has_value()) << lease.error();
  lease->release();

  sessions.mark_session_name_ending(*first);
  sessions.retire_session(*first);
  sessions.release_session_name(*first);
  const auto third = sessions.claim_session_name(kKey, "t2", 0s);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), SessionNameState::live);
  ASSERT_TRUE(sessions.session_record(kKey).has_value());
  EXPECT_FALSE(sessions.session_record(kKey)->lifecycle.ending);

  sessions.mark_session_name_ending(*second);
  sessions.retire_session(*second);
  EXPECT_TRUE(sessions.claim_session_name(kKey, "t2", 0s).has_value());
}

// No session is admitted under a reserved key, yet a session may hold it as its name: its end frees it.
void a_reserved_key_let_go_of(SessionRegistry& sessions) {
  const auto first = sessions.claim_session_name("default", "t1", 0s);
  ASSERT_TRUE(first.has_value());
  sessions.mark_session_name_ending(*first);
  sessions.retire_session(*first);
  const auto second = sessions.claim_session_name("default", "t1", 0s);
  EXPECT_TRUE(second.has_value());
}

// The end runs on the thread that retires the session, end hooks included, once the name is free: the
// hook's claim of the name is granted, and the new session's call is admitted.
void claimed_from_an_end_hook_of_the_retire(SessionRegistry& sessions) {
  auto hook = std::make_shared<ClaimingEndHook>(sessions, "t2");
  sessions.register_end_hook(hook);
  const auto first = sessions.claim_session_name(kKey, "t1", 0s);
  ASSERT_TRUE(first.has_value());
  auto lease = sessions.admit_session_call(call(kKey, "t1"));
  ASSERT_TRUE(lease.has_value());
  lease->release();
  sessions.mark_session_name_ending(*first);
  sessions.retire_session(*first);
  ASSERT_TRUE(hook->told().has_value());
  ASSERT_TRUE(hook->told()->has_value());
  const auto third = sessions.claim_session_name(kKey, "t3", 0s);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), SessionNameState::live);
  EXPECT_TRUE(sessions.admit_session_call(call(kKey, "t2")).has_value());
}

// Retired with a call in flight, the session ends when that call is released, on the releasing
// thread: the release frees the session's own claim first, and a hook's claim there is granted.
void claimed_from_an_end_hook_of_the_last_release(SessionRegistry& sessions) {
  auto hook = std::make_shared<ClaimingEndHook>(sessions, "t2");
  sessions.register_end_hook(hook);
  const auto first = sessions.claim_session_name(kKey, "t1", 0s);
  ASSERT_TRUE(first.has_value());
  auto lease = sessions.admit_session_call(call(kKey, "t1"));
  ASSERT_TRUE(lease.has_value());
  sessions.retire_session(*first);
  EXPECT_FALSE(hook->told().has_value());
  lease->release();
  ASSERT_TRUE(hook->told().has_value());
  ASSERT_TRUE(hook->told()->has_value());
  EXPECT_FALSE(sessions.claim_session_name(kKey, "t3", 0s).has_value());
  EXPECT_TRUE(sessions.admit_session_call(call(kKey, "t2")).has_value());
}

// The first session's claim, watched for its lapse by the flag given.
std::optional<ClaimedSessionName> lapsing_claim(SessionRegistry& sessions,
                                                const std::shared_ptr<std::atomic<bool>>& lapsed) {
  auto first = sessions.claim_session_name(kKey, "t1", 0s);
  if (!first) {
    return std::nullopt;
  }
  sessions.watch_session_name_lapse(*first, [lapsed] { return lapsed->load(); });
  return *first;
}

// Lapsed with no call running: the next claim ends the session there and takes the name; the earlier
// session's end, let go of afterwards, leaves the new one live.
void a_lapsed_holder_with_no_call(SessionRegistry& sessions) {
  auto lapsed = std::make_shared<std::atomic<bool>>(false);
  const auto first = lapsing_claim(sessions, lapsed);
  ASSERT_TRUE(first.has_value());
  auto lease = sessions.admit_session_call(call(kKey, "t1"));
  ASSERT_TRUE(lease.has_value());
  lease->release();
  const auto early = sessions.claim_session_name(kKey, "t2", 0s);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), SessionNameState::live);

  *lapsed = true;
  const auto second = sessions.claim_session_name(kKey, "t2", 0s);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(sessions.session_record(kKey).has_value());
  EXPECT_FALSE(sessions.is_session_ended(kKey));
  auto admitted = sessions.admit_session_call(call(kKey, "t2"));
  ASSERT_TRUE(admitted.has_value()) << admitted.error();
  admitted->release();
  sessions.mark_session_name_ending(*first);
  sessions.retire_session(*first);
  const auto third = sessions.claim_session_name(kKey, "t3", 0s);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error(), SessionNameState::live);
  ASSERT_TRUE(sessions.session_record(kKey).has_value());
  EXPECT_FALSE(sessions.session_record(kKey)->lifecycle.ending);
}

// Lapsed with a call still running: the name is ending until that call returns, then passes to the
// claim waiting for it.
void a_lapsed_holder_with_a_call_in_flight(SessionRegistry& sessions) {
  auto lapsed = std::make_shared<std::atomic<bool>>(false);
  const auto first = lapsing_claim(sessions, lapsed);
  ASSERT_TRUE(first.has_value());
  auto lease = sessions.admit_session_call(call(kKey, "t1"));
  ASSERT_TRUE(lease.has_value());
  *lapsed = true;
  const auto early = sessions.claim_session_name(kKey, "t2", 0s);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), SessionNameState::ending);
  auto waiting = std::async(std::launch::async, [&] { return sessions.claim_session_name(kKey, "t2", 600s); });
  lease->release();
  const auto second = waiting.get();
  ASSERT_TRUE(second.has_value());
  auto admitted = sessions.admit_session_call(call(kKey, "t2"));
  EXPECT_TRUE(admitted.has_value()) << admitted.error();
  sessions.retire_session(*first);
  EXPECT_FALSE(sessions.claim_session_name(kKey, "t3", 0s).has_value());
}

struct ClaimCase {
  std::string name;
  void (*run)(SessionRegistry&);
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
  *os << c.name;
}

class ClaimedNameOwner : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimedNameOwner, OnlyTheClaimingSessionsEndMarksOrFreesItAndNoClaimWaitsOnItsHooks) {
  SessionRegistry sessions;
  GetParam().run(sessions);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClaimedNameOwner,
    ::testing::Values(ClaimCase{"an earlier claim of the same transport let go of late",
                                an_earlier_claim_of_the_same_transport_let_go_of_late},
                      ClaimCase{"a reserved key let go of", a_reserved_key_let_go_of},
                      ClaimCase{"claimed from an end hook of the retire", claimed_from_an_end_hook_of_the_retire},
                      ClaimCase{"claimed from an end hook of the last release",
                                claimed_from_an_end_hook_of_the_last_release},
                      ClaimCase{"a lapsed holder with no call", a_lapsed_holder_with_no_call},
                      ClaimCase{"a lapsed holder with a call in flight", a_lapsed_holder_with_a_call_in_flight}),
    velkor_test::case_name(&ClaimCase::name));

}  // namespace
}  // namespace ovro_driver_core
