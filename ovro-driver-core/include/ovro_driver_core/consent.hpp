#pragma once

// Consent grants and the digest-bound confirmation requests the host's provider answers. Confirmations
// of one registry run one at a time; grants are reused while they hold.
//
// Nothing here runs a task and waits for it: the provider is called inline and answers through its
// reply from whichever thread it likes, so the confirmation lock is never held waiting on a pool.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "ovro_driver_core/authorization.hpp"
#include "ovro_driver_core/permission_mode.hpp"
#include "ovro_driver_core/risk_class.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {

using Json = support::json::Value;

inline constexpr std::string_view kConsentRequestSchema = "ovro-protected-consent-request-v1";
inline constexpr std::uint64_t kConsentRequestLifetimeMs = 120'000;

enum class ConfirmationErrorKind : std::uint8_t {
  no_provider = 0,
  declined = 1,
  canceled = 2,
  provider_failed = 3,
  digest_mismatch = 4,
  expired = 5,
  outside_manifest = 6,
};

struct ConfirmationError {
  ConfirmationErrorKind kind = ConfirmationErrorKind::no_provider;
  std::string text;  // provider_failed and outside_manifest only

  std::string message() const;
  std::string_view refusal_code() const;
  friend bool operator==(const ConfirmationError&, const ConfirmationError&) = default;
};

enum class ConfirmationDecision : std::uint8_t { approve = 0, decline = 1, cancel = 2 };

struct ConfirmationResponse {
  std::string request_digest;
  ConfirmationDecision decision = ConfirmationDecision::decline;
};

struct ProtectedConsentRequest {
  std::string schema{kConsentRequestSchema};
  std::string nonce;
  std::uint64_t generation = 0;
  std::string daemon_instance;
  SessionPermissionMode permission_mode = SessionPermissionMode::standard;
  std::optional<std::string> managed_policy_sha256;
  std::optional<std::string> user_policy_sha256;
  std::string operation;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;
  std::string public_session;
  std::string transport_session;
  Json resource;
  std::string human_summary;
  std::uint64_t expires_unix_ms = 0;
  std::string request_digest;
};

// The object that is digested and that a provider may show; its members print in byte order.
Json consent_request_to_value(const ProtectedConsentRequest& request);
// SHA-256 of the compact JSON form, 64 lowercase hexadecimal digits.
std::string compute_request_digest(const ProtectedConsentRequest& request);
std::string compact_json_sha256(const Json& value);
// Digest of {"adapter_id": class name, "resource": resource}.
std::string resource_digest(std::string_view class_name, const Json& resource);

// The provider's one answer. The first answer counts; later ones, and answers after the driver
// stopped waiting, are dropped.
class ConfirmationReply {
 public:
  struct State;
  explicit ConfirmationReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void answer(ConfirmationResponse response) const;
  void fail(std::string text) const;

 private:
  void settle(std::expected<ConfirmationResponse, std::string> result) const;
  std::shared_ptr<State> state_;
};

using ProviderValue = std::array<std::uint64_t, 2>;

class ConfirmationProvider {
 public:
  virtual ~ConfirmationProvider() = default;
  // Called once after each approval; the value is stored unread in the grant.
  virtual ProviderValue approved() = 0;
  // Must return promptly and answer through `reply`, now or later, from any thread. `stop` is
  // requested once the driver stops waiting (time-out, cancelled call), so a prompt can close.
  virtual void confirm(std::shared_ptr<const ProtectedConsentRequest> request, ConfirmationReply reply,
                       std::stop_token stop) = 0;
};

struct ConsentGrant {
  std::string operation;
  std::string resource_digest;
  std::string request_digest;
  ProviderValue provider_value{};
  std::shared_ptr<std::atomic<bool>> revoked_flag = std::make_shared<std::atomic<bool>>(false);
  Id128 grant_id{};
  std::optional<std::string> managed_policy_sha256;
  std::optional<std::string> user_policy_sha256;
  std::chrono::steady_clock::time_point created;
  std::chrono::steady_clock::time_point last_used;
  std::chrono::nanoseconds idle_lifetime{0};
  std::chrono::nanoseconds absolute_lifetime{0};
  SessionPermissionMode permission_mode = SessionPermissionMode::standard;

  bool revoked() const { return revoked_flag->load(std::memory_order_acquire); }
  void revoke() const { revoked_flag->store(true, std::memory_order_release); }
};

struct ConsentRequestInputs {
  const AuthorizationContext* context = nullptr;
  std::string class_name;
  std::optional<std::string> fallback_session_label;
  Json resource;
  std::string human_summary;
  ToolRiskClass risk_class = ToolRiskClass::unclassified;
  std::chrono::nanoseconds idle_lifetime{0};
  std::chrono::nanoseconds absolute_lifetime{0};
};

struct ConsentSessionLabels {
  std::string public_session;
  std::string transport_session;
};

// Public: the context's public session, else the fallback, else "compatibility"; transport: the
// context's transport session, else the public label.
ConsentSessionLabels consent_session_labels(const AuthorizationContext& context,
                                            const std::optional<std::string>& fallback_session_label);

class ConsentRegistry {
 public:
  // `clock` must outlive the registry.
  ConsentRegistry(std::string daemon_instance, std::shared_ptr<ConfirmationProvider> provider,
                  support::runtime::Clock& clock = support::runtime::SystemClock::instance());
  // Revokes every stored grant, so copies held by running calls read as revoked.
  ~ConsentRegistry();
  ConsentRegistry(const ConsentRegistry&) = delete;
  ConsentRegistry& operator=(const ConsentRegistry&) = delete;

  const std::string& daemon_instance() const { return daemon_instance_; }

  std::optional<ConsentGrant> find_valid_grant(const AuthorizationContext& context,
                                               std::string_view class_name,
                                               const std::optional<std::string>& fallback_session_label,
                                               const Json& resource);
  // Takes the confirmation lock (stop-aware), looks for a grant once more, then builds the request and
  // has it confirmed. A stopped call ends as canceled, and so does one whose context was revoked: it
  // is never put to the person, and an answer that comes after the revocation stores no grant.
  std::expected<ConsentGrant, ConfirmationError> confirm_and_grant(const ConsentRequestInputs& inputs,
                                                                   std::stop_token stop);
  // The removed grant, revoked, or nothing.
  std::optional<ConsentGrant> revoke_grant_for_resource(
      const AuthorizationContext& context, const std::optional<std::string>& fallback_session_label,
      std::string_view class_name, const Json& resource);

  // Calls queued behind the confirmation lock right now (diagnostics and tests).
  std::size_t confirmations_waiting() const;
  std::size_t stored_grants() const;

 private:
  using GrantKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  GrantKey grant_key(const AuthorizationContext& context, std::string_view class_name,
                     const std::optional<std::string>& fallback_session_label, const Json& resource) const;
  std::optional<ConsentGrant> find_by_key(const GrantKey& key, const AuthorizationContext& context);
  ProtectedConsentRequest build_request(const ConsentRequestInputs& inputs);
  std::expected<ConsentGrant, ConfirmationError> confirm_locked(const ConsentRequestInputs& inputs,
                                                                const GrantKey& key, std::stop_token stop);

  const std::string daemon_instance_;
  std::atomic<std::uint64_t> request_counter_{0};
  const std::shared_ptr<ConfirmationProvider> provider_;
  support::runtime::Clock& clock_;

  // A grant lasts no longer than the authorization that was asked for it.
  struct StoredGrant {
    ConsentGrant grant;
    std::stop_token authorization;
  };
  // Removes, and marks revoked, every grant whose authorization has been revoked.
  void drop_revoked_locked();

  mutable std::mutex grants_mutex_;
  std::map<GrantKey, StoredGrant> grants_;

  mutable std::mutex confirmation_mutex_;
  std::condition_variable_any confirmation_free_;
  bool confirming_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace ovro_driver_core
