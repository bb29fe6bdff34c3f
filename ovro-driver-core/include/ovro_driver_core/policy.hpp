#pragma once

// The managed and user permission policies named in the environment: loaded once, on first use, and
// asked in that order on every call. A policy that cannot be loaded refuses every call.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovro_driver_core/admission_interfaces.hpp"
#include "ovro_driver_core/policy_yaml.hpp"

namespace ovro_driver_core {

inline constexpr const char* kManagedPolicyVariable = "OVRO_DRIVER_MANAGED_POLICY_FILE";
inline constexpr const char* kUserPolicyVariable = "OVRO_DRIVER_POLICY_FILE";
inline constexpr std::size_t kMaxPolicyBytes = 1024 * 1024;

// One alternative per policy language; a Rego policy joins here.
using PermissionPolicy = std::variant<YamlPolicy>;

struct LoadedPermissionPolicy {
  std::string fingerprint;  // 64 lowercase hexadecimal digits
  PermissionPolicy policy;
};

struct PolicyNotConfigured {};
using PolicySlot = std::variant<PolicyNotConfigured, PolicyError, LoadedPermissionPolicy>;

struct PolicyAllow {};
struct PolicyDeny {
  std::string message;
};
struct PolicyFailure {
  std::string message;
};
using PolicyDecision = std::variant<PolicyAllow, PolicyDeny, PolicyFailure>;

// The verdict of all policies is the call gate's decision: Denied, EvaluationError, LoadingError or
// Allowed (whose risk profile the gate fills in).
using PolicyVerdict = CallGateDecision;

std::expected<PermissionPolicy, PolicyError> load_permission_policy(const std::string& path);
std::expected<std::string, PolicyError> permission_policy_fingerprint(const std::string& path);
PolicyDecision decide_permission_policy(const PermissionPolicy& policy, std::string_view tool,
                                        const support::json::Value& arguments);

// Rego files and folders of them; until an evaluator is built in, they fail to load.
std::expected<PermissionPolicy, PolicyError> build_rego_policy(const std::vector<std::string>& paths);

// Looks a variable up: nullopt when unset, the raw value (possibly empty) when set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

PolicySlot load_configured_permission_policy(const char* variable, const EnvironmentLookup& environment);

// The two slots. Each is initialised once (concurrent first callers wait for it) and then only read; the
// user slot is never initialised while the managed one holds a load error.
class ConfiguredPermissionPolicies final : public PermissionPolicies {
 public:
  explicit ConfiguredPermissionPolicies(EnvironmentLookup environment = process_environment);

  PolicyVerdict evaluate(std::string_view tool, const support::json::Value& arguments) const override;

 private:
  const PolicySlot& managed() const;
  const PolicySlot& user() const;

  EnvironmentLookup environment_;
  mutable std::once_flag managed_once_;
  mutable std::once_flag user_once_;
  mutable PolicySlot managed_;
  mutable PolicySlot user_;
};

// The process's own slots, read from its environment.
const ConfiguredPermissionPolicies& process_permission_policies();
PolicyVerdict evaluate_permission_policies(std::string_view tool, const support::json::Value& arguments);

}  // namespace ovro_driver_core
