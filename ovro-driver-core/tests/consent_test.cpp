#include "ovro_driver_core/consent.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include "core_doubles.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/protected_class.hpp"
#include "ovro_driver_core/session.hpp"
#include "support/crypto.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_core {
namespace {

using namespace std::chrono_literals;
using testing::bind_context;
using testing::open_config;
using K = ConfirmationErrorKind;
using M = SessionPermissionMode;

// Answers as scripted; `hold` keeps every reply for the test to answer.
class ScriptedProvider final : public ConfirmationProvider {
 public:
  enum class Mode { approve, decline, cancel, upper_case_digest, fail, throws, hold };
  explicit ScriptedProvider(Mode m) : mode(m) {}

  Mode mode;
  std::function<void()> before_answer;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<const ProtectedConsentRequest>> requests;
  std::vector<ConfirmationReply> held;
  std::vector<std::stop_token> stops;

  ProviderValue approved() override { return {7, 9}; }

  void confirm(std::shared_ptr<const ProtectedConsentRequest> request, ConfirmationReply reply,
               std::stop_token stop) override {
    {
      std::scoped_lock lock(mutex);
      requests.push_back(request);
      stops.push_back(stop);
    }
    if (before_answer) {
      before_answer();
    }
    switch (mode) {
      case Mode::approve:
        reply.answer({request->request_digest, ConfirmationDecision::approve});
        break;
      case Mode::decline:
        reply.answer({request->request_digest, ConfirmationDecision::decline});
        break;
      case Mode::cancel:
        reply.answer({request->request_digest, ConfirmationDecision::cancel});
        break;
      case Mode::upper_case_digest: {
        std::string digest = request->request_digest;
        for (char& c : digest) {
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        reply.answer({digest, ConfirmationDecision::approve});
        break;
      }
      case Mode::fail:
        reply.fail("the prompt window could not open");
        break;
      case Mode::throws:
        throw std::runtime_error("provider exploded");
      case Mode::hold: {
        std::scoped_lock lock(mutex);
        held.push_back(reply);
        break;
      }
    }
  }

  std::size_t request_count() const {
    std::scoped_lock lock(mutex);
    return requests.size();
  }
};

// Waits in real time for something another thread does; bounded so that a hang fails the test.
using velkor_test::eventually;

Json history_resource() {
  return Json{{"kind", "computer_history"}, {"operation", "history_query"}};
}

class Consent : public ::testing::Test {
 protected:
  support::runtime::ManualClock clock{std::chrono::system_clock::time_point(1'750'000'000'000ms)};
  Id128 generation = support::uuid::v4_bytes();
  SessionAuthorizationRegistry authorization{config_with("user-a"), clock};

  SessionAuthorizationConfig config_with(std::optional<std::string> user_digest) {
    SessionAuthorizationConfig config = open_config(generation);
    config.user_policy_digest = std::move(user_digest);
    config.managed_policy_digest = "managed-1";
    return config;
  }

  ProtectedAdmission admit(ConsentRegistry& consent, const AuthorizationContext& context,
                           std::stop_token stop = {}, Json resource = history_resource()) {
    return admit_protected_call(
        ProtectedAdmissionRequest{.idle_grant_lifetime = 1800s,
                                  .absolute_grant_lifetime = 28800s,
                                  .resource = std::move(resource),
                                  .consent = &consent,
                                  .context = &context,
                                  .class_name = "computer_history",
                                  .human_summary = "Allow Ovro to read this computer's history",
                                  .fallback_session_label = std::nullopt,
                                  .risk_class = ToolRiskClass::r2},
        std::move(stop));
  }
};

const ConfirmationError* refusal(const ProtectedAdmission& admission) {
  const auto* refused = std::get_if<Refused>(&admission);
  return refused ? &refused->error : nullptr;
}

// A grant lasts no longer than the authorization it was given to, however that authorization ended:
// the same session bound again afterwards is asked again.
TEST_F(Consent, AGrantGoesWhenItsContextIsFoundExpired) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  ConsentRegistry consent("daemon-1", provider, clock);
  auto first = bind_context(authorization, "pub");
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *first->context)));
  ASSERT_EQ(consent.stored_grants(), 1u);
  clock.advance(1h);  // the context's session TTL
  EXPECT_EQ(authorization.attach(first->connection, "pub", "direct-pub").error(),
            SessionAuthorizationError::expired);
  EXPECT_EQ(consent.stored_grants(), 0u);
  auto second = bind_context(authorization, "pub");
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *second->context)));
  EXPECT_EQ(provider->request_count(), 2u);
}

TEST_F(Consent, TwoConcurrentAdmissionsShareOnePromptAndOneGrant) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::hold);
  ConsentRegistry consent("daemon-1", provider, clock);
  auto bound = bind_context(authorization, "pub");
  ASSERT_TRUE(bound);

  ProtectedAdmission first, second;
  std::thread a([&] { first = admit(consent, *bound->context); });
  ASSERT_TRUE(eventually([&] { return provider->request_count() == 1; }));
  std::thread b([&] { second = admit(consent, *bound->context); });
  ASSERT_TRUE(eventually([&] { return consent.confirmations_waiting() == 1; }));
  {
    std::scoped_lock lock(provider->mutex);
    provider->held.at(0).answer({provider->requests.at(0)->request_digest, ConfirmationDecision::approve});
  }
  a.join();
  b.join();
  ASSERT_TRUE(std::holds_alternative<Granted>(first));
  ASSERT_TRUE(std::holds_alternative<Granted>(second));
  EXPECT_EQ(std::get<Granted>(first).grant.grant_id, std::get<Granted>(second).grant.grant_id);
  EXPECT_EQ(std::get<Granted>(first).grant.provider_value, (ProviderValue{7, 9}));
  EXPECT_EQ(provider->request_count(), 1u);
  EXPECT_EQ(consent.stored_grants(), 1u);
}

TEST_F(Consent, AProviderThatNeverAnswersIsCutOffAtTheRequestExpiry) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::hold);
  ConsentRegistry consent("daemon-1", provider, clock);
  auto bound = bind_context(authorization, "pub");
  ProtectedAdmission result;
  std::thread caller([&] { result = admit(consent, *bound->context); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  clock.advance(120s);
  caller.join();
  const ConfirmationError* error = refusal(result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "confirmation provider failed: request timed out");
  EXPECT_EQ(error->refusal_code(), "authorization_host_failed");
  EXPECT_TRUE(provider->stops.at(0).stop_requested());
  EXPECT_EQ(consent.stored_grants(), 0u);
  // The held reply arrives late and is dropped.
  provider->held.at(0).answer({provider->requests.at(0)->request_digest, ConfirmationDecision::approve});
  EXPECT_EQ(consent.stored_grants(), 0u);
}

TEST_F(Consent, ProviderAnswersMapToTheirErrorsAndStoreNothing) {
  using Mode = ScriptedProvider::Mode;
  const struct {
    Mode mode;
    const char* message;
    const char* code;
  } rows[] = {
      {Mode::upper_case_digest, "confirmation response did not match the exact request digest",
       "authorization_scope_mismatch"},
      {Mode::decline, "confirmation was declined", "authorization_declined"},
      {Mode::cancel, "confirmation was canceled", "authorization_canceled"},
      {Mode::fail, "confirmation provider failed: the prompt window could not open",
       "authorization_host_failed"},
      {Mode::throws, "confirmation provider failed: provider exploded", "authorization_host_failed"},
  };
  auto bound = bind_context(authorization, "pub");
  for (const auto& row : rows) {
    ConsentRegistry consent("daemon-1", std::make_shared<ScriptedProvider>(row.mode), clock);
    const ProtectedAdmission result = admit(consent, *bound->context);
    const ConfirmationError* error = refusal(result);
    ASSERT_TRUE(error) << row.message;
    EXPECT_EQ(error->message(), row.message);
    EXPECT_EQ(error->refusal_code(), row.code);
    EXPECT_EQ(consent.stored_grants(), 0u);
  }
  ConsentRegistry without("daemon-1", nullptr, clock);
  const ProtectedAdmission result = admit(without, *bound->context);
  ASSERT_TRUE(refusal(result));
  EXPECT_EQ(refusal(result)->message(), "no request-bound confirmation provider is available");
  EXPECT_EQ(refusal(result)->refusal_code(), "authorization_required");
}

TEST_F(Consent, AChangedPolicyDigestOrModeAsksAgain) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  ConsentRegistry consent("daemon-1", provider, clock);
  auto original = bind_context(authorization, "pub");
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *original->context)));
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *original->context)));
  EXPECT_EQ(provider->request_count(), 1u);

  // Same runtime generation and sessions, another user policy: the old grant no longer holds.
  SessionAuthorizationRegistry changed_policy(config_with("user-b"), clock);
  auto changed = bind_context(changed_policy, "pub");
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *changed->context)));
  EXPECT_EQ(provider->request_count(), 2u);

  SessionAuthorizationRegistry bounded_registry(config_with("user-b"), clock);
  auto bounded = bind_context(bounded_registry, "pub", M::bounded, std::make_shared<testing::FakeManifest>());
  ConsentGrant held =
      *consent.find_valid_grant(*changed->context, "computer_history", std::nullopt, history_resource());
  EXPECT_FALSE(
      consent.find_valid_grant(*bounded->context, "computer_history", std::nullopt, history_resource()));
  EXPECT_TRUE(held.revoked());
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *changed->context)));
  EXPECT_EQ(provider->request_count(), 3u);
}

TEST_F(Consent, GrantLifetimesRunOnTheMonotonicClock) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  ConsentRegistry consent("daemon-1", provider, clock);
  SessionAuthorizationConfig config = config_with("user-a");
  config.session_ttl_ceiling = 24h;
  config.idle_ttl_ceiling = 24h;
  SessionAuthorizationRegistry long_lived(config, clock);
  auto bound = bind_context(long_lived, "pub", M::standard, nullptr, 20h, 20h);
  ASSERT_TRUE(bound);
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(consent, *bound->context)));
  for (int i = 0; i < 16; ++i) {  // used just before each idle end: 8 hours in all
    clock.advance(1799s);
    ASSERT_TRUE(
        consent.find_valid_grant(*bound->context, "computer_history", std::nullopt, history_resource()))
        << i;
  }
  clock.advance(1799s);  // past the absolute lifetime though used a moment ago
  EXPECT_FALSE(
      consent.find_valid_grant(*bound->context, "computer_history", std::nullopt, history_resource()));
  EXPECT_EQ(consent.stored_grants(), 0u);
  EXPECT_EQ(provider->request_count(), 1u);
}

TEST_F(Consent, ACancelledCallReleasesTheConfirmationLock) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::hold);
  ConsentRegistry consent("daemon-1", provider, clock);
  SessionRegistry sessions(clock);
  auto bound = bind_context(authorization, "pub");
  support::runtime::Runtime runtime(support::runtime::RuntimeOptions{.max_workers = 2});
  auto task = runtime.spawn([&](std::stop_token stop) {
    SessionAdmissionRequest request;
    request.key = "s";
    request.transport_session_id = "direct-1";
    auto lease = sessions.admit_session_call(request);
    return admit(consent, *bound->context, stop);
  });
  ASSERT_TRUE(eventually([&] { return provider->request_count() == 1; }));
  task.request_stop();
  auto result = task.get();
  ASSERT_TRUE(result);
  ASSERT_TRUE(refusal(*result));
  EXPECT_EQ(refusal(*result)->kind, K::canceled);
  EXPECT_EQ(sessions.session_record("s")->in_flight_calls, 0u);
  EXPECT_TRUE(provider->stops.at(0).stop_requested());
  // The next call gets its own prompt at once.
  provider->mode = ScriptedProvider::Mode::approve;
  EXPECT_TRUE(std::holds_alternative<Granted>(admit(consent, *bound->context)));
}

TEST_F(Consent, ManyConsentsOnASmallPoolAllFinish) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  ConsentRegistry consent("daemon-1", provider, clock);
  auto bound = bind_context(authorization, "pub");
  support::runtime::Runtime runtime(support::runtime::RuntimeOptions{.max_workers = 2});
  std::vector<support::runtime::Task<bool>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(runtime.spawn([&, i](std::stop_token stop) {
      Json resource = history_resource();
      resource["n"] = i;
      return std::holds_alternative<Granted>(admit(consent, *bound->context, stop, resource));
    }));
  }
  for (auto& task : tasks) {
    ASSERT_TRUE(task.wait_for(velkor_test::scaled(velkor_test::kPatience)));
    EXPECT_TRUE(task.get().value());
  }
  EXPECT_EQ(provider->request_count(), 6u);
}

// Moves the wall clock on while the monotonic clock stays.
class SplitClock final : public support::runtime::Clock {
 public:
  explicit SplitClock(support::runtime::ManualClock& base) : base_(base) {}
  std::chrono::steady_clock::time_point now_monotonic() const override { return base_.now_monotonic(); }
  std::chrono::system_clock::time_point now_wall() const override { return base_.now_wall() + offset.load(); }
  bool sleep_for(std::stop_token token, std::chrono::nanoseconds d) override {
    return base_.sleep_for(token, d);
  }
  std::atomic<std::chrono::nanoseconds> offset{std::chrono::nanoseconds(0)};

 private:
  support::runtime::ManualClock& base_;
};

TEST_F(Consent, AnApprovalAfterTheWallClockPassedTheExpiryIsRefused) {
  SplitClock split(clock);
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  provider->before_answer = [&] { split.offset = std::chrono::nanoseconds(121s); };
  ConsentRegistry consent("daemon-1", provider, split);
  auto bound = bind_context(authorization, "pub");
  const ProtectedAdmission result = admit(consent, *bound->context);
  ASSERT_TRUE(refusal(result));
  EXPECT_EQ(refusal(result)->message(), "confirmation expired before activation");
  EXPECT_EQ(refusal(result)->refusal_code(), "authorization_expired");
  EXPECT_EQ(consent.stored_grants(), 0u);
}

TEST_F(Consent, RequestsCarryConsecutiveGenerationsAndTheirBinding) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::decline);
  ConsentRegistry consent("daemon-7", provider, clock);
  auto bound = bind_context(authorization, "pub");
  admit(consent, *bound->context);
  admit(consent, *bound->context);
  ASSERT_EQ(provider->request_count(), 2u);
  const ProtectedConsentRequest& a = *provider->requests[0];
  const ProtectedConsentRequest& b = *provider->requests[1];
  EXPECT_EQ(b.generation, a.generation + 1);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_EQ(a.nonce.size(), 36u);
  EXPECT_EQ(a.schema, "ovro-protected-consent-request-v1");
  EXPECT_EQ(a.daemon_instance, "daemon-7");
  EXPECT_EQ(a.expires_unix_ms, 1'750'000'000'000u + 120'000u);
  EXPECT_EQ(a.public_session, "pub");
  EXPECT_EQ(a.transport_session, "direct-pub");
  EXPECT_EQ(a.user_policy_sha256, "user-a");
  EXPECT_EQ(a.managed_policy_sha256, "managed-1");
  EXPECT_EQ(a.request_digest, compute_request_digest(a));
  EXPECT_EQ(a.request_digest.size(), 64u);
}

TEST_F(Consent, SessionLabelsFallBackToCompatibility) {
  AuthorizationContext bare(AuthorizationContext::Fields{}, clock);
  EXPECT_EQ(consent_session_labels(bare, std::nullopt).public_session, "compatibility");
  EXPECT_EQ(consent_session_labels(bare, std::nullopt).transport_session, "compatibility");
  EXPECT_EQ(consent_session_labels(bare, "call-label").public_session, "call-label");
  EXPECT_EQ(consent_session_labels(bare, "call-label").transport_session, "call-label");
}

TEST_F(Consent, RevokingForAResourceRemovesExactlyThatGrant) {
  auto provider = std::make_shared<ScriptedProvider>(ScriptedProvider::Mode::approve);
  auto consent = std::make_unique<ConsentRegistry>("daemon-1", provider, clock);
  auto bound = bind_context(authorization, "pub");
  Json other = history_resource();
  other["operation"] = "history_status";
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(*consent, *bound->context)));
  ASSERT_TRUE(std::holds_alternative<Granted>(admit(*consent, *bound->context, {}, other)));
  EXPECT_FALSE(
      consent->revoke_grant_for_resource(*bound->context, std::nullopt, "clipboard", history_resource()));
  auto removed = consent->revoke_grant_for_resource(*bound->context, std::nullopt, "computer_history",
                                                    history_resource());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->revoked());
  EXPECT_EQ(consent->stored_grants(), 1u);
  ConsentGrant kept = *consent->find_valid_grant(*bound->context, "computer_history", std::nullopt, other);
  consent.reset();
  EXPECT_TRUE(kept.revoked());
}

TEST(ConsentDigests, ResourceDigestCoversClassAndResourceAndSurvivesInvalidUtf8) {
  const Json resource{{"kind", "system_clipboard"}, {"b", 1}, {"a", "x"}};
  EXPECT_EQ(resource_digest("clipboard", resource),
            support::crypto::sha256_hex(std::string_view(
                R"({"adapter_id":"clipboard","resource":{"a":"x","b":1,"kind":"system_clipboard"}})")));
  EXPECT_NE(resource_digest("clipboard", resource), resource_digest("desktop_input", resource));
  const Json broken{{"path", std::string("a\xff")}};
  const Json replaced{{"path", std::string("a\xEF\xBF\xBD")}};
  EXPECT_EQ(resource_digest("clipboard", broken), resource_digest("clipboard", replaced));
}

// Numbers that are not integers are written in their shortest round-trip digits: fixed notation from
// 1e-5 up to 1e16 (an integral value keeps ".0"), exponent notation outside it with no "+" and no
// zero padding ("1e300", "1.5e-7"). The digest is over exactly this text, so it must never drift.
TEST(ConsentDigests, FloatsAreDigestedInTheirShortestRoundTripForm) {
  const Json resource{{"big", 1e300},       {"small", 1.5e-7},       {"tiny", 0.00001},
                      {"tinier", 0.000001}, {"quarter", 0.25},       {"whole", 1e15},
                      {"huge", 1e16},       {"negative", -2.5e-300}, {"integer", 10000000000000000}};
  const std::string text = R"({"adapter_id":"clipboard","resource":{"big":1e300,"huge":1e16,)"
                           R"("integer":10000000000000000,"negative":-2.5e-300,"quarter":0.25,)"
                           R"("small":1.5e-7,"tinier":1e-6,"tiny":0.00001,"whole":1000000000000000.0}})";
  EXPECT_EQ(support::json::write_compact(Json{{"adapter_id", "clipboard"}, {"resource", resource}}), text);
  EXPECT_EQ(resource_digest("clipboard", resource), support::crypto::sha256_hex(text));
  auto read_back = support::json::parse(text);
  ASSERT_TRUE(read_back);
  EXPECT_EQ((*read_back)["resource"], resource);
}

std::string python_digest(const std::filesystem::path& file) {
  const std::string command =
      "python3 -c 'import json,hashlib,sys; v=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
      "print(hashlib.sha256(json.dumps(v,sort_keys=True,separators=(\",\",\":\"),ensure_ascii=False)"
      ".encode(\"utf-8\")).hexdigest())' " +
      file.string();
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      output += buffer;
    }
    ::pclose(pipe);
  }
  while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) {
    output.pop_back();
  }
  return output;
}

TEST(ConsentDigests, RequestDigestMatchesAnIndependentComputation) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) {
    controls.push_back(c);
  }
  ProtectedConsentRequest request;
  request.nonce = "2b1c0f7e-8a4d-4c3b-9f6e-0d1a2b3c4d5e";
  request.generation = 18'446'744'073'709'551'615u;
  request.daemon_instance = "daemon \"one\" \\ two";
  request.permission_mode = SessionPermissionMode::bounded;
  request.managed_policy_sha256 = std::nullopt;
  request.user_policy_sha256 = std::string(64, 'a');
  request.operation = "file_transfer_and_output";
  request.risk_class = ToolRiskClass::unclassified;
  request.public_session = "pública ✓ 🦊";
  request.transport_session = "direct-\u2028-\x7f";
  request.resource = Json{{"kind", "canonical_file_path_and_destination"},
                          {"Zeta", Json::array({1, -2, true, nullptr, controls})},
                          {"alpha", {{"é", 1}, {"e", 2}, {"🦊", 3}, {"z", 4}}},
                          {"canonical_path", "/tmp/a\tb\nc"}};
  request.human_summary = "Allow Ovro to write " + controls + " using stop_recording";
  request.expires_unix_ms = 1'750'000'120'000u;
  request.request_digest = compute_request_digest(request);

  velkor_test::TempDir dir("consent");
  const auto file = dir.write("request.json", support::json::write_pretty(consent_request_to_value(request)));
  EXPECT_EQ(python_digest(file), request.request_digest);
  EXPECT_NE(support::json::write_compact(consent_request_to_value(request)).find("\\u001f"),
            std::string::npos);
}

}  // namespace
}  // namespace ovro_driver_core
