#pragma once

// Doubles for the services admission reads (manifest, policies) and a small fixture that binds
// authorization contexts on a manual clock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/authorization.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"

namespace ovro_driver_core::testing {

using namespace std::chrono_literals;

class FakeManifest final : public CapabilityManifest {
 public:
  bool expires_after = true;
  bool idle_timeout = true;
  std::optional<std::string> lifetime_failure;
  std::optional<std::string> touch_failure;
  ToolSetMembership membership = ToolSetMembership::allowed;
  std::optional<std::string> resource_refusal;
  std::optional<std::string> browser_refusal;
  mutable std::mutex mutex;
  mutable std::vector<std::string> admitted_classes;
  mutable std::vector<support::json::Value> admitted_resources;  // beside their classes
  int touches = 0;

  bool has_expires_after() const override { return expires_after; }
  bool has_idle_timeout() const override { return idle_timeout; }
  std::optional<std::string> check_lifetime() const override { return lifetime_failure; }
  // Runs on each touch before it is counted: a test may hold the call there.
  std::function<void()> on_touch;
  std::optional<std::string> touch_activity() override {
    if (on_touch) {
      on_touch();
    }
    std::scoped_lock lock(mutex);
    ++touches;
    return touch_failure;
  }
  ToolSetMembership tool_set_contains(std::string_view) const override { return membership; }
  std::optional<std::string> admits_protected_resource(std::string_view class_name,
                                                       const support::json::Value& resource) const override {
    std::scoped_lock lock(mutex);
    admitted_classes.emplace_back(class_name);
    admitted_resources.push_back(resource);
    return resource_refusal;
  }
  std::optional<std::string> bounded_browser_resource_from_args(std::string_view,
                                                                const support::json::Value&) const override {
    return browser_refusal;
  }
};

class FakePolicies final : public PermissionPolicies {
 public:
  std::optional<CallGateDecision> decision;  // unset: allowed
  mutable int evaluations = 0;

  CallGateDecision evaluate(std::string_view, const support::json::Value&) const override {
    ++evaluations;
    if (decision) {
      return *decision;
    }
    return CallGateAllowed{};
  }
};

inline SessionAuthorizationConfig open_config(Id128 generation = support::uuid::v4_bytes()) {
  return SessionAuthorizationConfig{
      .user_policy_digest = std::nullopt,
      .managed_policy_digest = std::nullopt,
      .session_ttl_ceiling = std::chrono::nanoseconds(24h),
      .idle_ttl_ceiling = std::chrono::nanoseconds(1h),
      .allowed_modes = {SessionPermissionMode::standard, SessionPermissionMode::bounded,
                        SessionPermissionMode::unrestricted},
      .trusted_risk_acceptance = true,
      .per_session_delegation = true,
      .runtime_generation = generation,
  };
}

struct BoundContext {
  TrustedHostLease lease;
  ActionConnection connection;
  std::shared_ptr<AuthorizationContext> context;
};

// Binds and attaches one context for `public_session` on `transport`; none on any error.
inline std::optional<BoundContext> bind_context_on(
    SessionAuthorizationRegistry& registry, const std::string& public_session, const std::string& transport,
    SessionPermissionMode mode = SessionPermissionMode::standard,
    std::shared_ptr<CapabilityManifest> manifest = nullptr, std::chrono::nanoseconds session_ttl = 1h,
    std::chrono::nanoseconds idle_ttl = 10min) {
  auto [lease, connection] = registry.new_trusted_host_lease();
  AuthorizationBindRequest request{.public_session = public_session,
                                   .transport_session = transport,
                                   .session_ttl = session_ttl,
                                   .idle_ttl = idle_ttl,
                                   .capability_manifest = std::move(manifest),
                                   .permission_mode = mode};
  if (!registry.bind(lease, connection, request)) {
    return std::nullopt;
  }
  auto context = registry.attach(connection, public_session, transport);
  if (!context) {
    return std::nullopt;
  }
  return BoundContext{lease, connection, *context};
}

// Binds and attaches one context on the session's own direct transport; none on any error.
inline std::optional<BoundContext> bind_context(SessionAuthorizationRegistry& registry,
                                                const std::string& public_session,
                                                SessionPermissionMode mode = SessionPermissionMode::standard,
                                                std::shared_ptr<CapabilityManifest> manifest = nullptr,
                                                std::chrono::nanoseconds session_ttl = 1h,
                                                std::chrono::nanoseconds idle_ttl = 10min) {
  return bind_context_on(registry, public_session, "direct-" + public_session, mode, std::move(manifest),
                         session_ttl, idle_ttl);
}

}  // namespace ovro_driver_core::testing
