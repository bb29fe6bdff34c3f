// History envelopes, their validation and privacy guard, and session pseudonyms.

#include "ovro_driver_core/history_event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "ovro_driver_core/history_pseudonym.hpp"
#include "ovro_driver_core/history_validation.hpp"
#include "run_program.hpp"
#include "support/crypto.hpp"

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

const core::HistoryEnvelopeSource kSource{"linux", "0123456789abcdef0123456789ABCDEF"};

core::HistoryEvent session_event(bool started = true) {
  return core::build_history_envelope(
      kSource, started ? core::kHistoryTypeSessionStarted : core::kHistoryTypeSessionEnded, "session",
      std::nullopt, std::nullopt, std::nullopt, core::HistorySessionPayload{started ? "started" : "ended"});
}

core::HistoryEvent completed_event(core::HistoryActionCompletedPayload payload) {
  const auto id = core::history_action_id();
  return core::build_history_envelope(kSource, core::kHistoryTypeActionCompleted, "action/" + id,
                                      std::nullopt, id, "input.pointer.click", std::move(payload));
}

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    keys.push_back(key);
  }
  return keys;
}

TEST(HistoryEnvelope, SessionEventHoldsOnlyItsMembers) {
  const auto event = session_event();
  const Value json = core::serialize_history_event_envelope(event);
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"data", "datacontenttype", "dataschema", "id", "source",
                                                     "specversion", "subject", "time", "type"}));
  EXPECT_EQ(keys_of(json["data"]), (std::vector<std::string>{"caller_category", "payload", "platform",
                                                             "process_model", "sequence"}));
  EXPECT_EQ(json["data"]["payload"], (Value{{"kind", "session"}, {"phase", "started"}}));
  EXPECT_EQ(json["source"], "urn:ovro-driver:history:0123456789abcdef0123456789ABCDEF");
  EXPECT_TRUE(core::validate_history_event(event));
  // Declaration order for streamed forms.
  EXPECT_EQ(core::history_event_in_declaration_order(event).begin().key(), "specversion");
}

TEST(HistoryEnvelope, PayloadShapes) {
  EXPECT_EQ(core::serialize_history_payload(core::HistoryActionStartedPayload{}),
            (Value{{"kind", "action_started"}}));
  EXPECT_EQ(core::serialize_history_payload(core::HistoryActionCompletedPayload{"unverifiable", "unknown"}),
            (Value{{"kind", "action_completed"},
                   {"effect", "unverifiable"},
                   {"route", "unknown"},
                   {"evidence_kinds", Value::array()}}));
  core::HistoryActionCompletedPayload delivery_only{"confirmed", "dom", "background"};
  EXPECT_FALSE(core::serialize_history_payload(delivery_only).contains("delivered_count"));
  EXPECT_EQ(core::serialize_history_payload(
                core::HistoryHealthPayload{core::HistoryHealthCategory::events_dropped, 3}),
            (Value{{"kind", "health"}, {"category", "events_dropped"}, {"count", 3}}));
  auto ordered = core::history_event_in_declaration_order(completed_event(delivery_only));
  std::vector<std::string> order;
  for (const auto& [key, value] : ordered["data"]["payload"].items()) {
    order.push_back(key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"kind", "effect", "route", "delivery", "evidence_kinds"}));
}

TEST(HistoryEnvelope, IdentifiersAndTimes) {
  const auto a = core::history_action_id();
  const auto b = core::history_action_id();
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  const std::uint8_t bytes[] = {0x00, 0xab, 0x0f};
  EXPECT_EQ(core::encode_hex_lower(bytes), "00ab0f");
  EXPECT_EQ(core::encode_hex_lower({}), "");

  using namespace std::chrono;
  const sys_days day = 2026y / December / 14;
  EXPECT_EQ(core::history_timestamp(day + 9h + 5min + 7s + 120ms), "2026-12-14T09:05:07.12Z");
  EXPECT_EQ(core::history_timestamp(day + 9h + 5min + 7s), "2026-12-14T09:05:07Z");
  EXPECT_EQ(core::history_timestamp(day + 1ns), "2026-12-14T00:00:00.000000001Z");
}

TEST(HistoryValidation, EnvelopeRules) {
  struct Case {
    std::string_view name;
    std::function<void(core::HistoryEvent&)> change;
    bool valid;
  };
  const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
  const Case cases[] = {
      {"uppercase id", [&](auto& e) { e.id = hex32; }, true},
      {"31-digit id", [&](auto& e) { e.id = hex32.substr(1); }, false},
      {"33-digit id", [&](auto& e) { e.id = hex32 + "0"; }, false},
      {"id with g", [&](auto& e) { e.id = "g" + hex32.substr(1); }, false},
      {"id with non-ASCII", [&](auto& e) { e.id = "\xc3\xa9" + hex32.substr(2); }, false},
      {"subject of 160", [](auto& e) { e.subject = std::string(160, 's'); }, true},
      {"subject of 161", [](auto& e) { e.subject = std::string(161, 's'); }, false},
      {"empty subject", [](auto& e) { e.subject.clear(); }, true},
      {"sequence 0", [](auto& e) { e.data.sequence = 0; }, false},
      {"capability of 128", [](auto& e) { e.data.capability = std::string(128, 'c'); }, true},
      {"capability of 129", [](auto& e) { e.data.capability = std::string(129, 'c'); }, false},
      {"empty capability", [](auto& e) { e.data.capability = ""; }, false},
      {"capability with LF", [](auto& e) { e.data.capability = "a\nb"; }, false},
      {"empty bundle id", [](auto& e) { e.data.application = core::HistoryApplication{""}; }, false},
      {"empty application", [](auto& e) { e.data.application = core::HistoryApplication{}; }, true},
      {"dataschema case", [](auto& e) { e.dataschema = "URN:ovro-driver:schema:history-event:v0"; }, false},
      {"content type case", [](auto& e) { e.datacontenttype = "Application/json"; }, false},
      {"session phase mismatch", [](auto& e) { e.data.payload = core::HistorySessionPayload{"ended"}; },
       false},
      {"health type with control",
       [](auto& e) {
         e.type = core::kHistoryTypeHealth;
         e.data.payload = core::HistoryControlPayload{};
       },
       false},
      {"health type with health",
       [](auto& e) {
         e.type = core::kHistoryTypeHealth;
         e.data.payload = core::HistoryHealthPayload{core::HistoryHealthCategory::quota_reached, 9};
       },
       true},
      {"access operation",
       [](auto& e) {
         e.type = core::kHistoryTypeAccess;
         e.data.payload = core::HistoryAccessPayload{"shell", 1};
       },
       false},
      {"unknown platform", [](auto& e) { e.data.platform = "Linux"; }, false},
      {"session id not hex", [](auto& e) { e.data.session_id = "session-a"; }, false},
      {"time of 256 bytes", [](auto& e) { e.time = std::string(256, '1'); }, true},
      {"time of 257 bytes", [](auto& e) { e.time = std::string(257, '1'); }, false},
  };
  for (const auto& c : cases) {
    auto event = session_event();
    c.change(event);
    const auto result = core::validate_history_event(event);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), core::HistoryHealthCategory::storage_corrupt) << c.name;
    }
  }
}

TEST(HistoryValidation, CompletedPayloadVocabulary) {
  core::HistoryActionCompletedPayload payload{"confirmed", "accessibility"};
  payload.evidence_kinds.assign(16, "window_change");
  EXPECT_TRUE(core::validate_history_event(completed_event(payload)));
  payload.evidence_kinds.push_back("window_change");
  EXPECT_FALSE(core::validate_history_event(completed_event(payload)));
  payload.evidence_kinds = {"screenshot_comparison"};
  EXPECT_FALSE(core::validate_history_event(completed_event(payload)));
  payload.evidence_kinds.clear();
  payload.delivered_count = 2;
  EXPECT_TRUE(core::validate_history_event(completed_event(payload)));
  payload.escalation_kind = "retry_with_foreground_delivery";
  EXPECT_TRUE(core::validate_history_event(completed_event(payload)));
  payload.escalation_kind = "retry";
  EXPECT_FALSE(core::validate_history_event(completed_event(payload)));
  EXPECT_FALSE(core::validate_history_event(completed_event({"Confirmed", "dom"})));
  EXPECT_FALSE(core::validate_history_event(completed_event({"failed", "pixel"})));
}

TEST(HistoryValidation, PrivacyGuard) {
  const std::string two_byte_130 = [] {
    std::string text;
    for (int i = 0; i < 130; ++i) {
      text += "\xc3\xa9";
    }
    return text;
  }();
  const std::pair<Value, bool> cases[] = {
      {Value{{"TEXT", 1}}, false},
      {Value{{"a", {{"Window_Title", "x"}}}}, false},
      {Value{{"list", Value::array({Value{{"user_password", true}}})}}, false},
      {Value{{"_token", 1}}, false},
      {Value{{"subtitle", 1}, {"paths", 2}, {"text_", 3}}, true},
      {Value{{"a", std::string(256, 'x')}}, true},
      {Value{{"a", Value::array({std::string(257, 'x')})}}, false},
      {Value{{"a", two_byte_130}}, false},
      {Value{{"n", nullptr}, {"b", true}, {"d", 1.5}}, true},
  };
  for (const auto& [value, passes] : cases) {
    EXPECT_EQ(core::check_history_payload_privacy(value).has_value(), passes) << value.dump();
  }
}

// The provider hands out the key below and counts its calls.
struct CountingProvider {
  std::string key;
  int calls = 0;
  std::optional<core::HistoryHealthCategory> refusal;
  core::HistoryKeyProvider provider() {
    return [this](std::string_view reference)
               -> std::expected<core::HistoryKeyMaterial, core::HistoryHealthCategory> {
      EXPECT_EQ(reference, "key-ref");
      ++calls;
      if (refusal) {
        return std::unexpected(*refusal);
      }
      return core::HistoryKeyMaterial{{1, 2, 3}, support::SecretString(key)};
    };
  }
};

std::string python_pseudonym(std::string_view key, std::string_view label) {
  const std::string script = R"(import hashlib, hmac, sys
key = bytes.fromhex(sys.argv[1]); info = sys.argv[2].encode(); label = sys.argv[3].encode()
prk = hmac.new(b"\0" * 32, key, hashlib.sha256).digest()
okm = hmac.new(prk, info + b"\x01", hashlib.sha256).digest()
sys.stdout.write(hmac.new(okm, label, hashlib.sha256).hexdigest()[:32]))";
  auto run = velkor_test::run(
      {"/usr/bin/python3", "-c", script, support::crypto::to_hex(support::crypto::as_bytes(key)),
       std::string(core::kHistorySessionIdKeyLabel), std::string(label)},
      "");
  EXPECT_EQ(run.exit_code, 0);
  return run.out;
}

TEST(HistoryPseudonym, MatchesAnIndependentHkdfAndHmac) {
  ASSERT_EQ(core::kHistorySessionIdKeyLabel, "ovro-driver/history-profile-1/session-id-key");
  CountingProvider provider{std::string("0123456789abcdef0123456789abcdef")};
  core::SessionIdKeyCache cache(provider.provider(), "key-ref");
  for (std::string_view label :
       {"session-a", "Session-A", "é", "__ovro_runtime_00112233445566778899aabbccddeeff:a"}) {
    auto pseudonym = cache.pseudonymise_session_id(label);
    ASSERT_TRUE(pseudonym) << label;
    EXPECT_EQ(*pseudonym, python_pseudonym(provider.key, label)) << label;
  }
  EXPECT_NE(*cache.pseudonymise_session_id("a"), *cache.pseudonymise_session_id("A"));
  EXPECT_EQ(provider.calls, 1);

  // The source of a recorder plays no part: another cache with the same key agrees.
  core::SessionIdKeyCache other(provider.provider(), "key-ref");
  EXPECT_EQ(*other.pseudonymise_session_id("session-a"), *cache.pseudonymise_session_id("session-a"));
}

TEST(HistoryPseudonym, ProviderFailures) {
  for (std::size_t length : {31u, 33u}) {
    CountingProvider provider{std::string(length, 'k')};
    core::SessionIdKeyCache cache(provider.provider(), "key-ref");
    EXPECT_EQ(cache.pseudonymise_session_id("a").error(), core::HistoryHealthCategory::key_corrupt);
    EXPECT_EQ(cache.pseudonymise_session_id("a").error(), core::HistoryHealthCategory::key_corrupt);
    EXPECT_EQ(provider.calls, 2) << "a refused key is asked for again";
  }
  CountingProvider locked{"", 0, core::HistoryHealthCategory::key_locked};
  core::SessionIdKeyCache cache(locked.provider(), "key-ref");
  EXPECT_EQ(cache.pseudonymise_session_id("a").error(), core::HistoryHealthCategory::key_locked);
  core::SessionIdKeyCache no_provider(nullptr, "key-ref");
  EXPECT_EQ(no_provider.pseudonymise_session_id("a").error(), core::HistoryHealthCategory::key_unavailable);
}

}  // namespace
