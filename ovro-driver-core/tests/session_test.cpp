#include "ovro_driver_core/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/capture_scope.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;
using ovro_driver_contract::inputs::CaptureScope;
using ovro_driver_contract::inputs::EscalationReason;

SessionAdmissionRequest call(std::string key, std::string transport, bool implicit = false,
                             std::optional<std::chrono::nanoseconds> idle = std::nullopt) {
  SessionAdmissionRequest request;
  request.key = std::move(key);
  request.transport_session_id = std::move(transport);
  request.implicit = implicit;
  request.public_label = implicit ? std::nullopt : std::optional<std::string>("label");
  request.kinds = session_transport_kind(request.transport_session_id);
  request.idle_timeout = idle;
  return request;
}

class CountingCleanup final : public SessionCleanupHook {
 public:
  std::atomic<int> calls{0};
  std::atomic<int> failures_left{0};
  bool throws = false;
  std::expected<void, std::string> cleanup(std::string_view) override {
    ++calls;
    if (throws) {
      throw std::runtime_error("boom");
    }
    if (failures_left > 0) {
      --failures_left;
      return std::unexpected(std::string("not yet"));
    }
    return {};
  }
};

class RecordingObserver final : public SessionEndObserver {
 public:
  std::vector<std::pair<std::string, SessionEndReason>> ends;
  void on_session_ended(std::string_view label, SessionEndReason reason,
                        const std::optional<SessionEndSummary>&) override {
    ends.emplace_back(std::string(label), reason);
  }
};

class Sessions : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock;
  SessionRegistry sessions{clock};
};

TEST_F(Sessions, EndingWithTwoCallsInFlightFinishesOnTheSecondRelease) {
  capture_scope_table().set("s", {.capture_scope = CaptureScope::desktop});
  auto first = sessions.admit_session_call(call("s", "direct-a"));
  auto second = sessions.admit_session_call(call("s", "direct-a"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sessions.session_record("s")->in_flight_calls, 2u);

  sessions.end_driver_session("s", SessionEndReason::runtime_shutdown);
  auto third = sessions.admit_session_call(call("s", "direct-a"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "session is ending");

  first->release();
  EXPECT_FALSE(sessions.is_session_ended("s"));
  EXPECT_TRUE(sessions.session_record("s")->lifecycle.ending);
  second->release();
  EXPECT_TRUE(sessions.is_session_ended("s"));
  EXPECT_FALSE(sessions.session_record("s"));
  EXPECT_EQ(sessions.admit_session_call(call("s", "direct-a")).error(), "session has ended");
  EXPECT_FALSE(capture_scope_for_session("s"));
}

TEST_F(Sessions, AnotherTransportIsRefusedAndTheRecordKeepsItsOwner) {
  auto lease = sessions.admit_session_call(call("s", "direct-a"));
  ASSERT_TRUE(lease);
  auto other = sessions.admit_session_call(call("s", "direct-b"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "session is not available to this transport");
  EXPECT_EQ(sessions.session_record("s")->transport_session_id, "direct-a");
  EXPECT_EQ(sessions.session_record("s")->in_flight_calls, 1u);
}

// A session let go of with a call still running ends when that call is released; its name then serves
// the next session, of another transport. Only the transport that holds the name can let it go.
TEST_F(Sessions, ARetiredSessionsNameServesTheNextTransportOnceItsLastCallIsReleased) {
  capture_scope_table().set("ns:desk", {.capture_scope = CaptureScope::window});
  auto running = sessions.admit_session_call(call("ns:desk", "ns:direct-1"));
  ASSERT_TRUE(running);
  sessions.retire_session({"ns:desk", "ns:direct-2"});
  EXPECT_TRUE(sessions.admit_session_call(call("ns:desk", "ns:direct-1")));
  sessions.retire_session({"ns:desk", "ns:direct-1"});
  EXPECT_EQ(sessions.admit_session_call(call("ns:desk", "ns:direct-1")).error(), kSessionIsEnding);
  EXPECT_EQ(sessions.admit_session_call(call("ns:desk", "ns:direct-2")).error(), kSessionNotAvailable);
  EXPECT_TRUE(capture_scope_for_session("ns:desk"));
  running->release();
  EXPECT_FALSE(sessions.session_record("ns:desk"));
  EXPECT_FALSE(sessions.is_session_ended("ns:desk"));
  EXPECT_FALSE(capture_scope_for_session("ns:desk"));
  auto next = sessions.admit_session_call(call("ns:desk", "ns:direct-2"));
  ASSERT_TRUE(next);
  // The first transport letting go once more leaves the new owner's session alone.
  sessions.retire_session({"ns:desk", "ns:direct-1"});
  ASSERT_TRUE(sessions.session_record("ns:desk"));
  EXPECT_EQ(sessions.session_record("ns:desk")->in_flight_calls, 1U);
  next->release();
  sessions.retire_session({"ns:desk", "ns:direct-2"});
  EXPECT_FALSE(sessions.is_session_ended("ns:desk"));
  EXPECT_TRUE(sessions.admit_session_call(call("ns:desk", "ns:direct-3")));
}

TEST_F(Sessions, ReservedAndEmptyKeysAreNeverAdmittedNorEnded) {
  EXPECT_EQ(sessions.admit_session_call(call("default", "t")).error(), "session has ended");
  EXPECT_EQ(sessions.admit_session_call(call("", "t")).error(), "session has ended");
  sessions.end_driver_session("default", SessionEndReason::runtime_shutdown);
  EXPECT_FALSE(sessions.is_session_ended("default"));
}

TEST_F(Sessions, EndingAnUnknownKeyRecordsItWithoutTransportAndOnlyOnce) {
  auto observer = std::make_shared<RecordingObserver>();
  ASSERT_TRUE(sessions.set_end_observer(observer));
  EXPECT_FALSE(sessions.set_end_observer(std::make_shared<RecordingObserver>()));
  auto hook = std::make_shared<CountingCleanup>();
  sessions.register_cleanup_hook("count", hook);

  sessions.end_driver_session("never", SessionEndReason::reason_2);
  ASSERT_TRUE(sessions.ended_entry("never"));
  EXPECT_FALSE(sessions.ended_entry("never")->has_value());
  EXPECT_EQ(sessions.admit_session_call(call("never", "t")).error(), "session has ended");

  sessions.end_driver_session("never", SessionEndReason::reason_3);
  EXPECT_EQ(hook->calls, 1);
  ASSERT_EQ(observer->ends.size(), 1u);
  EXPECT_EQ(observer->ends[0].second, SessionEndReason::reason_2);
}

class SummaryHook final : public SessionEndHook {
 public:
  explicit SummaryHook(std::optional<SessionEndSummary> s) : summary(std::move(s)) {}
  std::optional<SessionEndSummary> summary;
  int calls = 0;
  std::optional<SessionEndSummary> ended(std::string_view) override {
    ++calls;
    return summary;
  }
};

class SummaryObserver final : public SessionEndObserver {
 public:
  std::optional<SessionEndSummary> heard;
  void on_session_ended(std::string_view, SessionEndReason,
                        const std::optional<SessionEndSummary>& summary) override {
    heard = summary;
  }
};

TEST_F(Sessions, TheFirstFinalEndSummaryWinsElseTheFirstOne) {
  auto observer = std::make_shared<SummaryObserver>();
  sessions.set_end_observer(observer);
  auto none = std::make_shared<SummaryHook>(std::nullopt);
  auto plain = std::make_shared<SummaryHook>(SessionEndSummary{false, "plain"});
  auto final_one = std::make_shared<SummaryHook>(SessionEndSummary{true, "final"});
  auto after = std::make_shared<SummaryHook>(SessionEndSummary{true, "after"});
  sessions.register_end_hook(none);
  sessions.register_end_hook(plain);
  const auto final_id = sessions.register_end_hook(final_one);
  const auto after_id = sessions.register_end_hook(after);
  sessions.end_driver_session("a", SessionEndReason::runtime_shutdown);
  ASSERT_TRUE(observer->heard);
  EXPECT_EQ(observer->heard->details, "final");
  EXPECT_EQ(after->calls, 0);

  sessions.unregister_end_hook(final_id);
  sessions.unregister_end_hook(final_id);
  sessions.end_driver_session("b", SessionEndReason::runtime_shutdown);
  EXPECT_EQ(observer->heard->details, "after");
  sessions.unregister_end_hook(after_id);
  sessions.end_driver_session("c", SessionEndReason::runtime_shutdown);
  EXPECT_EQ(observer->heard->details, "plain");
  EXPECT_EQ(plain->calls, 3);
}

TEST_F(Sessions, IdleTimeoutIsKeptByCallsThatBringNone) {
  auto a = sessions.admit_session_call(call("s", "t", false, 5min));
  auto b = sessions.admit_session_call(call("s", "t"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sessions.session_record("s")->idle_timeout, std::chrono::nanoseconds(5min));
}

TEST_F(Sessions, ReleaseMovesTheLastActivityOn) {
  auto lease = sessions.admit_session_call(call("s", "t"));
  const auto admitted = *sessions.last_activity("s");
  clock.advance(3s);
  lease->release();
  EXPECT_EQ(*sessions.last_activity("s") - admitted, 3s);
  lease->release();  // a second release of one lease does nothing
  EXPECT_EQ(sessions.session_record("s")->in_flight_calls, 0u);
}

TEST_F(Sessions, ImplicitTransportSessionRevivesOnlyForItsTransportOnceCleanedUp) {
  auto hook = std::make_shared<CountingCleanup>();
  hook->failures_left = 1;
  sessions.register_cleanup_hook("flaky", hook);
  const std::string key = "pid-7:cli-1";
  {
    auto lease = sessions.admit_session_call(call(key, key, true));
    ASSERT_TRUE(lease);
  }
  sessions.end_driver_session(key, SessionEndReason::transport_closed);
  EXPECT_TRUE(sessions.is_revivable_implicit_session(key, key));
  EXPECT_FALSE(sessions.is_revivable_implicit_session(key, "other"));
  EXPECT_EQ(sessions.admit_session_call(call(key, "other", true)).error(), "session has ended");

  // The end ran the hook once and it failed; the revival runs it again and it passes.
  auto revived = sessions.admit_session_call(call(key, key, true));
  ASSERT_TRUE(revived) << revived.error();
  EXPECT_EQ(hook->calls, 2);
  EXPECT_FALSE(sessions.is_session_ended(key));
  EXPECT_FALSE(sessions.is_revivable_implicit_session(key, key));
}

TEST_F(Sessions, FailingAndThrowingCleanupHooksBlockRevivalAndAreRetried) {
  auto throwing = std::make_shared<CountingCleanup>();
  throwing->throws = true;
  sessions.register_cleanup_hook("thrower", throwing);
  const std::string key = "transport-x";
  { auto lease = sessions.admit_session_call(call(key, key, true)); }
  sessions.end_driver_session(key, SessionEndReason::transport_closed);
  auto report = sessions.run_session_cleanup(key);
  EXPECT_FALSE(report.complete);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0], (SessionCleanupFailure{"thrower", "cleanup hook panicked"}));
  EXPECT_EQ(sessions.admit_session_call(call(key, key, true)).error(),
            "session cleanup is incomplete; retry the call");
  EXPECT_TRUE(sessions.is_session_ended(key));
}

TEST_F(Sessions, ReasonOtherThanOneIsNotRevivable) {
  const std::string key = "transport-y";
  { auto lease = sessions.admit_session_call(call(key, key, true)); }
  sessions.end_driver_session(key, SessionEndReason::runtime_shutdown);
  EXPECT_FALSE(sessions.is_revivable_implicit_session(key, key));
  EXPECT_EQ(sessions.admit_session_call(call(key, key, true)).error(), "session has ended");
}

TEST_F(Sessions, ForgettingAPrefixLetsItsKeysStartAgain) {
  for (const char* key : {"ns:a", "ns:b", "other:c"}) {
    { auto lease = sessions.admit_session_call(call(key, "t")); }
    capture_scope_table().set(key, {.capture_scope = CaptureScope::window});
  }
  sessions.end_sessions_with_prefix("ns:");
  EXPECT_TRUE(sessions.is_session_ended("ns:a"));
  EXPECT_TRUE(sessions.is_session_ended("ns:b"));
  EXPECT_FALSE(sessions.is_session_ended("other:c"));
  EXPECT_EQ(sessions.forget_sessions_with_prefix("ns:"), 2u);
  EXPECT_FALSE(capture_scope_for_session("ns:a"));
  EXPECT_TRUE(capture_scope_for_session("other:c"));
  forget_session_capture_scope("other:c");
  EXPECT_TRUE(sessions.admit_session_call(call("ns:a", "t")));
}

TEST(SessionLabels, ObserverLabelDropsOnlyAWellFormedRuntimeNamespace) {
  const std::string digits(32, 'a');
  EXPECT_EQ(session_label_for_observer("__ovro_runtime_" + digits + ":alpha"), "alpha");
  EXPECT_EQ(session_label_for_observer("__ovro_runtime_" + std::string(32, 'F') + ":alpha"), "alpha");
  const std::string short_key = "__ovro_runtime_" + std::string(31, 'a') + ":alpha";
  EXPECT_EQ(session_label_for_observer(short_key), short_key);
  const std::string not_hex = "__ovro_runtime_" + std::string(31, 'a') + "g:alpha";
  EXPECT_EQ(session_label_for_observer(not_hex), not_hex);
}

TEST(SessionKindsTable, SubstringsDecideInOrder) {
  using T = SessionTransportKind;
  using C = SessionClientKind;
  const struct {
    const char* id;
    SessionKinds kinds;
  } rows[] = {
      {"x:http-1", {T::mcp_http, C::mcp}},
      {"x:mcp-1", {T::mcp_stdio, C::mcp}},
      {"x:cli-1", {T::cli, C::cli}},
      {"direct-1", {T::daemon, C::direct}},
      {"a:mcp-b:http-c", {T::mcp_http, C::mcp}},
      {"http-1", {T::daemon, C::direct}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(session_transport_kind(row.id), row.kinds) << row.id;
  }
}

TEST(SessionValues, EnumerationsWriteTheirStrings) {
  EXPECT_EQ(window_target_failure_to_value(EscalationReason::ax_tree_pixel_mismatch),
            "ax_tree_pixel_mismatch");
  EXPECT_EQ(window_target_failure_to_value(EscalationReason::background_delivery_failed),
            "background_delivery_failed");
  EXPECT_EQ(window_target_failure_to_value(EscalationReason::foreground_ineffective),
            "foreground_ineffective");
  EXPECT_EQ(window_target_failure_to_value(EscalationReason::no_window_target), "no_window_target");
  EXPECT_EQ(window_target_failure_to_value(EscalationReason::other), "other");
  EXPECT_EQ(capture_scope_mode_to_value(CaptureScope::auto_), "auto");
  EXPECT_EQ(capture_scope_mode_to_value(CaptureScope::window), "window");
  EXPECT_EQ(capture_scope_mode_to_value(CaptureScope::desktop), "desktop");
}

TEST_F(Sessions, NoAdmissionSlipsInWhileTheLastReleaseFinishesTheEnd) {
  for (int round = 0; round < 300; ++round) {
    const std::string key = "race-" + std::to_string(round);
    auto lease = sessions.admit_session_call(call(key, "t"));
    ASSERT_TRUE(lease);
    sessions.end_driver_session(key, SessionEndReason::runtime_shutdown);
    std::atomic<bool> go{false};
    std::expected<SessionLease, std::string> late = std::unexpected(std::string());
    std::thread admitter([&] {
      while (!go) {
      }
      late = sessions.admit_session_call(call(key, "t"));
    });
    go = true;
    lease->release();
    admitter.join();
    EXPECT_FALSE(late) << "an admission slipped in between the release and the end";
    EXPECT_TRUE(sessions.is_session_ended(key));
  }
}

TEST_F(Sessions, AnAdmissionRacingTheEndOfAnUnknownKeyIsNeverLeftRunningInAnEndedSession) {
  for (int round = 0; round < 300; ++round) {
    const std::string key = "fresh-" + std::to_string(round);
    std::atomic<bool> go{false};
    std::expected<SessionLease, std::string> admitted = std::unexpected(std::string());
    std::thread admitter([&] {
      while (!go) {
      }
      admitted = sessions.admit_session_call(call(key, "t"));
    });
    go = true;
    sessions.end_driver_session(key, SessionEndReason::runtime_shutdown);
    admitter.join();
    if (admitted) {
      // The end found the call in flight and waits for it.
      EXPECT_FALSE(sessions.is_session_ended(key));
      admitted->release();
    }
    EXPECT_TRUE(sessions.is_session_ended(key));
    EXPECT_FALSE(sessions.session_record(key));
  }
}

// A sequential copy of the rules, checked against the registry while other threads use it too.
class SessionModel {
 public:
  struct Record {
    std::string transport;
    std::uint64_t in_flight = 0;
    bool implicit = false;
    bool ending = false;
    SessionEndReason reason{};
  };

  std::expected<void, std::string> admit(const std::string& key, const std::string& transport,
                                         bool implicit) {
    auto ended = ended_.find(key);
    const bool revivable =
        key == transport && ended != ended_.end() && ended->second == transport && revivable_.contains(key);
    if (ended != ended_.end() && !revivable) {
      return std::unexpected(std::string("session has ended"));
    }
    auto [it, inserted] = records_.try_emplace(key, Record{transport, 0, implicit, false, {}});
    if (it->second.transport != transport) {
      return std::unexpected(std::string("session is not available to this transport"));
    }
    if (it->second.ending) {
      return std::unexpected(std::string("session is ending"));
    }
    ++it->second.in_flight;
    if (revivable) {
      ended_.erase(key);
      revivable_.erase(key);
    }
    return {};
  }

  void release(const std::string& key) {
    auto it = records_.find(key);
    if (it == records_.end()) {
      return;
    }
    if (it->second.in_flight > 0) {
      --it->second.in_flight;
    }
    if (it->second.in_flight == 0 && it->second.ending) {
      finish(key, it->second.reason);
    }
  }

  void end(const std::string& key, SessionEndReason reason) {
    auto it = records_.find(key);
    if (it != records_.end()) {
      if (!it->second.ending) {
        it->second.ending = true;
        it->second.reason = reason;
      }
      if (it->second.in_flight > 0) {
        return;
      }
      reason = it->second.reason;
    }
    finish(key, reason);
  }

  std::size_t forget(const std::string& prefix) {
    std::size_t count =
        std::erase_if(ended_, [&](const auto& item) { return item.first.starts_with(prefix); });
    std::erase_if(revivable_, [&](const std::string& key) { return key.starts_with(prefix); });
    return count;
  }

  bool ended(const std::string& key) const { return ended_.contains(key); }
  std::optional<Record> record(const std::string& key) const {
    auto it = records_.find(key);
    return it == records_.end() ? std::nullopt : std::optional<Record>(it->second);
  }

 private:
  void finish(const std::string& key, SessionEndReason reason) {
    std::optional<Record> removed;
    if (auto it = records_.find(key); it != records_.end()) {
      removed = it->second;
      records_.erase(it);
    }
    const bool revivable = reason == SessionEndReason::transport_closed && removed && removed->implicit &&
                           removed->transport == key;
    if (ended_.contains(key)) {
      if (reason != SessionEndReason::transport_closed) {
        revivable_.erase(key);
      }
      return;
    }
    ended_[key] = removed ? std::optional<std::string>(removed->transport) : std::nullopt;
    if (revivable) {
      revivable_.insert(key);
    } else {
      revivable_.erase(key);
    }
  }

  std::map<std::string, Record> records_;
  std::map<std::string, std::optional<std::string>> ended_;
  std::set<std::string> revivable_;
};

TEST_F(Sessions, EightThreadsOfRandomOperationsAgreeWithTheModel) {
  constexpr int kThreads = 8;
  constexpr int kOperations = 10'000;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      const std::string prefix = "t" + std::to_string(t) + ":";
      const std::vector<std::string> keys{prefix + "a", prefix + "b", prefix + "c"};
      // The implicit key doubles as its own transport, so it can be revived.
      const std::vector<std::string> transports{"direct-1", "direct-2", keys[2]};
      SessionModel model;
      std::vector<SessionLease> held;
      auto fail = [&](const std::string& what, int op) {
        if (failures[t].empty()) {
          failures[t] = "operation " + std::to_string(op) + ": " + what;
        }
      };
      for (int op = 0; op < kOperations && failures[t].empty(); ++op) {
        const std::string& key = keys[random() % keys.size()];
        switch (random() % 8) {
          case 0:
          case 1:
          case 2: {
            const std::string& transport = transports[random() % transports.size()];
            const bool implicit = random() % 2 == 0;
            auto real = sessions.admit_session_call(call(key, transport, implicit));
            auto expected = model.admit(key, transport, implicit);
            if (real.has_value() != expected.has_value() || (!real && real.error() != expected.error())) {
              fail("admit " + key + " via " + transport + ": got " + (real ? "lease" : real.error()) +
                       ", model " + (expected ? "lease" : expected.error()),
                   op);
            }
            if (real) {
              held.push_back(std::move(*real));
            }
            break;
          }
          case 3:
          case 4:
            if (!held.empty()) {
              const std::size_t index = random() % held.size();
              const std::string released = held[index].key();
              held[index].release();
              held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
              model.release(released);
            }
            break;
          case 5: {
            const auto reason = static_cast<SessionEndReason>(random() % 4);
            sessions.end_driver_session(key, reason);
            model.end(key, reason);
            break;
          }
          case 6:
            if (random() % 16 == 0) {
              if (sessions.forget_sessions_with_prefix(prefix) != model.forget(prefix)) {
                fail("forget count", op);
              }
            }
            break;
          default:
            break;
        }
        for (const std::string& k : keys) {
          if (sessions.is_session_ended(k) != model.ended(k)) {
            fail("ended state of " + k, op);
          }
          auto real = sessions.session_record(k);
          auto expected = model.record(k);
          if (real.has_value() != expected.has_value() ||
              (real &&
               (real->in_flight_calls != expected->in_flight || real->lifecycle.ending != expected->ending ||
                real->transport_session_id != expected->transport))) {
            fail("record of " + k, op);
          }
        }
      }
      for (SessionLease& lease : held) {
        const std::string released = lease.key();
        lease.release();
        model.release(released);
      }
      for (const std::string& k : keys) {
        if (sessions.is_session_ended(k) != model.ended(k)) {
          fail("final ended state of " + k, kOperations);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
  }
}

// A session name's one record, as a host that creates sessions reads it: what a claim of the name
// answers while an earlier session of it lives, ends, or has ended and been forgotten.
struct NameCase {
  std::string name;
  // Brings the earlier session (of transport "t1", holding the claim `first`) to the state the row names;
  // answers what the claim of transport "t2" must answer, after `finish` has run (nothing: it must succeed).
  std::optional<SessionNameState> (*arrange)(SessionRegistry& sessions, const ClaimedSessionName& first,
                                             std::vector<SessionLease>& held);
  // Lets the earlier session finish ending, when the row keeps it from doing so by itself.
  bool release_held = false;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::string_view kNameKey = "__ovro_runtime_0123456789abcdef0123456789abcdef:desk";

std::optional<SessionNameState> live_without_a_call(SessionRegistry&, const ClaimedSessionName&,
                                                    std::vector<SessionLease>&) {
  return SessionNameState::live;
}

std::optional<SessionNameState> live_with_a_call(SessionRegistry& sessions, const ClaimedSessionName&,
                                                 std::vector<SessionLease>& held) {
  auto lease = sessions.admit_session_call(call(std::string(kNameKey), "t1"));
  EXPECT_TRUE(lease.has_value());
  if (lease) {
    held.push_back(std::move(*lease));
  }
  return SessionNameState::live;
}

std::optional<SessionNameState> let_go_of_with_no_call(SessionRegistry& sessions,
                                                       const ClaimedSessionName& first,
                                                       std::vector<SessionLease>&) {
  sessions.mark_session_name_ending(first);
  sessions.retire_session(first);
  return std::nullopt;
}

std::optional<SessionNameState> let_go_of_after_a_call(SessionRegistry& sessions,
                                                       const ClaimedSessionName& first,
                                                       std::vector<SessionLease>&) {
  auto lease = sessions.admit_session_call(call(std::string(kNameKey), "t1"));
  EXPECT_TRUE(lease.has_value());
  lease->release();
  sessions.retire_session(first);
  EXPECT_FALSE(sessions.is_session_ended(kNameKey));
  return std::nullopt;
}

std::optional<SessionNameState> let_go_of_with_a_call_in_flight(SessionRegistry& sessions,
                                                                const ClaimedSessionName& first,
                                                                std::vector<SessionLease>& held) {
  live_with_a_call(sessions, first, held);
  sessions.retire_session(first);
  return SessionNameState::ending;
}

std::optional<SessionNameState> released_by_its_host_while_its_call_runs(SessionRegistry& sessions,
                                                                         const ClaimedSessionName& first,
                                                                         std::vector<SessionLease>& held) {
  live_with_a_call(sessions, first, held);
  sessions.mark_session_name_ending(first);
  return SessionNameState::ending;
}

class SessionNameClaim : public ::testing::TestWithParam<NameCase> {};

TEST_P(SessionNameClaim, AnswersTheNamesStateAndIsFreeOnceTheEarlierSessionEnded) {
  SessionRegistry sessions;
  const auto first = sessions.claim_session_name(kNameKey, "t1", 0s);
  ASSERT_TRUE(first.has_value());
  std::vector<SessionLease> held;
  const std::optional<SessionNameState> expected = GetParam().arrange(sessions, *first, held);
  const auto claimed = sessions.claim_session_name(kNameKey, "t2", 50ms);
  if (expected) {
    ASSERT_FALSE(claimed.has_value());
    EXPECT_EQ(claimed.error(), *expected);
    // The earlier session's state is untouched by the refusal.
    if (!held.empty()) {
      EXPECT_TRUE(sessions.session_record(kNameKey).has_value());
    }
  } else {
    EXPECT_TRUE(claimed.has_value());
    EXPECT_FALSE(sessions.session_record(kNameKey).has_value());
    EXPECT_FALSE(sessions.is_session_ended(kNameKey));
  }
  if (GetParam().release_held) {
    // The host lets go (a live session ends as the kit ends one) and its last call returns: the name is
    // free for the next session, and a call of that session is admitted under it.
    sessions.retire_session(*first);
    held.clear();
    ASSERT_TRUE(sessions.claim_session_name(kNameKey, "t2", 0s).has_value());
    auto admitted = sessions.admit_session_call(call(std::string(kNameKey), "t2"));
    EXPECT_TRUE(admitted.has_value()) << admitted.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionNameClaim,
                         ::testing::Values(NameCase{"live before its first call", live_without_a_call, false},
                                           NameCase{"live with a call", live_with_a_call, true},
                                           NameCase{"let go of with no call", let_go_of_with_no_call, false},
                                           NameCase{"let go of after a call", let_go_of_after_a_call, false},
                                           NameCase{"let go of with a call in flight",
                                                    let_go_of_with_a_call_in_flight, true},
                                           NameCase{"released by its host while its call runs",
                                                    released_by_its_host_while_its_call_runs, true}),
                         velkor_test::case_name(&NameCase::name));

// An end hook held until the test lets it go.
class HeldEndHook final : public SessionEndHook {
 public:
  std::optional<SessionEndSummary> ended(std::string_view) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return std::nullopt;
  }
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// While the earlier session's end hooks run, its record has ended and its key is forgotten: its name is
// free, a claim is granted at once and the new session's call admitted, however long the hooks take.
TEST(SessionNameClaimWhileEnding, IsGrantedAtOnceWhileTheEndHooksRun) {
  SessionRegistry sessions;
  auto hook = std::make_shared<HeldEndHook>();
  sessions.register_end_hook(hook);
  const auto first = sessions.claim_session_name(kNameKey, "t1", 0s);
  ASSERT_TRUE(first.has_value());
  auto lease = sessions.admit_session_call(call(std::string(kNameKey), "t1"));
  ASSERT_TRUE(lease.has_value());
  lease->release();
  auto ending = std::async(std::launch::async, [&] { sessions.retire_session(*first); });
  ASSERT_TRUE(velkor_test::eventually([&] { return hook->entered(); }));
  const auto claimed = sessions.claim_session_name(kNameKey, "t2", 0s);
  EXPECT_FALSE(sessions.is_session_ended(kNameKey));
  auto admitted = sessions.admit_session_call(call(std::string(kNameKey), "t2"));
  hook->open();
  ending.get();
  ASSERT_TRUE(claimed.has_value());
  EXPECT_TRUE(admitted.has_value()) << admitted.error();
}

}  // namespace
}  // namespace ovro_driver_core
