#pragma once

// The core probe as the tests run it: a process of its own deciding one call under a user policy.

#include <string>

#include "run_program.hpp"
#include "scoped_env.hpp"

namespace velkor_test {

inline const std::string kCoreProbe = std::string(VELKOR_BINARY_DIR) + "/tools/core-probe/core-probe";

// Decides `tool` with `arguments` under the user policy `policy` (a file or a folder) and no managed one.
inline ProcessRun decide_under(const std::string& policy, const std::string& tool, const std::string& arguments,
                               bool capture_err = false) {
  ScopedEnv env;
  env.unset("OVRO_DRIVER_MANAGED_POLICY_FILE").set("OVRO_DRIVER_POLICY_FILE", policy);
  return run({kCoreProbe, "decide", tool}, arguments, capture_err);
}

}  // namespace velkor_test
