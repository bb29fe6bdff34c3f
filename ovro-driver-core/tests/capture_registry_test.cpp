// Capture ids, session binding, expiry on a manual clock and the binding check's codes.

#include "ovro_driver_core/capture_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "case_name.hpp"

namespace {

namespace core = ovro_driver_core;
using core::CaptureBindingCode;
using support::json::Value;
using namespace std::chrono_literals;

const std::string kHex32 = "000102030405060708090a0b0c0d0e0f";

struct IdCase {
  std::string text;
  bool valid;
};

std::ostream& operator<<(std::ostream& out, const IdCase& c) {
  return out << c.text;
}

class CaptureIdParsing : public testing::TestWithParam<IdCase> {};

TEST_P(CaptureIdParsing, AcceptsOnlyTheExactForm) {
  auto key = core::parse_capture_id(GetParam().text);
  EXPECT_EQ(key.has_value(), GetParam().valid);
  if (key) {
    // The text form round-trips through the key, in lower case.
    auto again = core::parse_capture_id(core::format_capture_id(*key));
    EXPECT_EQ(again, key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureIdParsing,
    testing::Values(IdCase{"capture_" + kHex32 + "_0000000000000001", true},
                    IdCase{"capture_" + kHex32 + "_FFFFFFFFFFFFFFFF", true},
                    IdCase{"capture_" + kHex32 + "_000000000000001", false},
                    IdCase{"capture_" + kHex32 + "_00000000000000001", false},
                    IdCase{"capture_" + kHex32.substr(0, 31) + "g_0000000000000001", false},
                    IdCase{"capture_" + kHex32.substr(0, 10) + "_" + kHex32.substr(11) + "_0000000000000001",
                           false},
                    IdCase{"capture_" + kHex32 + "_000000000000000\xC3\xA9", false},
                    IdCase{"capture_" + kHex32 + "_00000000000000 1", false},
                    IdCase{"capture_" + kHex32 + "_+000000000000001", false},
                    IdCase{"Capture_" + kHex32 + "_0000000000000001", false}, IdCase{"capture_", false},
                    IdCase{"captur", false}, IdCase{"", false}),
    velkor_test::case_name(&IdCase::text));

TEST(CaptureIdParsing, DigitCaseDoesNotMatterAndTheKeyIsReadInOrder) {
  auto lower = core::parse_capture_id("capture_" + kHex32 + "_00000000000000ab");
  auto upper = core::parse_capture_id("capture_000102030405060708090A0B0C0D0E0F_00000000000000AB");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(lower->id[0], 0x00);
  EXPECT_EQ(lower->id[15], 0x0f);
  EXPECT_EQ(lower->sequence, 0xabU);
  EXPECT_EQ(core::format_capture_id(*upper), "capture_" + kHex32 + "_00000000000000ab");
}

class CaptureRegistryTest : public testing::Test {
 protected:
  Value call(const std::string& capture_id, std::optional<std::string> session = "a") {
    Value args = {{"capture_id", capture_id}};
    if (session) {
      args["_session_id"] = *session;
    }
    return args;
  }
  std::string code_of(const Value& args) {
    auto code = core::validate_capture_id_binding(registry_, args);
    return code ? std::string(core::capture_binding_code_name(*code)) : std::string("ok");
  }

  support::runtime::ManualClock clock_;
  core::CaptureRegistry registry_{clock_, {.time_to_live = 10s, .max_captures = 4, .expired_limit = 2}};
};

TEST_F(CaptureRegistryTest, RuntimeGenerationIsNonZeroAndFixedAtConstruction) {
  const auto generation = registry_.runtime_generation();
  EXPECT_NE(generation, 0U);
  auto id = registry_.register_capture("a", Value::object(), 1);
  ASSERT_TRUE(id);
  EXPECT_EQ(registry_.runtime_generation(), generation);
  EXPECT_EQ(registry_.bind_capture_session("a")->runtime_generation, generation);
  // Another registry draws its own generation (a chance collision is 2^-64).
  core::CaptureRegistry other(clock_);
  EXPECT_NE(other.runtime_generation(), 0U);
  EXPECT_NE(other.runtime_generation(), generation);
}

TEST_F(CaptureRegistryTest, BindingNeedsANonBlankSessionAndNonZeroGenerations) {
  auto binding = registry_.bind_capture_session(" a ");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->session_key, " a ");
  EXPECT_EQ(binding->session_generation, 1U);
  EXPECT_FALSE(registry_.bind_capture_session(""));
  EXPECT_FALSE(registry_.bind_capture_session("   "));
  EXPECT_FALSE(registry_.bind_capture_session("\xE3\x80\x80\t"));  // ideographic space and a tab
  core::CaptureRegistry unbound(clock_, {.runtime_generation = 0});
  EXPECT_FALSE(unbound.bind_capture_session("a"));
  EXPECT_FALSE(unbound.register_capture("a", Value::object(), 1));
}

TEST_F(CaptureRegistryTest, TheFiveCodes) {
  auto id = registry_.register_capture("a", Value{{"window_id", 7}}, 100);
  ASSERT_TRUE(id);
  const std::string text = core::format_capture_id(*id);
  EXPECT_EQ(code_of(call(text)), "ok");
  EXPECT_EQ(code_of(Value{{"capture_id", 5}}), "ok");
  EXPECT_EQ(code_of(Value{{"x", 5}}), "ok");
  EXPECT_EQ(code_of(call("capture_nope")), "capture_id_invalid");
  EXPECT_EQ(code_of(call(text, std::nullopt)), "capture_binding_failed");
  EXPECT_EQ(code_of(call(text, "   ")), "capture_binding_failed");
  EXPECT_EQ(code_of(call(text, "b")), "capture_generation_mismatch");
  EXPECT_EQ(code_of(call("capture_" + kHex32 + "_0000000000000001")), "capture_not_found");
  clock_.advance(10s);
  EXPECT_EQ(code_of(call(text)), "capture_expired");
}

TEST_F(CaptureRegistryTest, LookupGivesTheRecordUntilItsExpiryAndThenRemembersIt) {
  auto id = registry_.register_capture("a", Value{{"width", 640}}, 100);
  ASSERT_TRUE(id);
  auto binding = registry_.bind_capture_session("a");
  clock_.advance(9s);
  auto found = registry_.lookup_capture(*id, *binding);
  ASSERT_TRUE(std::holds_alternative<core::CaptureRecord>(found));
  EXPECT_EQ(std::get<core::CaptureRecord>(found).content, (Value{{"width", 640}}));
  EXPECT_EQ(registry_.stored_size(), 100U);

  clock_.advance(1s);  // expiry == now is expired
  EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*id, *binding)),
            CaptureBindingCode::capture_expired);
  EXPECT_EQ(registry_.live_count(), 0U);
  EXPECT_EQ(registry_.stored_size(), 0U);
  EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*id, *binding)),
            CaptureBindingCode::capture_expired);
}

TEST_F(CaptureRegistryTest, TheExpiredRingForgetsPastItsLimit) {
  auto binding = registry_.bind_capture_session("a");
  auto first = registry_.register_capture("a", Value::object(), 1);
  auto second = registry_.register_capture("a", Value::object(), 1);
  auto third = registry_.register_capture("a", Value::object(), 1);
  clock_.advance(10s);
  for (const auto& id : {first, second, third}) {
    EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*id, *binding)),
              CaptureBindingCode::capture_expired);
  }
  // The limit is two: the first expired key has left the ring, the later two are still remembered.
  EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*first, *binding)),
            CaptureBindingCode::capture_not_found);
  EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*second, *binding)),
            CaptureBindingCode::capture_expired);
  EXPECT_EQ(std::get<CaptureBindingCode>(registry_.lookup_capture(*third, *binding)),
            CaptureBindingCode::capture_expired);
}

TEST_F(CaptureRegistryTest, OldestCapturesGiveWayToCountAndSizeBounds) {
  core::CaptureRegistry small(clock_, {.max_captures = 2, .max_stored_bytes = 250});
  auto binding = small.bind_capture_session("a");
  auto first = small.register_capture("a", Value::object(), 100);
  auto second = small.register_capture("a", Value::object(), 100);
  auto third = small.register_capture("a", Value::object(), 100);
  EXPECT_EQ(small.live_count(), 2U);
  EXPECT_EQ(std::get<CaptureBindingCode>(small.lookup_capture(*first, *binding)),
            CaptureBindingCode::capture_not_found);
  auto big = small.register_capture("a", Value::object(), 200);
  EXPECT_EQ(small.live_count(), 1U);
  EXPECT_EQ(small.stored_size(), 200U);
  EXPECT_TRUE(std::holds_alternative<core::CaptureRecord>(small.lookup_capture(*big, *binding)));
  EXPECT_FALSE(std::holds_alternative<core::CaptureRecord>(small.lookup_capture(*second, *binding)));
  EXPECT_FALSE(std::holds_alternative<core::CaptureRecord>(small.lookup_capture(*third, *binding)));
}

TEST_F(CaptureRegistryTest, ARestartedSessionNoLongerMatchesItsEarlierCaptures) {
  auto id = registry_.register_capture("a", Value::object(), 1);
  const std::string text = core::format_capture_id(*id);
  registry_.advance_session_generation("a");
  EXPECT_EQ(registry_.bind_capture_session("a")->session_generation, 2U);
  EXPECT_EQ(code_of(call(text)), "capture_generation_mismatch");
}

}  // namespace
