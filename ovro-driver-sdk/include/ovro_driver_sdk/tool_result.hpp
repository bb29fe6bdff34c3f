#pragma once

// The kit's reading of a tool-call result: text parts, images, the error flag, the structured output
// and its error code, with the outputs of action tools held to their contract. What leaves the
// process is the compact re-serialisation of the whole result.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/verification.hpp"
#include "ovro_driver_sdk/records.hpp"
#include "support/json.hpp"

namespace ovro_driver_sdk {

struct ToolImage {
  std::string mime_type;
  // Base64, as received.
  std::string data;

  friend bool operator==(const ToolImage&, const ToolImage&) = default;
};

struct ToolResult {
  // The text parts joined with "\n".
  std::string text;
  std::vector<ToolImage> images;
  // The whole result as compact JSON, members in key order.
  std::string raw_json;
  std::optional<std::string> structured_content;
  std::optional<std::string> error_code;
  // Set for an action tool whose result is not an error.
  std::optional<ovro_driver_contract::outputs::ActionResult> action_result;
  // Set for the tool whose output is a VerifyStateOutput, when the result is not an error.
  std::optional<ovro_driver_contract::verification::VerifyStateOutput> verification;
  bool is_error = false;
  bool degraded = false;
};

std::expected<ToolResult, DriverError> tool_result_from_value(std::string_view tool,
                                                              support::json::Value value);

// A tool-call result as a driver writes it.
struct ToolContentItem {
  enum class Kind : std::uint8_t { text, image };
  Kind kind = Kind::text;
  // The text, or the image's base64 data.
  std::string text;
  std::string mime_type;
  std::optional<support::json::Value> annotations;
};

struct ToolCallOutput {
  std::vector<ToolContentItem> content;
  std::optional<bool> is_error;
  std::optional<support::json::Value> structured_content;
};

// Compact, in the protocol's own member order: "content", "isError" (when set), "structuredContent"
// (when present); items {"type","text"} and {"type","data","mimeType"}, "annotations" last when present.
std::string write_tool_call_result(const ToolCallOutput& output);

}  // namespace ovro_driver_sdk
