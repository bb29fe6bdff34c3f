#pragma once

// Evaluation of one rule of a compiled program against one input. Each evaluation has its own caches
// and step count, so evaluations of one program may run on several threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "ovro_driver_core/rego.hpp"
#include "rego/rego_meter.hpp"
#include "rego/rego_program.hpp"

namespace ovro_driver_core::rego {

struct EvalLimits {
  std::uint64_t max_steps = 0;
  std::uint64_t max_bytes = 0;  // made or copied, in all
  std::chrono::milliseconds max_time{0};
  MeterClock clock = nullptr;  // the monotonic clock when null
  // Rules and functions calling one another, comprehensions inside them; each counts while its value
  // is made, not while the rest of the caller's body runs.
  int max_call_depth = 64;
  // Native stack one evaluation may use.
  std::size_t max_stack_bytes = (std::size_t{1} << 20) * kRegoFrameScale;
};

// The input document: one already made, or one made inside the evaluation's meters, so that reading
// it (a call's arguments converted) is counted against the same bounds as the evaluation.
struct EvalInput {
  const Value* value = nullptr;
  std::function<Value()> make;  // throws EvalError when the input cannot be read
};

// The rule's answer in `form`, built inside the evaluation's meters; std::nullopt when the rule is
// undefined; an error when evaluation fails or runs out of budget.
std::expected<std::optional<RegoAnswer>, std::string> evaluate_rule(const Program& program,
                                                                    const EvalInput& input,
                                                                    const std::string& path,
                                                                    const EvalLimits& limits,
                                                                    RegoAnswerForm form);

}  // namespace ovro_driver_core::rego
