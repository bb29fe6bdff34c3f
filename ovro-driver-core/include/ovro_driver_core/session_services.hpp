#pragma once

// What the checks of calls and outcomes need of the session and dispatch layer, kept narrow: the error
// result a check answers with, the shared refusal shape, and the runtime's session prefix. The session
// layer adopts these (or maps its own tool-call outcome onto them) when the two meet.

#include <string>
#include <string_view>

#include "ovro_driver_contract/inputs.hpp"
#include "support/json.hpp"

namespace ovro_driver_core::session_services {

using Value = support::json::Value;

// An error tool-call result made by a check before the tool runs: one text item, the message, and a
// structured output that is always a JSON object carrying a "code" member.
struct CheckRefusal {
  std::string message;
  Value structured_content = Value::object();
  friend bool operator==(const CheckRefusal&, const CheckRefusal&) = default;
};

// The Model Context Protocol form of a refusal: {"content":[{"type":"text","text":…}],
// "isError":true,"structuredContent":{…}}.
Value call_tool_result_value(const CheckRefusal& refusal);

// A refusal that suggests retrying in the foreground. `extra` seeds the structured output when it is an
// object; "code", "suggestion" and "escalation" replace members of those names.
CheckRefusal build_refusal_value(std::string_view message, std::string_view code, std::string_view reason,
                                 const Value& extra);
inline constexpr std::string_view kForegroundRetrySuggestion =
    "Retry this action with delivery_mode:\"foreground\".";

// Every session key of a runtime begins with this prefix.
std::string runtime_session_prefix(std::string_view authorization_context_key);

Value capture_scope_mode_to_value(ovro_driver_contract::inputs::CaptureScope scope);
Value window_target_failure_to_value(ovro_driver_contract::inputs::EscalationReason reason);

}  // namespace ovro_driver_core::session_services
