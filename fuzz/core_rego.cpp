// Fuzzes the policy evaluator. Input: a module's text, then optionally a line "---" and the JSON input.
// A module that loads evaluates every asked rule within the step budget without crashing; the outcome
// is the same for a second evaluation and for a copy of the evaluator, and refusals carry a message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core_fuzz.hpp"
#include "ovro_driver_core/rego.hpp"

using core_fuzz::check;

namespace {

std::string outcome(const ovro_driver_core::RegoEvaluator& evaluator, std::string_view rule) {
  auto answer = evaluator.evaluate(rule);
  if (!answer) {
    check(!answer.error().message.empty());
    return "error: " + answer.error().message;
  }
  if (!*answer) {
    return "undefined";
  }
  check(!(*answer)->diagnostic.empty());
  check((*answer)->boolean.has_value() == (*answer)->json.is_boolean());
  return (*answer)->diagnostic;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto separator = text.find("\n---\n");
  const std::string_view module = text.substr(0, separator);
  const std::string_view input = separator == std::string_view::npos ? "{}" : text.substr(separator + 5);

  ovro_driver_core::RegoEvaluator evaluator(ovro_driver_core::RegoLimits{.max_steps = 20'000});
  auto added = evaluator.add_module("fuzz.rego", module);
  if (!added) {
    check(added.error().message.starts_with("fuzz.rego"));
    return 0;
  }
  if (!evaluator.set_input_json(input)) {
    return 0;
  }
  const ovro_driver_core::RegoEvaluator copy = evaluator;
  for (std::string_view rule : {"data.t.x", "data.ovro.policy.allow", "data.t.allow", "data.t.deny"}) {
    const std::string first = outcome(evaluator, rule);
    check(outcome(evaluator, rule) == first);
    check(outcome(copy, rule) == first);
  }
  return 0;
}
