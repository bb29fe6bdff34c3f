#pragma once

// Results of the screen, desktop-state and clipboard tools, and the checks run after reading them.
// The screen, cursor-position and desktop-state results keep every member they do not declare.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/outputs.hpp"

namespace ovro_driver_contract::outputs {

using ExtraMembers = std::map<std::string, Value>;

struct ScreenSizeOutput {
  double width = 0;
  double height = 0;
  double scale_factor = 0;
  ExtraMembers extra_members;
  friend bool operator==(const ScreenSizeOutput&, const ScreenSizeOutput&) = default;
};

struct CursorPositionOutput {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<bool> available;
  std::optional<std::string> source;
  ExtraMembers extra_members;
  friend bool operator==(const CursorPositionOutput&, const CursorPositionOutput&) = default;
};

// How a desktop capture treated the driver's own overlay pixels.
struct AgentOverlayCapture {
  AgentOverlayCaptureStatus status = AgentOverlayCaptureStatus::not_present;
  std::optional<std::string> method;  // meant for `excluded`
  std::optional<std::string> reason;  // meant for `not_excluded`
  friend bool operator==(const AgentOverlayCapture&, const AgentOverlayCapture&) = default;
};

struct DesktopStateOutput {
  Platform platform = Platform::linux_;
  std::string display;
  std::uint64_t screenshot_width = 0;
  std::uint64_t screenshot_height = 0;
  std::uint64_t screen_width = 0;
  std::uint64_t screen_height = 0;
  double scale_factor = 0;
  std::string screenshot_mime_type;
  std::optional<std::string> screenshot_file_path;
  std::optional<AgentOverlayCapture> agent_overlay_capture;
  ExtraMembers extra_members;
  friend bool operator==(const DesktopStateOutput&, const DesktopStateOutput&) = default;
};

struct ClipboardReadOutput {
  bool supported = false;
  std::vector<std::string> types;
  std::optional<std::string> text;
  bool privacy_sensitive = false;
  bool content_redacted_from_telemetry = false;
  friend bool operator==(const ClipboardReadOutput&, const ClipboardReadOutput&) = default;
};

struct ClipboardWriteOutput {
  bool supported = false;
  std::string written_type;
  std::vector<std::string> types;
  bool privacy_sensitive = false;
  bool content_redacted_from_telemetry = false;
  friend bool operator==(const ClipboardWriteOutput&, const ClipboardWriteOutput&) = default;
};

const RecordDesc& contract_record(std::type_identity<ScreenSizeOutput>);
const RecordDesc& contract_record(std::type_identity<CursorPositionOutput>);
const RecordDesc& contract_record(std::type_identity<AgentOverlayCapture>);
const RecordDesc& contract_record(std::type_identity<DesktopStateOutput>);
const RecordDesc& contract_record(std::type_identity<ClipboardReadOutput>);
const RecordDesc& contract_record(std::type_identity<ClipboardWriteOutput>);

// Each check reports the first rule the value breaks.
std::expected<void, std::string> validate_desktop_state_output(const DesktopStateOutput& output);
std::expected<void, std::string> validate_clipboard_read_output(const ClipboardReadOutput& output);
std::expected<void, std::string> validate_clipboard_write_output(const ClipboardWriteOutput& output);

}  // namespace ovro_driver_contract::outputs
