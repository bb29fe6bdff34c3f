#include "ovro_driver_sdk/tool_result.hpp"

#include "ovro_driver_contract/tools.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

const Value* member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Value& object, std::string_view key) {
  const Value* found = member(object, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> error_code_of(const Value& structured) {
  if (const std::string* code = string_member(structured, "code")) {
    return *code;
  }
  const Value* refusal = member(structured, "refusal");
  if (refusal != nullptr && refusal->is_object()) {
    if (const std::string* code = string_member(*refusal, "code")) {
      return *code;
    }
  }
  return std::nullopt;
}

std::unexpected<DriverError> fail(std::string message) {
  return std::unexpected(DriverError::failure(std::move(message)));
}

}  // namespace

std::expected<ToolResult, DriverError> tool_result_from_value(std::string_view tool, Value value) {
  namespace outputs = ovro_driver_contract::outputs;
  if (!value.is_object()) {
    return fail("tool result must be a JSON object");
  }
  ToolResult result;
  std::vector<const std::string*> texts;
  if (const Value* content = member(value, "content"); content != nullptr && content->is_array()) {
    for (const Value& item : *content) {
      if (!item.is_object()) {
        continue;
      }
      const std::string* type = string_member(item, "type");
      if (type == nullptr) {
        continue;
      }
      if (*type == "text") {
        if (const std::string* text = string_member(item, "text")) {
          texts.push_back(text);
        }
      } else if (*type == "image") {
        const std::string* mime_type = string_member(item, "mimeType");
        const std::string* data = string_member(item, "data");
        if (mime_type != nullptr && data != nullptr) {
          result.images.push_back({*mime_type, *data});
        }
      }
    }
  }
  const Value* structured = member(value, "structuredContent");
  if (structured != nullptr && !structured->is_object()) {
    structured = nullptr;
  }
  if (structured != nullptr) {
    result.error_code = error_code_of(*structured);
  }
  const Value* is_error = member(value, "isError");
  result.is_error = is_error != nullptr && is_error->is_boolean() && is_error->get<bool>();

  if (!result.is_error && ovro_driver_contract::is_action_result_tool(tool)) {
    const std::string prefix = std::string(tool) + " returned an invalid ActionResult: ";
    if (structured == nullptr) {
      return fail(std::string(tool) + " response omitted ActionResult");
    }
    auto action = outputs::action_result_from_value(*structured);
    if (!action) {
      return fail(prefix + action.error().message);
    }
    if (auto valid = outputs::validate_action_result(*action); !valid) {
      return fail(prefix + valid.error());
    }
    result.action_result = std::move(*action);
  }
  if (!result.is_error && ovro_driver_contract::is_verification_tool(tool)) {
    if (structured == nullptr) {
      return fail(std::string(tool) + " response omitted VerifyStateOutput");
    }
    auto verification = ovro_driver_contract::verification::verify_state_output_from_value(*structured);
    if (!verification) {
      return fail(std::string(tool) +
                  " returned an invalid VerifyStateOutput: " + verification.error().message);
    }
    result.verification = std::move(*verification);
  }

  if (structured != nullptr) {
    const Value* degraded = member(*structured, "degraded");
    result.degraded = degraded != nullptr && degraded->is_boolean() && degraded->get<bool>();
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      result.text += '\n';
    }
    result.text += *texts[i];
  }
  if (structured != nullptr) {
    result.structured_content = support::json::write_compact(*structured);
  }
  result.raw_json = support::json::write_compact(value);
  return result;
}

std::string write_tool_call_result(const ToolCallOutput& output) {
  std::string out = "{\"content\":[";
  auto member = [&out](std::string_view key, const Value& value) {
    out += ",\"";
    out += key;
    out += "\":";
    support::json::append_compact(out, value);
  };
  for (std::size_t i = 0; i < output.content.size(); ++i) {
    const ToolContentItem& item = output.content[i];
    out += i == 0 ? "{" : ",{";
    if (item.kind == ToolContentItem::Kind::text) {
      out += "\"type\":\"text\"";
      member("text", item.text);
    } else {
      out += "\"type\":\"image\"";
      member("data", item.text);
      member("mimeType", item.mime_type);
    }
    if (item.annotations) {
      member("annotations", *item.annotations);
    }
    out += '}';
  }
  out += ']';
  if (output.is_error) {
    member("isError", *output.is_error);
  }
  if (output.structured_content) {
    member("structuredContent", *output.structured_content);
  }
  out += '}';
  return out;
}

}  // namespace ovro_driver_sdk
