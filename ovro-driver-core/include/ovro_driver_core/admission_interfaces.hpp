#pragma once

// What admission needs of the capability manifest, the permission policies and the capture-scope
// tables. Those are built elsewhere; admission sees them only through these interfaces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ovro_driver_core/permission_mode.hpp"
#include "ovro_driver_core/risk_class.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

enum class ToolSetMembership : std::uint8_t { allowed = 0, denied = 1, ask = 2, none = 3 };

// A bound capability manifest: shared and immutable apart from its own idle clock. Each check answers
// nothing when it passes, else the refusal text.
class CapabilityManifest {
 public:
  virtual ~CapabilityManifest() = default;
  virtual bool has_expires_after() const = 0;
  virtual bool has_idle_timeout() const = 0;
  virtual std::optional<std::string> check_lifetime() const = 0;
  // Runs the lifetime check and, when it passes, moves the idle deadline on.
  virtual std::optional<std::string> touch_activity() = 0;
  // `type_text_chars` counts as `type_text`.
  virtual ToolSetMembership tool_set_contains(std::string_view tool) const = 0;
  virtual std::optional<std::string> admits_protected_resource(
      std::string_view class_name, const support::json::Value& resource) const = 0;
  virtual std::optional<std::string> bounded_browser_resource_from_args(
      std::string_view tool, const support::json::Value& arguments) const = 0;
};

// Bounded mode needs both durations; otherwise the lifetime check decides.
std::optional<std::string> ensure_manifest_live(const CapabilityManifest& manifest,
                                                SessionPermissionMode mode);

struct CallGateDenied {
  std::string text;
};
struct CallGateEvaluationError {
  std::string text;
};
struct CallGateLoadingError {
  std::string text;
};
struct CallGateAllowed {
  ToolCallRiskProfile profile;
};

// Variants in their numbered order: 0 Denied, 1 EvaluationError, 2 LoadingError, 3 Allowed.
using CallGateDecision =
    std::variant<CallGateDenied, CallGateEvaluationError, CallGateLoadingError, CallGateAllowed>;

// "Permission denied: …", "Policy evaluation error: …", "Policy loading error: …"; empty for Allowed.
std::string call_gate_decision_text(const CallGateDecision& decision);

// The managed and user permission policies, evaluated in that order.
class PermissionPolicies {
 public:
  virtual ~PermissionPolicies() = default;
  virtual CallGateDecision evaluate(std::string_view tool, const support::json::Value& arguments) const = 0;
};

}  // namespace ovro_driver_core
