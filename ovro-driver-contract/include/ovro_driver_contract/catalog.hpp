#pragma once

// The catalog of the driver's 29 tools, and the lookups the driver core makes against it on every
// call: a tool's descriptor, its capability ids and the check of its structured output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/decode.hpp"
#include "ovro_driver_contract/outputs.hpp"

namespace ovro_driver_contract {

// A tool's output check: none when the structured output is a valid output of the tool, else the
// failure text.
using OutputCheck = std::optional<std::string> (*)(Node output);

struct ToolDescriptor {
  std::string name;
  std::string description;
  std::vector<outputs::Platform> platforms;
  std::vector<std::string> aliases;  // empty for every tool of this catalog
  std::vector<std::string> capabilities;
  Value input_schema;
  std::optional<Value> output_schema;
  std::optional<Value> error_schema;
  OutputCheck validate_output = nullptr;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
  bool desktop_bound = false;
  std::optional<cursor::CursorCue> cursor_cue;
};

struct ToolCatalog {
  std::string generated_by;
  std::string contract_version;
  std::string tools_list_schema_version;
  std::string capability_version;
  std::string mcp_protocol_version;
  std::string transport;
  std::vector<ToolDescriptor> tools;  // sorted by name, byte order
  bool complete = true;
};

// Builds every descriptor anew, schemas included.
ToolCatalog build_tool_catalog();
std::vector<ToolDescriptor> session_tool_descriptors();
std::vector<ToolDescriptor> desktop_tool_descriptors();
std::vector<ToolDescriptor> agent_cursor_tool_descriptors();
std::vector<ToolDescriptor> visual_tool_descriptors();

// A copy of one catalog tool's descriptor; builds the whole catalog on each call.
std::optional<ToolDescriptor> find_tool_descriptor(std::string_view name);

// From the map built once per process on first use; a fresh copy each call.
std::optional<std::vector<std::string>> cached_tool_capabilities(std::string_view name);
// How many times this process has built that map: 0 before first use, 1 after.
std::size_t tool_catalog_map_builds();

struct ToolOutputValidation {
  enum class Outcome : std::uint8_t { unknown_tool, valid, invalid };
  Outcome outcome = Outcome::unknown_tool;
  std::string failure;  // set when invalid
  friend bool operator==(const ToolOutputValidation&, const ToolOutputValidation&) = default;
};

// Checks a tool's structured output against its output type. An action-result tool is checked as an
// ActionResult whether or not the catalog has it; a name with no check gives unknown_tool. A reply
// read from text is checked as the document it was read into; a value, through a document copy.
ToolOutputValidation validate_tool_output(std::string_view name, Node output);
ToolOutputValidation validate_tool_output(std::string_view name, const Value& output);

// The twenty output checks of the catalog.
std::optional<std::string> decode_action_result(Node output);
std::optional<std::string> decode_clipboard_read_output(Node output);
std::optional<std::string> decode_clipboard_write_output(Node output);
std::optional<std::string> decode_cursor_position_output(Node output);
std::optional<std::string> decode_desktop_state_output(Node output);
std::optional<std::string> decode_end_session_output(Node output);
std::optional<std::string> decode_get_agent_cursor_state_output(Node output);
std::optional<std::string> decode_list_apps_output(Node output);
std::optional<std::string> decode_list_sessions_output(Node output);
std::optional<std::string> decode_list_windows_output(Node output);
std::optional<std::string> decode_parse_visual_regions_output(Node output);
std::optional<std::string> decode_screen_size_output(Node output);
std::optional<std::string> decode_session_output(Node output);
std::optional<std::string> decode_session_state_output(Node output);
std::optional<std::string> decode_set_agent_cursor_enabled_output(Node output);
std::optional<std::string> decode_set_agent_cursor_motion_output(Node output);
std::optional<std::string> decode_set_agent_cursor_theme_output(Node output);
std::optional<std::string> decode_start_session_output(Node output);
std::optional<std::string> decode_verify_state_output(Node output);
std::optional<std::string> decode_window_state_output(Node output);

}  // namespace ovro_driver_contract
