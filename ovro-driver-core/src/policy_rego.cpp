#include "ovro_driver_core/policy.hpp"

namespace ovro_driver_core {

// No Rego evaluator is built in yet: a Rego policy fails to load, so it refuses every call instead of
// being skipped.
std::expected<PermissionPolicy, PolicyError> build_rego_policy(const std::vector<std::string>& paths) {
  const std::string first = paths.empty() ? std::string() : paths.front();
  return std::unexpected(
      PolicyError{"failed to load Rego policy " + first + ": Rego policies are not supported by this build",
                  "no Rego evaluator"});
}

}  // namespace ovro_driver_core
