#pragma once

// Application and window listing, and the state of one window: the inputs (schemas only), the
// outputs read back from a tool's result, and the window state check.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"

namespace ovro_driver_contract::windows {

struct ListAppsInput {};

struct ListWindowsInput {
  std::optional<std::uint32_t> pid;
  std::optional<bool> on_screen_only;
};

struct GetWindowStateInput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::optional<std::string> session;
  std::optional<std::string> query;
  std::optional<bool> include_accessibility_tree;
  std::optional<bool> include_screenshot;
  std::optional<std::string> screenshot_out_file;
  std::optional<std::uint32_t> max_elements;
  std::optional<std::uint32_t> max_depth;
  std::optional<std::uint32_t> max_dimension;
  std::optional<std::uint32_t> max_image_dimension;
  std::optional<std::uint32_t> timeout_ms;
};

struct AppInfo {
  std::uint32_t pid = 0;
  std::string name;
  bool running = false;
  bool active = false;
  std::optional<std::string> bundle_id;
  std::optional<std::string> launch_path;
  std::optional<std::string> kind;
  std::optional<std::string> last_used;
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

struct ListAppsOutput {
  std::vector<AppInfo> apps;
  friend bool operator==(const ListAppsOutput&, const ListAppsOutput&) = default;
};

// A window's frame in screen coordinates.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// `pid` and `z_index` are always present on the wire; null says the value is unknown (for z_index:
// no stacking order may be inferred).
struct WindowInfo {
  std::uint64_t window_id = 0;
  std::optional<std::uint32_t> pid;
  std::string app_name;
  std::string title;
  WindowBounds bounds;
  bool is_on_screen = false;
  std::optional<std::int64_t> z_index;
  std::optional<std::int32_t> layer;
  std::optional<bool> minimized;
  std::optional<std::uint64_t> current_space_id;
  std::optional<bool> on_current_space;
  std::optional<std::vector<std::uint64_t>> space_ids;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct ListWindowsOutput {
  std::vector<WindowInfo> windows;
  std::optional<std::uint64_t> current_space_id;
  friend bool operator==(const ListWindowsOutput&, const ListWindowsOutput&) = default;
};

struct ElementFrame {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const ElementFrame&, const ElementFrame&) = default;
};

// One element of the accessibility tree, which travels as a flat list.
struct WindowElement {
  std::uint64_t element_index = 0;
  std::string role;
  std::uint32_t depth = 0;
  std::optional<std::string> element_token;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> value_description;
  std::optional<bool> enabled;
  std::optional<bool> selected;
  std::optional<bool> in_web_content;
  std::optional<std::vector<std::string>> actions;
  std::optional<std::uint64_t> parent_index;
  std::optional<ElementFrame> frame;
  std::optional<double> min;
  std::optional<double> max;
  friend bool operator==(const WindowElement&, const WindowElement&) = default;
};

struct WindowStateOutput {
  std::uint32_t pid = 0;
  std::uint64_t window_id = 0;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> app_name;
  std::optional<std::string> window_title;
  std::optional<std::string> tree_markdown;
  std::optional<std::vector<WindowElement>> elements;
  std::optional<std::uint64_t> element_count;
  std::optional<std::uint64_t> total_element_count;
  std::optional<std::uint64_t> returned_element_count;
  std::optional<std::uint64_t> filtered_element_count;
  std::optional<bool> elements_complete;
  std::optional<bool> degraded;
  std::optional<std::string> degraded_reason;
  std::optional<bool> truncated;
  std::optional<std::string> truncation_reason;
  std::optional<std::uint32_t> screenshot_width;
  std::optional<std::uint32_t> screenshot_height;
  std::optional<double> screenshot_scale;
  std::optional<std::string> screenshot_mime_type;
  std::optional<std::string> screenshot_file_path;
  std::optional<bool> screenshot_frame_valid;
  std::optional<WindowBounds> window_bounds;
  friend bool operator==(const WindowStateOutput&, const WindowStateOutput&) = default;
};

const RecordDesc& contract_record(std::type_identity<ListAppsInput>);
const RecordDesc& contract_record(std::type_identity<ListWindowsInput>);
const RecordDesc& contract_record(std::type_identity<GetWindowStateInput>);
const RecordDesc& contract_record(std::type_identity<AppInfo>);
const RecordDesc& contract_record(std::type_identity<ListAppsOutput>);
const RecordDesc& contract_record(std::type_identity<WindowBounds>);
const RecordDesc& contract_record(std::type_identity<WindowInfo>);
const RecordDesc& contract_record(std::type_identity<ListWindowsOutput>);
const RecordDesc& contract_record(std::type_identity<ElementFrame>);
const RecordDesc& contract_record(std::type_identity<WindowElement>);
const RecordDesc& contract_record(std::type_identity<WindowStateOutput>);

// The consistency of a window state that read cleanly; the first failing rule's message.
std::expected<void, std::string> validate_window_state_output(const WindowStateOutput& output);

// The published output schema of list_windows: the output procedure, then the z_index description.
Value list_windows_output_schema();

}  // namespace ovro_driver_contract::windows
