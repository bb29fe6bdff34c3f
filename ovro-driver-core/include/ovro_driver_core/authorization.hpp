#pragma once

// Authorization contexts: what one action connection of a trusted host may do, for which public and
// transport session, how long, and under which capability manifest. One registry per runtime.
//
// Lock order: the registry's mutex, then a context's last-activity mutex; neither is held together with
// a session-table lock.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "ovro_driver_core/permission_mode.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_core {

class CapabilityManifest;

using Id128 = support::uuid::Bytes;

struct TrustedHostLease {
  Id128 lease_id{};
  Id128 runtime_generation{};
};

struct ActionConnection {
  Id128 connection_id{};
  Id128 runtime_generation{};
  Id128 lease_id{};
};

struct AuthorizationBindRequest {
  std::string public_session;
  std::string transport_session;
  std::chrono::nanoseconds session_ttl{0};
  std::chrono::nanoseconds idle_ttl{0};
  std::shared_ptr<CapabilityManifest> capability_manifest;
  SessionPermissionMode permission_mode = SessionPermissionMode::standard;
};

enum class SessionAuthorizationError : std::uint8_t {
  runtime_closed = 0,
  delegation_disabled = 1,
  mode_above_ceiling = 2,
  unrestricted_without_risk_acceptance = 3,
  other_generation = 4,
  connection_not_owned = 5,
  connection_already_bound = 6,
  session_already_bound = 7,
  no_live_context = 8,
  session_mismatch = 9,
  expired = 10,
  ttl_invalid = 11,
  bounded_without_manifest = 12,
  manifest_unexpected = 13,
  manifest_invalid_for_mode = 14,
};

std::string_view session_authorization_error_message(SessionAuthorizationError error);

inline constexpr std::string_view kContextExpired = "authorization context expired";
inline constexpr std::string_view kContextRevoked = "authorization context has been revoked";
inline constexpr std::string_view kContextIdleExceeded = "authorization context idle timeout exceeded";

// Built by bind; shared by the registry and every call that resolved it. Revocation and idle expiry
// are one-way flags that holders see at their next check.
class AuthorizationContext {
 public:
  struct Fields {
    std::uint64_t expires_at_unix_ms = 0;
    std::optional<std::chrono::steady_clock::time_point> absolute_expiry;
    std::optional<std::chrono::nanoseconds> idle_ttl;
    Id128 runtime_generation{};
    std::optional<std::string> public_session;
    std::optional<std::string> transport_session;
    std::optional<std::string> user_policy_digest;
    std::optional<std::string> managed_policy_digest;
    std::shared_ptr<CapabilityManifest> capability_manifest;
    bool idle_ttl_applies_to_sessions = false;
    bool lease_owned = false;
    Id128 lease_id{};
    SessionPermissionMode permission_mode = SessionPermissionMode::standard;
  };

  // `clock` must outlive the context.
  AuthorizationContext(Fields fields, const support::runtime::Clock& clock);

  const Fields& fields() const { return fields_; }
  // The runtime generation's key and its session-namespace prefix, written once: every call reads them.
  const std::string& runtime_key() const { return runtime_key_; }
  const std::string& namespace_prefix() const { return namespace_prefix_; }
  SessionPermissionMode permission_mode() const { return fields_.permission_mode; }
  const std::shared_ptr<CapabilityManifest>& capability_manifest() const {
    return fields_.capability_manifest;
  }

  bool revoked() const { return revoked_flag_.load(std::memory_order_acquire); }
  // Sets the flag and wakes whatever waits on the revocation (and runs its stop callbacks).
  void revoke() {
    mark_revoked();
    revoked_.request_stop();
  }
  // Sets the flag only: the registry marks contexts under its lock and wakes their waiters after it
  // has let the lock go, as a waiter's callback may well call back into the registry.
  void mark_revoked() { revoked_flag_.store(true, std::memory_order_release); }
  // Stopped once the context is revoked: a call's waits end with it, and what lapses with this
  // authorization (its consent grants) holds a copy.
  std::stop_token revocation() const { return revoked_.get_token(); }
  bool idle_expired_flag() const { return idle_expired_.load(std::memory_order_acquire); }

  // Revoked, past the absolute expiry, or idle at least the idle TTL.
  bool expired() const;
  // Nothing, or why the context may not act now. Success counts as activity.
  std::optional<std::string> check_live() const;

  std::chrono::steady_clock::time_point last_activity() const;

 private:
  Fields fields_;
  std::string runtime_key_;
  std::string namespace_prefix_;
  const support::runtime::Clock* clock_;
  // Set once and never cleared; the flag first, then the stop source, so that waits can end on it.
  std::atomic<bool> revoked_flag_{false};
  std::stop_source revoked_;
  mutable std::atomic<bool> idle_expired_{false};
  mutable std::mutex activity_mutex_;
  mutable std::chrono::steady_clock::time_point last_activity_;
};

bool authorization_context_revoked(const AuthorizationContext& context);
bool authorization_context_expired(const AuthorizationContext& context);
std::optional<std::string> check_authorization_context_live(const AuthorizationContext& context);

// 32 lowercase hexadecimal digits of the context's runtime generation.
std::string authorization_context_key(const AuthorizationContext& context);
std::string runtime_key_of(const Id128& generation);
// "__ovro_runtime_" + runtime key + ":" (+ label).
std::string runtime_namespace_prefix(const Id128& generation);
std::string runtime_namespaced_session_key(const AuthorizationContext& context, std::string_view label);

struct SessionAuthorizationConfig {
  std::optional<std::string> user_policy_digest;
  std::optional<std::string> managed_policy_digest;
  std::optional<std::chrono::nanoseconds> session_ttl_ceiling;
  std::optional<std::chrono::nanoseconds> idle_ttl_ceiling;
  std::set<SessionPermissionMode> allowed_modes;
  bool trusted_risk_acceptance = false;
  bool per_session_delegation = false;
  Id128 runtime_generation{};
};

class SessionAuthorizationRegistry {
 public:
  // `clock` must outlive the registry and every context it makes.
  explicit SessionAuthorizationRegistry(
      SessionAuthorizationConfig config,
      const support::runtime::Clock& clock = support::runtime::SystemClock::instance());

  const SessionAuthorizationConfig& config() const { return config_; }

  std::pair<TrustedHostLease, ActionConnection> new_trusted_host_lease() const;
  std::expected<void, SessionAuthorizationError> bind(const TrustedHostLease& lease,
                                                      const ActionConnection& connection,
                                                      const AuthorizationBindRequest& request);
  std::expected<std::shared_ptr<AuthorizationContext>, SessionAuthorizationError> attach(
      const ActionConnection& connection, std::string_view public_session,
      std::string_view transport_session);
  bool revoke_connection(const ActionConnection& connection);
  std::size_t remove_lease(const TrustedHostLease& lease);
  std::size_t revoke_all();
  std::size_t size() const;

 private:
  SessionAuthorizationConfig config_;
  const support::runtime::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<Id128, std::shared_ptr<AuthorizationContext>> contexts_;
};

// The operations under the names the kit uses.
std::pair<TrustedHostLease, ActionConnection> new_trusted_host_lease(
    const SessionAuthorizationRegistry& registry);
std::expected<void, SessionAuthorizationError> bind_authorization_context(
    SessionAuthorizationRegistry& registry, const TrustedHostLease& lease, const ActionConnection& connection,
    const AuthorizationBindRequest& request);
std::expected<std::shared_ptr<AuthorizationContext>, SessionAuthorizationError> attach_action_connection(
    SessionAuthorizationRegistry& registry, const ActionConnection& connection,
    std::string_view public_session, std::string_view transport_session);
bool revoke_connection_authorization(SessionAuthorizationRegistry& registry,
                                     const ActionConnection& connection);
std::size_t remove_connection_authorizations(SessionAuthorizationRegistry& registry,
                                             const TrustedHostLease& lease);
std::size_t revoke_all_authorization_contexts(SessionAuthorizationRegistry& registry);

}  // namespace ovro_driver_core
