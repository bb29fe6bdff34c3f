#include "ovro_driver_core/consent.hpp"

#include <algorithm>

#include "any_stop.hpp"
#include "support/crypto.hpp"
#include "support/uuid.hpp"
#include "unix_millis.hpp"

namespace ovro_driver_core {

namespace {

using detail::unix_millis;
using std::chrono::nanoseconds;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

struct ConfirmationReply::State {
  std::mutex mutex;
  std::optional<std::expected<ConfirmationResponse, std::string>> result;
  bool closed = false;
  std::stop_source wake;
};

void ConfirmationReply::settle(std::expected<ConfirmationResponse, std::string> result) const {
  {
    std::scoped_lock lock(state_->mutex);
    if (state_->closed || state_->result) {
      return;
    }
    state_->result.emplace(std::move(result));
  }
  state_->wake.request_stop();
}

void ConfirmationReply::answer(ConfirmationResponse response) const {
  settle(std::move(response));
}

void ConfirmationReply::fail(std::string text) const {
  settle(std::unexpected(std::move(text)));
}

std::string ConfirmationError::message() const {
  using K = ConfirmationErrorKind;
  switch (kind) {
    case K::no_provider:
      return "no request-bound confirmation provider is available";
    case K::declined:
      return "confirmation was declined";
    case K::canceled:
      return "confirmation was canceled";
    case K::provider_failed:
      return "confirmation provider failed: " + text;
    case K::digest_mismatch:
      return "confirmation response did not match the exact request digest";
    case K::expired:
      return "confirmation expired before activation";
    case K::outside_manifest:
      return "protected resource is outside the capability manifest: " + text;
  }
  return "confirmation provider failed: " + text;
}

std::string_view ConfirmationError::refusal_code() const {
  using K = ConfirmationErrorKind;
  switch (kind) {
    case K::no_provider:
      return "authorization_required";
    case K::declined:
      return "authorization_declined";
    case K::canceled:
      return "authorization_canceled";
    case K::provider_failed:
      return "authorization_host_failed";
    case K::digest_mismatch:
      return "authorization_scope_mismatch";
    case K::expired:
      return "authorization_expired";
    case K::outside_manifest:
      return "bounded_resource_outside_manifest";
  }
  return "authorization_host_failed";
}

Json consent_request_to_value(const ProtectedConsentRequest& request) {
  Json value = Json::object();
  value["daemon_instance"] = request.daemon_instance;
  value["expires_unix_ms"] = request.expires_unix_ms;
  value["generation"] = request.generation;
  value["human_summary"] = request.human_summary;
  value["managed_policy_sha256"] = optional_text(request.managed_policy_sha256);
  value["nonce"] = request.nonce;
  value["operation"] = request.operation;
  value["permission_mode"] = session_permission_mode_to_value(request.permission_mode);
  value["public_session"] = request.public_session;
  value["resource"] = request.resource;
  value["risk_class"] = std::string(tool_risk_class_name(request.risk_class));
  value["schema"] = request.schema;
  value["transport_session"] = request.transport_session;
  value["user_policy_sha256"] = optional_text(request.user_policy_sha256);
  return value;
}

std::string compact_json_sha256(const Json& value) {
  return support::crypto::sha256_hex(support::json::write_compact(value));
}

std::string compute_request_digest(const ProtectedConsentRequest& request) {
  return compact_json_sha256(consent_request_to_value(request));
}

std::string resource_digest(std::string_view class_name, const Json& resource) {
  Json value = Json::object();
  value["adapter_id"] = std::string(class_name);
  value["resource"] = resource;
  return compact_json_sha256(value);
}

ConsentSessionLabels consent_session_labels(const AuthorizationContext& context,
                                            const std::optional<std::string>& fallback) {
  const auto& f = context.fields();
  ConsentSessionLabels labels;
  labels.public_session = f.public_session ? *f.public_session : fallback ? *fallback : "compatibility";
  labels.transport_session = f.transport_session ? *f.transport_session : labels.public_session;
  return labels;
}

ConsentRegistry::ConsentRegistry(std::string daemon_instance, std::shared_ptr<ConfirmationProvider> provider,
                                 support::runtime::Clock& clock)
    : daemon_instance_(std::move(daemon_instance)), provider_(std::move(provider)), clock_(clock) {}

ConsentRegistry::~ConsentRegistry() {
  std::scoped_lock lock(grants_mutex_);
  for (auto& [key, stored] : grants_) {
    stored.grant.revoke();
  }
  grants_.clear();
}

void ConsentRegistry::drop_revoked_locked() {
  std::erase_if(grants_, [](auto& entry) {
    if (!entry.second.authorization.stop_requested()) {
      return false;
    }
    entry.second.grant.revoke();
    return true;
  });
}

ConsentRegistry::GrantKey ConsentRegistry::grant_key(const AuthorizationContext& context,
                                                     std::string_view class_name,
                                                     const std::optional<std::string>& fallback,
                                                     const Json& resource) const {
  ConsentSessionLabels labels = consent_session_labels(context, fallback);
  return {authorization_context_key(context), runtime_namespaced_session_key(context, labels.public_session),
          std::move(labels.transport_session), std::string(class_name),
          resource_digest(class_name, resource)};
}

std::optional<ConsentGrant> ConsentRegistry::find_by_key(const GrantKey& key,
                                                         const AuthorizationContext& context) {
  const auto now = clock_.now_monotonic();
  const auto& f = context.fields();
  std::scoped_lock lock(grants_mutex_);
  drop_revoked_locked();
  if (context.revoked()) {
    return std::nullopt;
  }
  auto it = grants_.find(key);
  if (it == grants_.end()) {
    return std::nullopt;
  }
  ConsentGrant& grant = it->second.grant;
  const bool valid = !grant.revoked() && nanoseconds(now - grant.last_used) < grant.idle_lifetime &&
                     nanoseconds(now - grant.created) < grant.absolute_lifetime &&
                     grant.permission_mode == f.permission_mode &&
                     grant.managed_policy_sha256 == f.managed_policy_digest &&
                     grant.user_policy_sha256 == f.user_policy_digest;
  if (!valid) {
    grant.revoke();
    grants_.erase(it);
    return std::nullopt;
  }
  grant.last_used = now;
  return grant;
}

std::optional<ConsentGrant> ConsentRegistry::find_valid_grant(const AuthorizationContext& context,
                                                              std::string_view class_name,
                                                              const std::optional<std::string>& fallback,
                                                              const Json& resource) {
  return find_by_key(grant_key(context, class_name, fallback, resource), context);
}

std::optional<ConsentGrant> ConsentRegistry::revoke_grant_for_resource(
    const AuthorizationContext& context, const std::optional<std::string>& fallback,
    std::string_view class_name, const Json& resource) {
  const GrantKey key = grant_key(context, class_name, fallback, resource);
  std::scoped_lock lock(grants_mutex_);
  auto it = grants_.find(key);
  if (it == grants_.end()) {
    return std::nullopt;
  }
  ConsentGrant removed = std::move(it->second.grant);
  grants_.erase(it);
  removed.revoke();
  return removed;
}

std::size_t ConsentRegistry::confirmations_waiting() const {
  std::scoped_lock lock(confirmation_mutex_);
  return waiting_;
}

std::size_t ConsentRegistry::stored_grants() const {
  std::scoped_lock lock(grants_mutex_);
  return static_cast<std::size_t>(std::count_if(grants_.begin(), grants_.end(), [](const auto& entry) {
    return !entry.second.authorization.stop_requested();
  }));
}

ProtectedConsentRequest ConsentRegistry::build_request(const ConsentRequestInputs& inputs) {
  const AuthorizationContext& context = *inputs.context;
  const auto& f = context.fields();
  ConsentSessionLabels labels = consent_session_labels(context, inputs.fallback_session_label);
  ProtectedConsentRequest request;
  const std::uint64_t now_ms = unix_millis(clock_.now_wall());
  request.nonce = support::uuid::v4();
  request.generation = request_counter_.fetch_add(1, std::memory_order_relaxed);
  request.daemon_instance = daemon_instance_;
  request.permission_mode = f.permission_mode;
  request.managed_policy_sha256 = f.managed_policy_digest;
  request.user_policy_sha256 = f.user_policy_digest;
  request.operation = inputs.class_name;
  request.risk_class = inputs.risk_class;
  request.public_session = std::move(labels.public_session);
  request.transport_session = std::move(labels.transport_session);
  request.resource = inputs.resource;
  request.human_summary = inputs.human_summary;
  request.expires_unix_ms = now_ms + kConsentRequestLifetimeMs;
  request.request_digest = compute_request_digest(request);
  return request;
}

std::expected<ConsentGrant, ConfirmationError> ConsentRegistry::confirm_and_grant(
    const ConsentRequestInputs& inputs, std::stop_token stop) {
  using K = ConfirmationErrorKind;
  // Waiting for the turn and for the answer both end when the call is stopped or its context revoked.
  const detail::AnyStop waits{stop, inputs.context->revocation()};
  {
    std::unique_lock lock(confirmation_mutex_);
    ++waiting_;
    const bool acquired = confirmation_free_.wait(lock, waits.token(), [&] { return !confirming_; });
    --waiting_;
    if (!acquired) {
      return std::unexpected(ConfirmationError{K::canceled, {}});
    }
    confirming_ = true;
  }
  struct Release {
    ConsentRegistry& registry;
    ~Release() {
      {
        std::scoped_lock lock(registry.confirmation_mutex_);
        registry.confirming_ = false;
      }
      registry.confirmation_free_.notify_one();
    }
  } release{*this};
  // The turn may have come after the call was stopped (a free turn is taken even by a stopped call):
  // nobody is asked for it.
  if (waits.token().stop_requested() || inputs.context->revoked()) {
    return std::unexpected(ConfirmationError{K::canceled, {}});
  }
  const GrantKey key =
      grant_key(*inputs.context, inputs.class_name, inputs.fallback_session_label, inputs.resource);
  if (auto grant = find_by_key(key, *inputs.context)) {
    return *grant;
  }
  return confirm_locked(inputs, key, waits.token());
}

std::expected<ConsentGrant, ConfirmationError> ConsentRegistry::confirm_locked(
    const ConsentRequestInputs& inputs, const GrantKey& key, std::stop_token stop) {
  using K = ConfirmationErrorKind;
  if (!provider_) {
    return std::unexpected(ConfirmationError{K::no_provider, {}});
  }
  auto request = std::make_shared<const ProtectedConsentRequest>(build_request(inputs));
  std::uint64_t now_ms = unix_millis(clock_.now_wall());
  if (now_ms > request->expires_unix_ms) {
    return std::unexpected(ConfirmationError{K::expired, {}});
  }
  if (compute_request_digest(*request) != request->request_digest) {
    return std::unexpected(ConfirmationError{K::digest_mismatch, {}});
  }
  if (request->expires_unix_ms <= now_ms) {
    return std::unexpected(ConfirmationError{K::expired, {}});
  }
  const auto remaining = std::chrono::milliseconds(request->expires_unix_ms - now_ms);

  auto state = std::make_shared<ConfirmationReply::State>();
  std::stop_source provider_stop;
  try {
    provider_->confirm(request, ConfirmationReply(state), provider_stop.get_token());
  } catch (const std::exception& error) {
    ConfirmationReply(state).fail(error.what());
  } catch (...) {
    ConfirmationReply(state).fail("the provider threw");
  }
  {
    std::stop_token wake = state->wake.get_token();
    std::stop_callback forward(stop, [&state] { state->wake.request_stop(); });
    if (!wake.stop_requested()) {
      clock_.sleep_for(wake, remaining);
    }
  }
  provider_stop.request_stop();
  std::optional<std::expected<ConfirmationResponse, std::string>> result;
  {
    std::scoped_lock lock(state->mutex);
    state->closed = true;
    result = std::move(state->result);
  }
  // An answer that came as the call was stopped grants nothing: the call goes no further.
  if (stop.stop_requested() || inputs.context->revoked()) {
    return std::unexpected(ConfirmationError{K::canceled, {}});
  }
  if (!result) {
    return std::unexpected(ConfirmationError{K::provider_failed, "request timed out"});
  }
  if (!*result) {
    return std::unexpected(ConfirmationError{K::provider_failed, std::move(result->error())});
  }
  const ConfirmationResponse& response = **result;
  if (response.request_digest != request->request_digest) {
    return std::unexpected(ConfirmationError{K::digest_mismatch, {}});
  }
  if (response.decision == ConfirmationDecision::cancel) {
    return std::unexpected(ConfirmationError{K::canceled, {}});
  }
  if (response.decision != ConfirmationDecision::approve) {
    return std::unexpected(ConfirmationError{K::declined, {}});
  }
  now_ms = unix_millis(clock_.now_wall());
  if (now_ms > request->expires_unix_ms) {
    return std::unexpected(ConfirmationError{K::expired, {}});
  }
  ProviderValue provider_value{};
  try {
    provider_value = provider_->approved();
  } catch (const std::exception& error) {
    return std::unexpected(ConfirmationError{K::provider_failed, error.what()});
  } catch (...) {
    return std::unexpected(ConfirmationError{K::provider_failed, "the provider threw"});
  }
  const auto& f = inputs.context->fields();
  const auto now = clock_.now_monotonic();
  ConsentGrant grant;
  grant.operation = inputs.class_name;
  grant.resource_digest = std::get<4>(key);
  grant.request_digest = request->request_digest;
  grant.provider_value = provider_value;
  grant.grant_id = support::uuid::v4_bytes();
  grant.managed_policy_sha256 = f.managed_policy_digest;
  grant.user_policy_sha256 = f.user_policy_digest;
  grant.created = now;
  grant.last_used = now;
  grant.idle_lifetime = inputs.idle_lifetime;
  grant.absolute_lifetime = inputs.absolute_lifetime;
  grant.permission_mode = f.permission_mode;
  {
    std::scoped_lock lock(grants_mutex_);
    // Checked under the store's lock: a revocation after this leaves the grant for the next sweep.
    if (inputs.context->revoked()) {
      return std::unexpected(ConfirmationError{K::canceled, {}});
    }
    drop_revoked_locked();
    grants_.insert_or_assign(key, StoredGrant{grant, inputs.context->revocation()});
  }
  return grant;
}

}  // namespace ovro_driver_core
