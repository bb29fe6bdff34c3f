#include "ovro_driver_core/tool.hpp"

#include <exception>

#include "current_exception.hpp"

namespace ovro_driver_core {

namespace {

using detail::describe_current_exception;

}  // namespace

ContentItem ContentItem::make_text(std::string text) {
  ContentItem item;
  item.kind = Kind::text;
  item.text = std::move(text);
  return item;
}

void ToolRegistry::insert(std::string name, std::shared_ptr<DriverTool> tool) {
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

std::shared_ptr<DriverTool> ToolRegistry::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

ToolCallOutcome error_outcome_from_text(std::string text) {
  ToolCallOutcome outcome;
  outcome.content.push_back(ContentItem::make_text(std::move(text)));
  outcome.is_error = true;
  return outcome;
}

ToolCallOutcome refusal_outcome(std::string_view code, std::string message) {
  Json refusal = Json::object();
  refusal["code"] = std::string(code);
  refusal["message"] = message;
  ToolCallOutcome outcome = error_outcome_from_text(std::move(message));
  outcome.structured_content = Json{{"refusal", std::move(refusal)}, {"status", "refused"}};
  return outcome;
}

ToolCallOutcome scope_invalid_outcome(std::string message) {
  return refusal_outcome("protected_resource_scope_invalid", std::move(message));
}

ToolCallOutcome permission_denied_outcome(std::string message) {
  return refusal_outcome("permission_denied", std::move(message));
}

ToolCallOutcome tool_call_outcome_with_error(ToolCallOutcome outcome, Json value) {
  outcome.structured_content = std::move(value);
  return outcome;
}

ToolCallOutcome call_tool_guarded(DriverTool& tool, std::string_view name, const Json& arguments,
                                  std::stop_token stop) {
  try {
    return tool.call(arguments, std::move(stop));
  } catch (...) {
    const std::string detail = describe_current_exception();
    Json details = Json::object();
    details["code"] = "tool_failed";
    details["detail"] = detail;
    details["execution_state"] = "unknown";
    details["tool"] = std::string(name);
    return tool_call_outcome_with_error(
        error_outcome_from_text("tool " + std::string(name) + " failed: " + detail), std::move(details));
  }
}

bool is_class_exempt_guarded(DriverTool& tool, std::string_view class_name, const Json& arguments,
                             std::stop_token stop) {
  try {
    return tool.is_class_exempt(class_name, arguments, std::move(stop));
  } catch (...) {
    return false;
  }
}

AttestationResult attest_protected_resource_guarded(DriverTool& tool, std::string_view class_name,
                                                    const Json& arguments, std::stop_token stop) {
  try {
    return tool.attest_protected_resource(class_name, arguments, std::move(stop));
  } catch (...) {
    return std::unexpected("attestation failed: " + describe_current_exception());
  }
}

std::optional<std::string> verify_protected_resource_guarded(DriverTool& tool, std::string_view class_name,
                                                             const Json& arguments, const Json& expected,
                                                             std::stop_token stop) {
  try {
    return tool.verify_protected_resource(class_name, arguments, expected, std::move(stop));
  } catch (...) {
    // A target that could not be re-checked is not the admitted one.
    return "verification failed: " + describe_current_exception();
  }
}

bool supports_background_delivery_guarded(const DriverTool& tool, const Json& arguments) {
  try {
    return tool.supports_background_delivery(arguments);
  } catch (...) {
    return false;
  }
}

}  // namespace ovro_driver_core
