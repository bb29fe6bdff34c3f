// Fuzzes the policy evaluator. Input: modules' texts, separated by lines "+++", then optionally a line
// "---" and the JSON input. The modules are added as one set: whether it loads does not depend on their
// order, a refusal names one of them and begins with its name, and a set that also loads one module at
// a time loads at once. A set that loads evaluates every asked rule within the step budget without
// crashing; the outcome is the same for a second evaluation and for a copy of the evaluator.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Adds the modules at once, in the given order or in reverse; the error when they are refused.
std::optional<std::string> add(ovro_driver_core::RegoEvaluator& evaluator,
                               const std::vector<std::string>& names,
                               const std::vector<std::string_view>& texts, bool reversed) {
  std::vector<ovro_driver_core::RegoModule> modules;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t at = reversed ? texts.size() - 1 - i : i;
    modules.push_back({names[at], texts[at]});
  }
  auto added = evaluator.add_modules(modules);
  if (added) {
    return std::nullopt;
  }
  const std::string& name = added.error().module_name;
  check(std::find(names.begin(), names.end(), name) != names.end());
  // A fault is told with its place; a load past its bounds (its steps, its memory) names the set's
  // first module only.
  check(added.error().message.starts_with(name + ":") ||
        added.error().message.starts_with("the policy ran out of"));
  return added.error().message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxModules = 8;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto separator = text.find("\n---\n");
  std::string_view rest = text.substr(0, separator);
  const std::string_view input = separator == std::string_view::npos ? "{}" : text.substr(separator + 5);
  std::vector<std::string_view> texts;
  std::vector<std::string> names;
  for (;;) {
    const auto next = rest.find("\n+++\n");
    texts.push_back(rest.substr(0, next));
    names.push_back("m" + std::to_string(names.size()) + ".rego");
    if (next == std::string_view::npos) {
      break;
    }
    if (texts.size() == kMaxModules) {
      return 0;
    }
    rest.remove_prefix(next + 5);
  }

  const ovro_driver_core::RegoLimits limits{.max_steps = 20'000};
  ovro_driver_core::RegoEvaluator evaluator(limits);
  const auto refused = add(evaluator, names, texts, false);
  ovro_driver_core::RegoEvaluator reversed(limits);
  check(add(reversed, names, texts, true).has_value() == refused.has_value());
  ovro_driver_core::RegoEvaluator one_by_one(limits);
  bool each_loaded = true;
  for (std::size_t i = 0; i < texts.size() && each_loaded; ++i) {
    each_loaded = one_by_one.add_module(names[i], texts[i]).has_value();
  }
  check(!each_loaded || !refused);
  if (refused) {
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
