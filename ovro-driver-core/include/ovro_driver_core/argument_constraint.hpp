#pragma once

// Conditions a permission policy rule puts on one top-level argument of a call.

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace re2 {
class RE2;
}

namespace ovro_driver_core {

// A bound is a JSON number kept as written: an integer exact at any size (a wide integer past 64 bits)
// or a finite float. Arguments are compared with it by their exact value.
struct RawConstraint {
  std::optional<support::json::Value> min;
  std::optional<support::json::Value> max;
  std::optional<std::uint64_t> max_length;
  std::optional<std::string> pattern;
  std::optional<std::vector<support::json::Value>> allowed;
};

struct ArgumentConstraint {
  std::optional<support::json::Value> min;
  std::optional<support::json::Value> max;
  std::optional<std::uint64_t> max_length;
  // Compiled once, when the policy is loaded, with the memory its search caches may take counted by
  // that load; RE2's matching is safe from several threads at once.
  std::shared_ptr<const re2::RE2> pattern;
  std::uint64_t pattern_width = 1;  // what its search steps through at once, for the decision's budget
  // A class counted over the whole text (`^[a-z]{1,8}$`) is compiled as the class repeated freely
  // (`^[a-z]*$`), the scalars a text numbers checked against these bounds apart from it.
  std::uint32_t pattern_min_scalars = 0;
  std::uint32_t pattern_max_scalars = std::numeric_limits<std::uint32_t>::max();
  std::optional<std::vector<support::json::Value>> allowed;
};

// Ordered by argument name in byte order.
using RuleConstraints = std::map<std::string, ArgumentConstraint, std::less<>>;

struct ConstraintError {
  std::string message;  // "constraint must define at least one check", "min cannot be greater than max", ...
  std::string cause;    // the regular-expression engine's own message, for an invalid pattern
};

std::expected<ArgumentConstraint, ConstraintError> compile_argument_constraint(const RawConstraint& raw);

// Pass, or the reason of the first unmet condition. An argument whose name begins with "_" is the
// driver's, never the caller's, and is always missing. Its searches charge the meter of the decision
// open on this thread (if any), which ends the decision with an EvalError past its bounds.
std::expected<void, std::string> check_rule_constraints(const RuleConstraints& constraints,
                                                        const support::json::Value& arguments);

// The shortest decimal text that reads back as `value`, without an exponent ("5", "0.25").
std::string format_bound(double value);

}  // namespace ovro_driver_core
