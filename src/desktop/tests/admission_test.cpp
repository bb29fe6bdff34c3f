#include "desktop/admission.hpp"

#include <gtest/gtest.h>

#include "relay_fixtures.hpp"

namespace velkor_tarvo::desktop {
namespace {

using testing::hex32;

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += unit;
  }
  return out;
}

TEST(Admission, RelayIdsAreThePrefixAnd32LowercaseHexDigits) {
  EXPECT_TRUE(is_relay_id("dx-" + hex32('a'), "dx-"));
  EXPECT_FALSE(is_relay_id("dx-" + hex32('A'), "dx-"));
  EXPECT_FALSE(is_relay_id("dx-" + hex32('a') + "a", "dx-"));
  EXPECT_FALSE(is_relay_id("dc-" + hex32('a'), "dx-"));
  EXPECT_FALSE(is_relay_id("dx-" + hex32('g'), "dx-"));
}

TEST(Admission, PairReplyChecks) {
  const auto good = testing::sample_pair();
  EXPECT_FALSE(check_pair_reply(good, testing::kOrigin));
  struct Case {
    const char* why;
    void (*change)(Pair&);
    bool refused;
  };
  const Case cases[] = {
      {"origin with a slash", [](Pair& p) { p.origin += "/"; }, true},
      {"120 two-byte characters", [](Pair& p) { p.company_id = repeat("é", 120); }, false},
      {"121 characters", [](Pair& p) { p.company_id = repeat("é", 121); }, true},
      {"empty company", [](Pair& p) { p.company_id.clear(); }, true},
      {"tab in company", [](Pair& p) { p.company_id = "a\tb"; }, true},
      {"U+0085 in company", [](Pair& p) { p.company_id = "a\xc2\x85"; }, true},
      {"47 token characters", [](Pair& p) { p.device_token.pop_back(); }, true},
      {"49 token characters", [](Pair& p) { p.device_token += "x"; }, true},
      {"full stop in token", [](Pair& p) { p.device_token.back() = '.'; }, true},
      {"plus in token", [](Pair& p) { p.device_token.back() = '+'; }, true},
      {"other token prefix", [](Pair& p) { p.device_token[0] = 'x'; }, true},
      {"device id", [](Pair& p) { p.device_id = "dc-" + hex32('A'); }, true},
      {"worker id", [](Pair& p) { p.worker_id = "wk-x"; }, true},
  };
  for (const auto& c : cases) {
    auto pair = good;
    c.change(pair);
    EXPECT_EQ(check_pair_reply(pair, testing::kOrigin), c.refused) << c.why;
  }
}

TEST(Admission, ConsentBelongsOnlyToItsPairingAndSession) {
  const auto pair = testing::sample_pair();
  const auto good = testing::sample_consent();
  EXPECT_FALSE(consent_mismatch(good, pair, good.session));
  struct Case {
    const char* why;
    void (*change)(Consent&);
    bool mismatch;
  };
  const Case cases[] = {
      {"zero lifetime", [](Consent& c) { c.expires_at_ms = c.issued_at_ms; }, true},
      {"24 hours", [](Consent& c) { c.expires_at_ms = c.issued_at_ms + 86'400'000; }, false},
      {"24 hours and 1 ms", [](Consent& c) { c.expires_at_ms = c.issued_at_ms + 86'400'001; }, true},
      {"other worker", [](Consent& c) { c.worker = "wk-" + hex32('9'); }, true},
      {"other device", [](Consent& c) { c.device = "dc-" + hex32('9'); }, true},
      {"other company", [](Consent& c) { c.company = "Other"; }, true},
      {"other origin", [](Consent& c) { c.origin = "https://other"; }, true},
      {"other session id", [](Consent& c) { c.session_id = "ss-" + hex32('9'); }, true},
      {"consent id form", [](Consent& c) { c.consent_id = "dl-1"; }, true},
  };
  for (const auto& c : cases) {
    auto consent = good;
    c.change(consent);
    EXPECT_EQ(consent_mismatch(consent, pair, good.session), c.mismatch) << c.why;
  }
  EXPECT_TRUE(consent_mismatch(good, pair, "ss-" + hex32('9')));
}

TEST(Admission, AuthorityScopeNamesTheConsent) {
  auto consent = testing::sample_consent();
  auto wire = testing::sample_authority(consent, 0);
  EXPECT_TRUE(admit_authority(wire, consent));
  wire.scope.session = "ss-" + hex32('9');
  EXPECT_FALSE(admit_authority(wire, consent));
  consent.standing = true;
  EXPECT_TRUE(admit_authority(wire, consent)) << "a standing consent admits any session";
  wire.scope.runtime = "";
  EXPECT_FALSE(admit_authority(wire, consent));
}

TEST(Admission, OfferedRequests) {
  const auto consent = testing::sample_consent();
  struct Case {
    const char* why;
    std::string action;
    std::string arguments;
    bool admitted;
  };
  const std::string exact = "{\"text\":\"" + std::string(kMaxRelayArgumentsBytes - 11, 'x') + "\"}";
  const Case cases[] = {
      {"empty object", "click", "{}", true},
      {"object and white space", "click", "{} \n", true},
      {"array", "click", "[]", false},
      {"null", "click", "null", false},
      {"string", "click", "\"{}\"", false},
      {"trailing text", "click", "{} x", false},
      {"refused key", "type_text", R"({"file_path": null})", false},
      {"refused key nested", "type_text", R"({"inner": {"file_path": "/x"}})", true},
      {"letter case", "Click", "{}", false},
      {"trailing space", "click ", "{}", false},
      {"not a relay tool", "screenshot", "{}", false},
      {"exactly the limit", "type_text", exact, true},
      {"one byte over", "type_text", exact + " ", false},
  };
  for (const auto& c : cases) {
    auto offer = testing::sample_offer(consent, 5, '7', c.action, c.arguments);
    auto admitted = map_relay_tool(offer, consent);
    EXPECT_EQ(admitted.has_value(), c.admitted) << c.why;
  }
  auto offer = testing::sample_offer(consent, 5, '7', "clipboard_write");
  EXPECT_EQ(map_relay_tool(offer, consent)->tool, RelayTool::clipboard_write);
  offer.id = "dx-" + hex32('A');
  EXPECT_FALSE(map_relay_tool(offer, consent));
}

}  // namespace
}  // namespace velkor_tarvo::desktop
