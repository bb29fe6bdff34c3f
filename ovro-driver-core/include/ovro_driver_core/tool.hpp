#pragma once

// Tool objects the host registers, the one result record of every call, and the per-call options a
// transport hands over. The core holds no tool of its own.
//
// Operations that may wait run on the calling task's worker thread and take its stop token: a tool
// must return promptly once the token is stopped, and must not wait for another task of the pool
// the call runs on.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.hpp"

namespace ovro_driver_core {

using Json = support::json::Value;

// The internal execution record of an input-tool call; the action-outcome code defines it.
struct ActionRecord;

struct ContentItem {
  enum class Kind : std::uint8_t { text, other };
  Kind kind = Kind::text;
  std::string text;  // text items
  Json data;         // other items, as the tool produced them (an image, for example)
  std::optional<Json> annotation;

  static ContentItem make_text(std::string text);
};

struct ToolCallOutcome {
  std::vector<ContentItem> content;
  std::shared_ptr<const ActionRecord> execution_record;
  std::optional<Json> structured_content;
  bool is_error = false;
};

struct CallRuntimeOptions {
  std::optional<std::string> session_id;
  std::optional<std::string> transport_session_id;
  bool host_approved_browser_download = false;
  bool native_window_pixels = false;
  std::optional<bool> session_label_mark;
};

struct ToolDefinition {
  Json input_schema = Json::object();
  bool recording_exempt = false;
};

// Nothing when the tool cannot attest; an error text when attesting failed.
using AttestationResult = std::expected<std::optional<Json>, std::string>;

class DriverTool {
 public:
  virtual ~DriverTool() = default;
  virtual const ToolDefinition& definition() const = 0;
  virtual bool supports_background_delivery(const Json& arguments) const = 0;
  virtual bool is_class_exempt(std::string_view class_name, const Json& arguments, std::stop_token stop) = 0;
  virtual AttestationResult attest_protected_resource(std::string_view class_name, const Json& arguments,
                                                      std::stop_token stop) = 0;
  // Nothing while the call's target still is `expected`; else why it differs.
  virtual std::optional<std::string> verify_protected_resource(std::string_view class_name,
                                                               const Json& arguments, const Json& expected,
                                                               std::stop_token stop) = 0;
  virtual ToolCallOutcome call(const Json& arguments, std::stop_token stop) = 0;
};

// Filled by the host before calls arrive and only read afterwards.
class ToolRegistry {
 public:
  // Replaces a tool registered earlier under the same name.
  void insert(std::string name, std::shared_ptr<DriverTool> tool);
  // Exact, case-sensitive lookup.
  std::shared_ptr<DriverTool> find(std::string_view name) const;
  std::size_t size() const { return tools_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::shared_ptr<DriverTool>, Hash, std::equal_to<>> tools_;
};

ToolCallOutcome error_outcome_from_text(std::string text);
ToolCallOutcome refusal_outcome(std::string_view code, std::string message);
ToolCallOutcome scope_invalid_outcome(std::string message);
ToolCallOutcome permission_denied_outcome(std::string message);
ToolCallOutcome tool_call_outcome_with_error(ToolCallOutcome outcome, Json value);

// A host tool that throws must not take the driver down: these turn an escaping exception into a
// value. A failed call may have acted, so its error says the execution state is unknown.
ToolCallOutcome call_tool_guarded(DriverTool& tool, std::string_view name, const Json& arguments,
                                  std::stop_token stop);
// An exemption the tool could not decide is no exemption.
bool is_class_exempt_guarded(DriverTool& tool, std::string_view class_name, const Json& arguments,
                             std::stop_token stop);
AttestationResult attest_protected_resource_guarded(DriverTool& tool, std::string_view class_name,
                                                    const Json& arguments, std::stop_token stop);
std::optional<std::string> verify_protected_resource_guarded(DriverTool& tool, std::string_view class_name,
                                                             const Json& arguments, const Json& expected,
                                                             std::stop_token stop);
bool supports_background_delivery_guarded(const DriverTool& tool, const Json& arguments);

}  // namespace ovro_driver_core
