#include <array>

#include "ovro_driver_core/policy.hpp"
#include "rego/rego_meter.hpp"
#include "regular_file.hpp"

namespace ovro_driver_core {
namespace {

constexpr std::string_view kLoadTimeInput = R"({"server":"ovro-driver","tool":"","arguments":{}})";

std::string not_boolean(const RegoAnswer& answer) {
  return std::string(kRegoAllowRule) + " must evaluate to a boolean, got " + answer.diagnostic;
}

}  // namespace

std::expected<PermissionPolicy, PolicyError> build_rego_policy(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::string& path : paths) {
    auto text = read_regular_file(path, kMaxPolicyBytes);
    if (!text) {
      return std::unexpected(PolicyError{"failed to load Rego policy " + path, text.error().message()});
    }
    texts.push_back(std::move(*text));
  }
  // The files are one policy: checked together, so one may use what another defines, whatever their names.
  std::vector<RegoModule> modules;
  modules.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    modules.push_back(RegoModule{paths[i], texts[i]});
  }
  RegoEvaluator evaluator;
  if (auto added = evaluator.add_modules(modules); !added) {
    const std::string& at = added.error().module_name.empty() ? paths.front() : added.error().module_name;
    return std::unexpected(
        PolicyError{rego::refused_load_text("failed to load Rego policy " + at, added.error().message),
                    added.error().message});
  }
  if (auto set = evaluator.set_input_json(kLoadTimeInput); !set) {
    return std::unexpected(PolicyError{set.error().message, {}});
  }
  // Only the answer's truth is read, and the diagnostic of a value that is not a boolean.
  auto answer = evaluator.evaluate(kRegoAllowRule, RegoAnswerForm::truth);
  if (!answer) {
    return std::unexpected(PolicyError{
        rego::refused_load_text("failed to validate " + std::string(kRegoAllowRule), answer.error().message),
        answer.error().message});
  }
  if (*answer && !(*answer)->boolean) {
    return std::unexpected(PolicyError{not_boolean(**answer), {}});
  }
  return PermissionPolicy(RegoPolicy{std::move(evaluator)});
}

PolicyDecision evaluate_rego_policy(const RegoPolicy& policy, std::string_view tool,
                                    const support::json::Value& arguments) {
  // The input document is read from the arguments inside the evaluation's bounds, without a copy of
  // them first; members whose names begin with "_" are the driver's and are left out as it reads them.
  const support::json::Value server = "ovro-driver";
  const support::json::Value tool_name = std::string(tool);
  const std::array<RegoInputMember, 3> input{RegoInputMember{"arguments", &arguments, "_"},
                                             RegoInputMember{"server", &server},
                                             RegoInputMember{"tool", &tool_name}};
  auto answer = policy.evaluator.evaluate_input(kRegoAllowRule, input, RegoAnswerForm::truth);
  if (!answer) {
    return PolicyFailure{answer.error().message};
  }
  if (!*answer || (*answer)->boolean == false) {
    return PolicyDeny{"tool '" + std::string(tool) + "' is not allowed by the Rego policy"};
  }
  if (!(*answer)->boolean) {
    return PolicyFailure{not_boolean(**answer)};
  }
  return PolicyAllow{};
}

}  // namespace ovro_driver_core
