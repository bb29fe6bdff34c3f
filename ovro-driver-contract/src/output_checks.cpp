// The catalog's output checks: read the tool's output type, then run the type's own check.

#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/cursor_outputs.hpp"
#include "ovro_driver_contract/desktop_outputs.hpp"
#include "ovro_driver_contract/session_outputs.hpp"
#include "ovro_driver_contract/verification.hpp"
#include "ovro_driver_contract/visual.hpp"
#include "ovro_driver_contract/windows.hpp"

namespace ovro_driver_contract {
namespace {

template <class T>
std::optional<std::string> no_further_check(const T&) {
  return std::nullopt;
}

template <class T, class E>
std::optional<std::string> failure_of(const std::expected<void, E>& checked) {
  if (checked) {
    return std::nullopt;
  }
  if constexpr (std::is_same_v<E, visual::VisualContractError>) {
    return std::string(visual::visual_contract_error_message(checked.error()));
  } else {
    return checked.error();
  }
}

template <class T, auto Check>
std::optional<std::string> decode(Node output) {
  auto value = read<T>(output);
  if (!value) {
    return std::move(value.error().message);
  }
  if constexpr (std::is_invocable_r_v<std::optional<std::string>, decltype(Check), const T&>) {
    return Check(*value);
  } else {
    return failure_of<T>(Check(*value));
  }
}

std::optional<std::string> end_session_inactive(const outputs::EndSessionOutput& output) {
  if (output.active) {
    return std::string("active must be false");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_action_result(Node output) {
  return decode<outputs::ActionResult, &outputs::validate_action_result>(output);
}
std::optional<std::string> decode_clipboard_read_output(Node output) {
  return decode<outputs::ClipboardReadOutput, &outputs::validate_clipboard_read_output>(output);
}
std::optional<std::string> decode_clipboard_write_output(Node output) {
  return decode<outputs::ClipboardWriteOutput, &outputs::validate_clipboard_write_output>(output);
}
std::optional<std::string> decode_cursor_position_output(Node output) {
  return decode<outputs::CursorPositionOutput, &no_further_check<outputs::CursorPositionOutput>>(output);
}
std::optional<std::string> decode_desktop_state_output(Node output) {
  return decode<outputs::DesktopStateOutput, &outputs::validate_desktop_state_output>(output);
}
std::optional<std::string> decode_end_session_output(Node output) {
  return decode<outputs::EndSessionOutput, &end_session_inactive>(output);
}
std::optional<std::string> decode_get_agent_cursor_state_output(Node output) {
  return decode<outputs::GetAgentCursorStateOutput, &no_further_check<outputs::GetAgentCursorStateOutput>>(
      output);
}
std::optional<std::string> decode_list_apps_output(Node output) {
  return decode<windows::ListAppsOutput, &no_further_check<windows::ListAppsOutput>>(output);
}
std::optional<std::string> decode_list_sessions_output(Node output) {
  return decode<outputs::ListSessionsOutput, &no_further_check<outputs::ListSessionsOutput>>(output);
}
std::optional<std::string> decode_list_windows_output(Node output) {
  return decode<windows::ListWindowsOutput, &no_further_check<windows::ListWindowsOutput>>(output);
}
std::optional<std::string> decode_parse_visual_regions_output(Node output) {
  return decode<visual::ParseVisualRegionsOutput, &visual::validate_parse_visual_regions_output>(output);
}
std::optional<std::string> decode_screen_size_output(Node output) {
  return decode<outputs::ScreenSizeOutput, &no_further_check<outputs::ScreenSizeOutput>>(output);
}
std::optional<std::string> decode_session_output(Node output) {
  return decode<outputs::SessionOutput, &no_further_check<outputs::SessionOutput>>(output);
}
std::optional<std::string> decode_session_state_output(Node output) {
  return decode<outputs::SessionStateOutput, &no_further_check<outputs::SessionStateOutput>>(output);
}
std::optional<std::string> decode_set_agent_cursor_enabled_output(Node output) {
  return decode<outputs::SetAgentCursorEnabledOutput,
                &no_further_check<outputs::SetAgentCursorEnabledOutput>>(output);
}
std::optional<std::string> decode_set_agent_cursor_motion_output(Node output) {
  return decode<outputs::SetAgentCursorMotionOutput, &no_further_check<outputs::SetAgentCursorMotionOutput>>(
      output);
}
std::optional<std::string> decode_set_agent_cursor_theme_output(Node output) {
  return decode<outputs::SetAgentCursorThemeOutput, &no_further_check<outputs::SetAgentCursorThemeOutput>>(
      output);
}
std::optional<std::string> decode_start_session_output(Node output) {
  return decode<outputs::StartSessionOutput, &no_further_check<outputs::StartSessionOutput>>(output);
}
std::optional<std::string> decode_verify_state_output(Node output) {
  return decode<verification::VerifyStateOutput, &no_further_check<verification::VerifyStateOutput>>(output);
}
std::optional<std::string> decode_window_state_output(Node output) {
  return decode<windows::WindowStateOutput, &windows::validate_window_state_output>(output);
}

}  // namespace ovro_driver_contract
