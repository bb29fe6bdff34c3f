#include "ovro_driver_core/authorization.hpp"

#include <limits>
#include <vector>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "unix_millis.hpp"

namespace ovro_driver_core {

namespace {

using detail::unix_millis;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::optional<steady_clock::time_point> checked_add(steady_clock::time_point base, nanoseconds ttl) {
  const auto since = std::chrono::duration_cast<nanoseconds>(base.time_since_epoch()).count();
  if (ttl.count() > std::numeric_limits<nanoseconds::rep>::max() - since) {
    return std::nullopt;
  }
  return steady_clock::time_point(
      std::chrono::duration_cast<steady_clock::duration>(nanoseconds(since + ttl.count())));
}

// Contexts revoked under the registry's lock: their flags are set at once, and their waiters (calls,
// host tools' stop callbacks, consent grants) are woken when this goes, declared before the lock so
// that it goes after the lock is let go.
class Revoked {
 public:
  Revoked() = default;
  Revoked(const Revoked&) = delete;
  Revoked& operator=(const Revoked&) = delete;
  ~Revoked() {
    for (const auto& context : contexts_) {
      context->revoke();
    }
  }
  // Marks the context; the room for it is made before, so nothing fails once it is marked.
  void mark(const std::shared_ptr<AuthorizationContext>& context) {
    contexts_.reserve(contexts_.size() + 1);
    context->mark_revoked();
    contexts_.push_back(context);
  }

 private:
  std::vector<std::shared_ptr<AuthorizationContext>> contexts_;
};

}  // namespace

std::string_view session_authorization_error_message(SessionAuthorizationError error) {
  using E = SessionAuthorizationError;
  switch (error) {
    case E::runtime_closed:
      return "the owning runtime is not accepting new sessions";
    case E::delegation_disabled:
      return "trusted per-session mode delegation is not enabled for this daemon";
    case E::mode_above_ceiling:
      return "the requested session mode is outside the daemon authorization ceiling";
    case E::unrestricted_without_risk_acceptance:
      return "unrestricted session mode lacks trusted launch-time risk acceptance";
    case E::other_generation:
      return "the trusted host or action connection belongs to another daemon generation";
    case E::connection_not_owned:
      return "the action connection is not owned by this trusted host lease";
    case E::connection_already_bound:
      return "the action connection already has an authorization context";
    case E::session_already_bound:
      return "the public or transport session is already bound to a live authorization context";
    case E::no_live_context:
      return "the action connection has no live authorization context";
    case E::session_mismatch:
      return "the public or transport session does not match the bound authorization context";
    case E::expired:
      return "the authorization context expired";
    case E::ttl_invalid:
      return "session and idle TTLs must be non-zero and within the daemon ceiling";
    case E::bounded_without_manifest:
      return "bounded mode requires an immutable capability manifest";
    case E::manifest_unexpected:
      return "the capability manifest is unexpected";
    case E::manifest_invalid_for_mode:
      return "the capability manifest is invalid for the selected permission mode";
  }
  return "the capability manifest is unexpected";
}

AuthorizationContext::AuthorizationContext(Fields fields, const support::runtime::Clock& clock)
    : fields_(std::move(fields)),
      runtime_key_(runtime_key_of(fields_.runtime_generation)),
      namespace_prefix_(runtime_namespace_prefix(fields_.runtime_generation)),
      clock_(&clock),
      last_activity_(clock.now_monotonic()) {}

std::chrono::steady_clock::time_point AuthorizationContext::last_activity() const {
  std::scoped_lock lock(activity_mutex_);
  return last_activity_;
}

bool AuthorizationContext::expired() const {
  if (revoked()) {
    return true;
  }
  const auto now = clock_->now_monotonic();
  if (fields_.absolute_expiry && now >= *fields_.absolute_expiry) {
    return true;
  }
  if (!fields_.idle_ttl) {
    return false;
  }
  if (idle_expired_flag()) {
    return true;
  }
  std::scoped_lock lock(activity_mutex_);
  const nanoseconds elapsed = now > last_activity_ ? nanoseconds(now - last_activity_) : nanoseconds(0);
  if (elapsed < *fields_.idle_ttl) {
    return false;
  }
  idle_expired_.store(true, std::memory_order_release);
  return true;
}

std::optional<std::string> AuthorizationContext::check_live() const {
  if (expired()) {
    return std::string(kContextExpired);
  }
  if (fields_.capability_manifest) {
    if (auto text = fields_.capability_manifest->check_lifetime()) {
      return text;
    }
  }
  if (revoked()) {
    return std::string(kContextRevoked);
  }
  if (fields_.idle_ttl) {
    if (idle_expired_flag()) {
      return std::string(kContextIdleExceeded);
    }
    const auto now = clock_->now_monotonic();
    std::scoped_lock lock(activity_mutex_);
    const nanoseconds elapsed = now > last_activity_ ? nanoseconds(now - last_activity_) : nanoseconds(0);
    if (elapsed > *fields_.idle_ttl) {
      idle_expired_.store(true, std::memory_order_release);
      return std::string(kContextIdleExceeded);
    }
    last_activity_ = now;
  }
  if (fields_.capability_manifest) {
    if (auto text = fields_.capability_manifest->touch_activity()) {
      return text;
    }
  }
  return std::nullopt;
}

bool authorization_context_revoked(const AuthorizationContext& context) {
  return context.revoked();
}
bool authorization_context_expired(const AuthorizationContext& context) {
  return context.expired();
}
std::optional<std::string> check_authorization_context_live(const AuthorizationContext& context) {
  return context.check_live();
}

std::string runtime_key_of(const Id128& generation) {
  return support::uuid::format_simple(generation);
}

std::string runtime_namespace_prefix(const Id128& generation) {
  return "__ovro_runtime_" + runtime_key_of(generation) + ":";
}

std::string authorization_context_key(const AuthorizationContext& context) {
  return context.runtime_key();
}

std::string runtime_namespaced_session_key(const AuthorizationContext& context, std::string_view label) {
  std::string key = context.namespace_prefix();
  key.append(label);
  return key;
}

SessionAuthorizationRegistry::SessionAuthorizationRegistry(SessionAuthorizationConfig config,
                                                           const support::runtime::Clock& clock)
    : config_(std::move(config)), clock_(clock) {}

std::pair<TrustedHostLease, ActionConnection> SessionAuthorizationRegistry::new_trusted_host_lease() const {
  TrustedHostLease lease{.lease_id = support::uuid::v4_bytes(),
                         .runtime_generation = config_.runtime_generation};
  ActionConnection connection{.connection_id = support::uuid::v4_bytes(),
                              .runtime_generation = config_.runtime_generation,
                              .lease_id = lease.lease_id};
  return {lease, connection};
}

std::expected<void, SessionAuthorizationError> SessionAuthorizationRegistry::bind(
    const TrustedHostLease& lease, const ActionConnection& connection,
    const AuthorizationBindRequest& request) {
  using E = SessionAuthorizationError;
  if (!config_.per_session_delegation) {
    return std::unexpected(E::delegation_disabled);
  }
  if (lease.runtime_generation != config_.runtime_generation ||
      connection.runtime_generation != config_.runtime_generation) {
    return std::unexpected(E::other_generation);
  }
  if (connection.lease_id != lease.lease_id) {
    return std::unexpected(E::connection_not_owned);
  }
  if (!config_.allowed_modes.contains(request.permission_mode)) {
    return std::unexpected(E::mode_above_ceiling);
  }
  if (request.permission_mode == SessionPermissionMode::unrestricted && !config_.trusted_risk_acceptance) {
    return std::unexpected(E::unrestricted_without_risk_acceptance);
  }
  if (request.session_ttl <= nanoseconds(0) || request.idle_ttl <= nanoseconds(0) ||
      !config_.session_ttl_ceiling || request.session_ttl > *config_.session_ttl_ceiling ||
      !config_.idle_ttl_ceiling || request.idle_ttl > *config_.idle_ttl_ceiling ||
      request.idle_ttl > request.session_ttl) {
    return std::unexpected(E::ttl_invalid);
  }
  if (request.permission_mode == SessionPermissionMode::bounded && !request.capability_manifest) {
    return std::unexpected(E::bounded_without_manifest);
  }
  if (request.capability_manifest &&
      ensure_manifest_live(*request.capability_manifest, request.permission_mode)) {
    return std::unexpected(E::manifest_invalid_for_mode);
  }
  // The purged contexts' waiters are woken once the lock is let go, whichever way bind ends.
  Revoked purged;
  std::scoped_lock lock(mutex_);
  std::erase_if(contexts_, [&purged](auto& item) {
    if (!item.second->expired()) {
      return false;
    }
    purged.mark(item.second);
    return true;
  });
  if (contexts_.contains(connection.connection_id)) {
    return std::unexpected(E::connection_already_bound);
  }
  for (const auto& [id, context] : contexts_) {
    const auto& f = context->fields();
    if (f.public_session == request.public_session || f.transport_session == request.transport_session) {
      return std::unexpected(E::session_already_bound);
    }
  }
  const auto now = clock_.now_monotonic();
  const auto ttl_ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.session_ttl).count();
  AuthorizationContext::Fields fields{
      .expires_at_unix_ms =
          saturating_add(unix_millis(clock_.now_wall()), static_cast<std::uint64_t>(ttl_ms)),
      .absolute_expiry = checked_add(now, request.session_ttl),
      .idle_ttl = request.idle_ttl,
      .runtime_generation = config_.runtime_generation,
      .public_session = request.public_session,
      .transport_session = request.transport_session,
      .user_policy_digest = config_.user_policy_digest,
      .managed_policy_digest = config_.managed_policy_digest,
      .capability_manifest = request.capability_manifest,
      .idle_ttl_applies_to_sessions = true,
      .lease_owned = true,
      .lease_id = lease.lease_id,
      .permission_mode = request.permission_mode,
  };
  contexts_.emplace(connection.connection_id,
                    std::make_shared<AuthorizationContext>(std::move(fields), clock_));
  return {};
}

std::expected<std::shared_ptr<AuthorizationContext>, SessionAuthorizationError>
SessionAuthorizationRegistry::attach(const ActionConnection& connection, std::string_view public_session,
                                     std::string_view transport_session) {
  using E = SessionAuthorizationError;
  if (connection.runtime_generation != config_.runtime_generation) {
    return std::unexpected(E::other_generation);
  }
  Revoked lapsed;
  std::scoped_lock lock(mutex_);
  auto it = contexts_.find(connection.connection_id);
  if (it == contexts_.end()) {
    return std::unexpected(E::no_live_context);
  }
  const auto& f = it->second->fields();
  if (f.runtime_generation != config_.runtime_generation) {
    return std::unexpected(E::other_generation);
  }
  if (it->second->expired()) {
    // Marked revoked as a bind's purge marks it: what lapses with it (its consent grants) goes now.
    lapsed.mark(it->second);
    contexts_.erase(it);
    return std::unexpected(E::expired);
  }
  if (f.public_session && f.transport_session && *f.public_session == public_session &&
      *f.transport_session == transport_session) {
    return it->second;
  }
  return std::unexpected(E::session_mismatch);
}

bool SessionAuthorizationRegistry::revoke_connection(const ActionConnection& connection) {
  if (connection.runtime_generation != config_.runtime_generation) {
    return false;
  }
  std::shared_ptr<AuthorizationContext> removed;
  {
    std::scoped_lock lock(mutex_);
    auto it = contexts_.find(connection.connection_id);
    if (it == contexts_.end()) {
      return false;
    }
    removed = std::move(it->second);
    contexts_.erase(it);
  }
  removed->revoke();
  return true;
}

std::size_t SessionAuthorizationRegistry::remove_lease(const TrustedHostLease& lease) {
  if (lease.runtime_generation != config_.runtime_generation) {
    return 0;
  }
  Revoked removed;
  std::scoped_lock lock(mutex_);
  return std::erase_if(contexts_, [&](auto& item) {
    const auto& f = item.second->fields();
    if (!f.lease_owned || f.lease_id != lease.lease_id) {
      return false;
    }
    removed.mark(item.second);
    return true;
  });
}

std::size_t SessionAuthorizationRegistry::revoke_all() {
  Revoked removed;
  std::scoped_lock lock(mutex_);
  for (auto& [id, context] : contexts_) {
    removed.mark(context);
  }
  const std::size_t count = contexts_.size();
  contexts_.clear();
  return count;
}

std::size_t SessionAuthorizationRegistry::size() const {
  std::scoped_lock lock(mutex_);
  return contexts_.size();
}

std::pair<TrustedHostLease, ActionConnection> new_trusted_host_lease(
    const SessionAuthorizationRegistry& registry) {
  return registry.new_trusted_host_lease();
}

std::expected<void, SessionAuthorizationError> bind_authorization_context(
    SessionAuthorizationRegistry& registry, const TrustedHostLease& lease, const ActionConnection& connection,
    const AuthorizationBindRequest& request) {
  return registry.bind(lease, connection, request);
}

std::expected<std::shared_ptr<AuthorizationContext>, SessionAuthorizationError> attach_action_connection(
    SessionAuthorizationRegistry& registry, const ActionConnection& connection,
    std::string_view public_session, std::string_view transport_session) {
  return registry.attach(connection, public_session, transport_session);
}

bool revoke_connection_authorization(SessionAuthorizationRegistry& registry,
                                     const ActionConnection& connection) {
  return registry.revoke_connection(connection);
}

std::size_t remove_connection_authorizations(SessionAuthorizationRegistry& registry,
                                             const TrustedHostLease& lease) {
  return registry.remove_lease(lease);
}

std::size_t revoke_all_authorization_contexts(SessionAuthorizationRegistry& registry) {
  return registry.revoke_all();
}

}  // namespace ovro_driver_core
