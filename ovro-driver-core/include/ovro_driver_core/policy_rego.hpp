#pragma once

// A permission policy written in Rego: the modules of one file or of a folder's ".rego" files, asked
// `data.ovro.policy.allow` about every call. Building and deciding are declared in policy.hpp.

#include "ovro_driver_core/rego.hpp"

namespace ovro_driver_core {

inline constexpr std::string_view kRegoAllowRule = "data.ovro.policy.allow";

// Prepared once and never changed; each decision works on a copy, which shares the compiled modules.
struct RegoPolicy {
  RegoEvaluator evaluator;
};

}  // namespace ovro_driver_core
