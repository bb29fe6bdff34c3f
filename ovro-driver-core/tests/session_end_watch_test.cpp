// The session table's two services for calls stopped on their way in: a watch on a session's end,
// stopped by every way a session starts ending and never by an end that came before it; and the
// abandonment of a refused call's lease, which takes away only a record that call alone made.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_core/session.hpp"

namespace ovro_driver_core {
namespace {

SessionAdmissionRequest request_for(const std::string& key, const std::string& transport) {
  return SessionAdmissionRequest{.key = key,
                                 .public_label = "work",
                                 .transport_session_id = transport,
                                 .implicit = false,
                                 .kinds = session_transport_kind(transport),
                                 .idle_timeout = std::nullopt};
}

enum class Ending { ended_idle, ended_in_flight, retired_idle, retired_in_flight, shutdown };

struct WatchCase {
  std::string label;
  Ending ending;
};

class SessionEndWatchRows : public ::testing::TestWithParam<WatchCase> {};

TEST_P(SessionEndWatchRows, EveryEndStopsTheWatchesOfItsKeyAndNoOther) {
  const WatchCase& c = GetParam();
  SessionRegistry sessions;
  const std::string key = "__ovro_runtime_00000000000000000000000000000001:work";
  auto admitted = sessions.admit_session_call(request_for(key, "t1"));
  ASSERT_TRUE(admitted);
  const bool in_flight = c.ending == Ending::ended_in_flight || c.ending == Ending::retired_in_flight;
  if (!in_flight) {
    admitted->release();
  }
  SessionEndWatch watch = sessions.watch_session_end(key);
  SessionEndWatch other = sessions.watch_session_end(key + "-other");
  EXPECT_FALSE(watch.token().stop_requested());
  switch (c.ending) {
    case Ending::ended_idle:
    case Ending::ended_in_flight:
      sessions.end_driver_session(key, SessionEndReason::transport_closed);
      break;
    case Ending::retired_idle:
    case Ending::retired_in_flight:
      sessions.retire_session({key, "t1"});
      break;
    case Ending::shutdown:
      sessions.end_sessions_with_prefix("__ovro_runtime_00000000000000000000000000000001:");
      break;
  }
  EXPECT_TRUE(watch.token().stop_requested());
  EXPECT_FALSE(other.token().stop_requested());
  // A watch begun after the end hears nothing of it: the ended table says it instead.
  EXPECT_FALSE(sessions.watch_session_end(key).token().stop_requested());
}

INSTANTIATE_TEST_SUITE_P(Table, SessionEndWatchRows,
                         ::testing::Values(WatchCase{"ended idle", Ending::ended_idle},
                                           WatchCase{"ended with a call in flight", Ending::ended_in_flight},
                                           WatchCase{"retired idle", Ending::retired_idle},
                                           WatchCase{"retired with a call in flight",
                                                     Ending::retired_in_flight},
                                           WatchCase{"runtime shut down", Ending::shutdown}),
                         velkor_test::case_name(&WatchCase::label));

TEST(SessionLeaseAbandon, OnlyARecordTheRefusedCallAloneMadeGoesWithIt) {
  const std::string key = "work";
  {
    SessionRegistry sessions;
    auto first = sessions.admit_session_call(request_for(key, "t1"));
    ASSERT_TRUE(first);
    first->abandon();
    EXPECT_FALSE(sessions.session_record(key)) << "made by the refused call alone";
    EXPECT_TRUE(sessions.admit_session_call(request_for(key, "t2")))
        << "the name is free for another transport";
  }
  {
    SessionRegistry sessions;
    auto first = sessions.admit_session_call(request_for(key, "t1"));
    auto second = sessions.admit_session_call(request_for(key, "t1"));
    ASSERT_TRUE(first && second);
    second->release();
    first->abandon();
    EXPECT_TRUE(sessions.session_record(key)) << "another call was admitted into it";
  }
  {
    SessionRegistry sessions;
    auto served = sessions.admit_session_call(request_for(key, "t1"));
    ASSERT_TRUE(served);
    served->release();
    auto later = sessions.admit_session_call(request_for(key, "t1"));
    ASSERT_TRUE(later);
    later->abandon();
    EXPECT_TRUE(sessions.session_record(key)) << "made by an earlier call";
  }
  {
    SessionRegistry sessions;
    auto first = sessions.admit_session_call(request_for(key, "t1"));
    ASSERT_TRUE(first);
    sessions.end_driver_session(key, SessionEndReason::transport_closed);
    first->abandon();
    EXPECT_FALSE(sessions.session_record(key));
    EXPECT_TRUE(sessions.is_session_ended(key)) << "the end that reached the record is carried out";
  }
}

}  // namespace
}  // namespace ovro_driver_core
