#include "ovro_driver_core/session_services.hpp"

namespace ovro_driver_core::session_services {

Value call_tool_result_value(const CheckRefusal& refusal) {
  Value text = Value::object();
  text["type"] = "text";
  text["text"] = refusal.message;
  Value out = Value::object();
  out["content"] = Value::array({std::move(text)});
  out["isError"] = true;
  out["structuredContent"] = refusal.structured_content;
  return out;
}

CheckRefusal build_refusal_value(std::string_view message, std::string_view code, std::string_view reason,
                                 const Value& extra) {
  CheckRefusal refusal{.message = std::string(message),
                       .structured_content = extra.is_object() ? extra : Value::object()};
  Value& out = refusal.structured_content;
  out["code"] = std::string(code);
  out["suggestion"] = std::string(kForegroundRetrySuggestion);
  out["escalation"] = {{"recommended", "foreground"}, {"reason", std::string(reason)}};
  return refusal;
}

std::string runtime_session_prefix(std::string_view authorization_context_key) {
  std::string prefix = "__ovro_runtime_";
  prefix.append(authorization_context_key).push_back(':');
  return prefix;
}

Value capture_scope_mode_to_value(ovro_driver_contract::inputs::CaptureScope scope) {
  return ovro_driver_contract::write(scope);
}

Value window_target_failure_to_value(ovro_driver_contract::inputs::EscalationReason reason) {
  return ovro_driver_contract::write(reason);
}

}  // namespace ovro_driver_core::session_services
