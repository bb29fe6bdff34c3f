#include "ovro_driver_core/output_projection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "json_members.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {
namespace {

using namespace json_members;

std::string without_prefix(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, from)) {
    out.append(text.substr(from, at - from));
    from = at + prefix.size();
  }
  out.append(text.substr(from));
  return out;
}

// False on a key collision.
bool restore_value(Json& value, std::string_view prefix) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.find(prefix) != std::string::npos) {
      value = without_prefix(text, prefix);
    }
    return true;
  }
  if (value.is_array()) {
    for (auto& element : value) {
      if (!restore_value(element, prefix)) {
        return false;
      }
    }
    return true;
  }
  if (!value.is_object()) {
    return true;
  }
  // Only an object whose keys carry the prefix is built again; the others keep their members in place.
  bool renamed = false;
  for (auto it = value.begin(); it != value.end() && !renamed; ++it) {
    renamed = it.key().find(prefix) != std::string::npos;
  }
  if (!renamed) {
    for (auto& member_value : value) {
      if (!restore_value(member_value, prefix)) {
        return false;
      }
    }
    return true;
  }
  Json rebuilt = Json::object();
  for (auto& [key, member_value] : value.items()) {
    std::string restored_key = without_prefix(key, prefix);
    if (!restore_value(member_value, prefix)) {
      return false;
    }
    if (!rebuilt.emplace(std::move(restored_key), std::move(member_value)).second) {
      return false;
    }
  }
  value = std::move(rebuilt);
  return true;
}

void restore_text(std::string& text, std::string_view prefix) {
  if (text.find(prefix) != std::string::npos) {
    text = without_prefix(text, prefix);
  }
}

void restore_text(std::optional<std::string>& text, std::string_view prefix) {
  if (text) {
    restore_text(*text, prefix);
  }
}

// The record's texts come from the tool's raw output and from the arguments the runtime namespaced:
// the public projection and the history read them after the namespace has gone.
std::shared_ptr<const ActionRecord> restored_record(const ActionRecord& given, std::string_view prefix) {
  ActionRecord record = given;
  for (auto& attempt : record.attempts) {
    restore_text(attempt.detail, prefix);
  }
  for (auto& fallback : record.fallbacks) {
    restore_text(fallback.reason, prefix);
  }
  for (auto& evidence : record.evidence) {
    restore_text(evidence.detail, prefix);
  }
  if (record.escalation) {
    restore_text(record.escalation->detail, prefix);
  }
  restore_text(record.detail, prefix);
  if (record.refusal) {
    restore_text(record.refusal->code, prefix);
    restore_text(record.refusal->hint, prefix);
  }
  return std::make_shared<const ActionRecord>(std::move(record));
}

bool blank(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto c = support::unicode::decode_next(text, offset);
    if (!c || !support::unicode::is_white_space(*c)) {
      return false;
    }
  }
  return true;
}

std::string as_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : support::json::write_compact(value);
}

std::string member_text(const Json& arguments, std::string_view key) {
  const Json* value = member(&arguments, key);
  return value == nullptr ? std::string() : as_text(*value);
}

std::string rounded(double value) {
  return fmt::format("{:.0f}", std::nearbyint(value));
}

std::string quoted_prefix(const std::string& text) {
  std::string out = "\"";
  std::size_t offset = 0;
  std::size_t count = 0;
  while (offset < text.size() && count < 40) {
    const std::size_t start = offset;
    if (!support::unicode::decode_next(text, offset)) {
      offset = start + 1;
    }
    out.append(text, start, offset - start);
    ++count;
  }
  if (offset < text.size()) {
    out.append("\u2026");
  }
  out.push_back('"');
  return out;
}

std::string label_detail(std::string_view tool, const Json& arguments) {
  using ovro_driver_contract::ActionLabel;
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  switch (facts == nullptr ? ActionLabel::none : facts->label) {
    case ActionLabel::none:
      return {};
    case ActionLabel::drag:
      return "drag";
    case ActionLabel::pointer: {
      if (const std::string* token = string_of(member(&arguments, "element_token"))) {
        if (auto index = parse_element_token(*token)) {
          return "element_index=" + std::to_string(*index);
        }
      }
      const Json* x = member(&arguments, "x");
      const Json* y = member(&arguments, "y");
      if (x != nullptr && y != nullptr && x->is_number() && y->is_number()) {
        return "(" + rounded(x->get<double>()) + ", " + rounded(y->get<double>()) + ")";
      }
      return {};
    }
    case ActionLabel::key_chord:
      if (const Json* key = member(&arguments, "key")) {
        return as_text(*key);
      }
      return member_text(arguments, "keys");
    case ActionLabel::scroll_delta: {
      const Json* dx = member(&arguments, "dx");
      const Json* dy = member(&arguments, "dy");
      return "dx=" + (dx ? as_text(*dx) : std::string("0")) + " dy=" + (dy ? as_text(*dy) : std::string("0"));
    }
    case ActionLabel::text_prefix:
      return quoted_prefix(member_text(arguments, "text"));
    case ActionLabel::key:
      return member_text(arguments, "key");
    case ActionLabel::value:
      return member_text(arguments, "value");
    case ActionLabel::app:
      if (const Json* bundle = member(&arguments, "bundle_id")) {
        return as_text(*bundle);
      }
      return member_text(arguments, "name");
  }
  return {};
}

}  // namespace

void restore_runtime_namespace(ToolCallOutcome& outcome, std::string_view prefix) {
  if (prefix.empty()) {
    return;
  }
  for (auto& item : outcome.content) {
    if (item.kind == ContentItem::Kind::text && item.text.find(prefix) != std::string::npos) {
      item.text = without_prefix(item.text, prefix);
    }
  }
  if (outcome.execution_record) {
    outcome.execution_record = restored_record(*outcome.execution_record, prefix);
  }
  if (outcome.structured_content && !restore_value(*outcome.structured_content, prefix)) {
    outcome = tool_call_outcome_with_error(
        error_outcome_from_text("internal runtime namespace restoration produced a duplicate output key"),
        Json{{"code", "runtime_output_key_collision"}});
  }
}

std::optional<std::string> project_execution_record(ToolCallOutcome& outcome) {
  std::optional<std::string> summary;
  for (const auto& item : outcome.content) {
    if (item.kind == ContentItem::Kind::text && !blank(item.text)) {
      summary = item.text;
      break;
    }
  }
  std::optional<ActionRecord> record;
  if (outcome.execution_record) {
    record = *outcome.execution_record;
  }
  auto projection = public_action_outcome(record, std::move(summary));
  if (!projection) {
    return std::move(projection.error());
  }
  outcome.structured_content = action_result_to_value(*projection);
  return std::nullopt;
}

Json redacted_arguments(std::string_view tool, const Json& arguments) {
  Json copy = arguments;
  if (!copy.is_object()) {
    return copy;
  }
  auto redact = [&copy](std::string_view key) {
    if (auto it = copy.find(key); it != copy.end()) {
      *it = std::string(kRedacted);
    }
  };
  using ovro_driver_contract::ArgumentRedaction;
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  switch (facts == nullptr ? ArgumentRedaction::none : facts->redaction) {
    case ArgumentRedaction::none:
      break;
    case ArgumentRedaction::dialog_prompt:
      redact("prompt_text");
      break;
    case ArgumentRedaction::transport_session:
      copy.erase("_transport_session_id");
      break;
    case ArgumentRedaction::clipboard_content:
      redact("text");
      redact("image_path");
      redact("file_path");
      break;
    case ArgumentRedaction::download_destination:
      copy.erase("_ovro_browser_download_mcp_host_approved");
      redact("destination_root");
      break;
    case ArgumentRedaction::file_count:
      if (auto it = copy.find("files"); it != copy.end() && it->is_array()) {
        *it = Json{{"count", it->size()}};
      }
      break;
  }
  return copy;
}

std::string action_label(std::string_view tool, const Json& arguments) {
  std::string detail = label_detail(tool, arguments);
  std::string label(tool);
  if (!detail.empty()) {
    label.append(": ").append(detail);
  }
  return label;
}

std::vector<std::string> tool_capability_ids(std::string_view tool) {
  if (auto ids = ovro_driver_contract::cached_tool_capabilities(tool)) {
    return std::move(*ids);
  }
  if (const auto* facts = ovro_driver_contract::find_tool_facts(tool)) {
    return {facts->capabilities.begin(), facts->capabilities.end()};
  }
  return {};
}

std::optional<std::uint64_t> parse_element_token(std::string_view text) {
  if (text.size() < 11 || text[0] != 's' || text[9] != ':') {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < 9; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return std::nullopt;
    }
  }
  std::uint64_t index = 0;
  for (char c : text.substr(10)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (index > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    index = index * 10 + digit;
  }
  return index;
}

}  // namespace ovro_driver_core
