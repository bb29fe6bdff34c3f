#include "desktop/relay_records.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.hpp"
#include "relay_fixtures.hpp"

namespace velkor_tarvo::desktop {
namespace {

using support::json::Value;
using testing::to_json;

Value json(std::string_view text) {
  return support::json::parse(text, {.duplicates = support::json::DuplicateKeys::last_wins}).value();
}

struct PollCase {
  const char* text;
  bool readable;
  bool stopped = false;
};

// Registration prints every row: its text is enough.
void PrintTo(const PollCase& c, std::ostream* os) {
  *os << c.text;
}

class PollReading : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollReading, ReadsOnlyTheTwoFieldsInEitherForm) {
  const auto& c = GetParam();
  auto poll = deserialize_poll(json(c.text));
  ASSERT_EQ(poll.has_value(), c.readable) << c.text;
  if (poll) {
    EXPECT_FALSE(poll->request.has_value());
    EXPECT_EQ(poll->stopped, c.stopped);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollReading,
    ::testing::Values(PollCase{R"({"stopped": false})", true},
                      PollCase{R"({"request": null, "stopped": false})", true},
                      PollCase{"[null, false]", true}, PollCase{"[null, true]", true, true},
                      PollCase{R"({"request": null})", false}, PollCase{"[null]", false},
                      PollCase{"[null, false, 0]", false}, PollCase{R"({"stopped": "false"})", false},
                      PollCase{R"({"stopped": 0})", false},
                      PollCase{R"({"stopped": true, "reason": "x"})", false}, PollCase{"null", false},
                      PollCase{"\"poll\"", false}, PollCase{R"({"request": {}, "stopped": false})", false}),
    velkor_test::case_name(&PollCase::text));

TEST(RelayRecords, TheLastOfARepeatedKeyCounts) {
  auto completed = deserialize_completed(json(R"({"accepted": true, "accepted": false})"));
  ASSERT_TRUE(completed);
  EXPECT_FALSE(completed->accepted);
  EXPECT_FALSE(deserialize_completed(json(R"({"accepted": true, "extra": 1})")));
  EXPECT_FALSE(deserialize_stopped(json(R"({"stopped": null})")));
}

TEST(RelayRecords, UnsignedTimesTakeOnlyPlainIntegersThatFit) {
  const auto consent = testing::sample_consent();
  auto authority = to_json(testing::sample_authority(consent, 10));
  for (const char* number : {"2.0", "2e3", "-1", "18446744073709551616"}) {
    authority["checked_at_ms"] = json(number);
    EXPECT_FALSE(deserialize_wire_authority(authority)) << number;
  }
  authority["checked_at_ms"] = json("18446744073709551615");
  auto read = deserialize_wire_authority(authority);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->checked_at_ms, UINT64_MAX);
}

TEST(RelayRecords, ANestedFaultMakesTheWholeReplyUnreadable) {
  const auto consent = testing::sample_consent();
  auto offer = to_json(testing::sample_offer(consent, 10));
  auto poll = Value{{"request", offer}, {"stopped", false}};
  ASSERT_TRUE(deserialize_poll(poll));

  auto without_authority = poll;
  without_authority["request"].erase("authority");
  EXPECT_FALSE(deserialize_poll(without_authority));

  auto extra_scope_key = poll;
  extra_scope_key["request"]["authority"]["scope"]["tenant"] = "x";
  EXPECT_FALSE(deserialize_poll(extra_scope_key));

  auto null_authority = poll;
  null_authority["request"]["authority"] = nullptr;
  EXPECT_FALSE(deserialize_poll(null_authority));

  auto empty_task = poll;
  empty_task["request"]["authority"]["scope"]["task"] = "";
  auto read = deserialize_poll(empty_task);
  ASSERT_TRUE(read) << "the reader checks no id forms";
  EXPECT_EQ(read->request->authority.scope.task, "");
}

TEST(RelayRecords, ConsentStandingMayBeLeftOffButNotNull) {
  auto consent = to_json(testing::sample_consent());
  consent.erase("standing");
  auto read = deserialize_consent(consent);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->standing);
  consent["standing"] = nullptr;
  EXPECT_FALSE(deserialize_consent(consent));

  // The array form in declaration order, with and without the trailing field.
  const auto sample = testing::sample_consent();
  Value array =
      Value::array({sample.consent_id, sample.session_id, sample.generation, sample.origin, sample.company,
                    sample.worker, sample.device, sample.session, sample.issued_at_ms, sample.expires_at_ms});
  ASSERT_TRUE(deserialize_consent(array));
  EXPECT_EQ(*deserialize_consent(array), sample);
  array.push_back(true);
  EXPECT_TRUE(deserialize_consent(array)->standing);
  array.push_back(1);
  EXPECT_FALSE(deserialize_consent(array));
}

TEST(RelayRecords, PairReadsItsStandingConsent) {
  auto pair = testing::sample_pair();
  auto standing = testing::sample_consent();
  standing.standing = true;
  pair.standing = standing;
  auto read = deserialize_pair(to_json(pair));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, pair);
  auto value = to_json(pair);
  value["standing"]["origin"] = 7;
  EXPECT_FALSE(deserialize_pair(value));
  value.erase("standing");
  EXPECT_TRUE(deserialize_pair(value));
}

TEST(RelayRecords, EveryRecordReadsBackWhatItsObjectFormWrote) {
  const auto consent = testing::sample_consent();
  const auto offer = testing::sample_offer(consent, 42);
  EXPECT_EQ(*deserialize_offer(to_json(offer)), offer);
  EXPECT_EQ(*deserialize_poll(to_json(Poll{offer, false})), (Poll{offer, false}));
  const Started started{true, offer.authority, 99};
  EXPECT_EQ(*deserialize_started(to_json(started)), started);
  const Fresh fresh{false, std::nullopt, 5};
  EXPECT_EQ(*deserialize_fresh(to_json(fresh)), fresh);
  EXPECT_EQ(*deserialize_consent(to_json(consent)), consent);
}

}  // namespace
}  // namespace velkor_tarvo::desktop
