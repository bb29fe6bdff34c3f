#pragma once

// Runs small policies: the outcome of one rule as text, "undefined", or "error: " and the message.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/rego.hpp"

namespace rego_test {

inline std::string outcome(const ovro_driver_core::RegoEvaluator& evaluator, std::string_view rule) {
  auto answer = evaluator.evaluate(rule);
  if (!answer) {
    return "error: " + answer.error().message;
  }
  return *answer ? (*answer)->diagnostic : "undefined";
}

// Loads the modules as one set (named m0.rego, m1.rego, …), sets the input and evaluates `rule`.
inline std::string run(const std::vector<std::string>& modules, std::string_view input_json = "{}",
                       std::string_view rule = "data.t.x", ovro_driver_core::RegoLimits limits = {}) {
  ovro_driver_core::RegoEvaluator evaluator(limits);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    names.push_back("m" + std::to_string(i) + ".rego");
  }
  std::vector<ovro_driver_core::RegoModule> batch;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    batch.push_back({names[i], modules[i]});
  }
  if (auto added = evaluator.add_modules(batch); !added) {
    return "load error: " + added.error().message;
  }
  if (auto set = evaluator.set_input_json(input_json); !set) {
    return "input error: " + set.error().message;
  }
  return outcome(evaluator, rule);
}

// What run() gives when the evaluation ran out of its step budget.
inline const std::string kBudgetExhausted = "error: evaluation exceeded its step budget";

// `unit` written `n` times over.
inline std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

}  // namespace rego_test
