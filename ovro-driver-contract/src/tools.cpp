#include "ovro_driver_contract/tools.hpp"

#include <array>

namespace ovro_driver_contract {
namespace {

constexpr std::array<ToolTypes, 29> kTools = {{
    {"click", "ClickInput", "ActionResult", false, ""},
    {"clipboard_read", "ClipboardReadInput", "ClipboardReadOutput", true, ""},
    {"clipboard_write", "ClipboardWriteInput", "ClipboardWriteOutput", true, ""},
    {"drag", "DragInput", "ActionResult", false, ""},
    {"end_session", "EndSessionInput", "EndSessionOutput", true, ""},
    {"escalate_session", "EscalateSessionInput", "SessionStateOutput", true, ""},
    {"get_agent_cursor_state", "GetAgentCursorStateInput", "GetAgentCursorStateOutput", true, ""},
    {"get_cursor_position", "GetCursorPositionInput", "CursorPositionOutput", true, ""},
    {"get_desktop_state", "GetDesktopStateInput", "DesktopStateOutput", true, ""},
    {"get_screen_size", "GetScreenSizeInput", "ScreenSizeOutput", true, ""},
    {"get_session", "GetSessionInput", "SessionOutput", true, ""},
    {"get_session_state", "GetSessionStateInput", "SessionStateOutput", true, ""},
    {"get_window_state", "GetWindowStateInput", "WindowStateOutput", true, ""},
    {"hotkey", "HotkeyInput", "ActionResult", false, ""},
    {"invoke_menu", "InvokeMenuInput", "ActionResult", false, ""},
    {"list_apps", "ListAppsInput", "ListAppsOutput", true, ""},
    {"list_sessions", "ListSessionsInput", "ListSessionsOutput", true, ""},
    {"list_windows", "ListWindowsInput", "ListWindowsOutput", true, ""},
    {"move_cursor", "MoveCursorInput", "ActionResult", false, ""},
    {"parse_visual_regions", "ParseVisualRegionsInput", "ParseVisualRegionsOutput", true, "VisualParseError"},
    {"press_key", "PressKeyInput", "ActionResult", false, ""},
    {"scroll", "ScrollInput", "ActionResult", false, ""},
    {"set_agent_cursor_enabled", "SetAgentCursorEnabledInput", "SetAgentCursorEnabledOutput", true, ""},
    {"set_agent_cursor_motion", "SetAgentCursorMotionInput", "SetAgentCursorMotionOutput", true, ""},
    {"set_agent_cursor_theme", "SetAgentCursorThemeInput", "SetAgentCursorThemeOutput", true, ""},
    {"set_window_frame", "SetWindowFrameInput", "ActionResult", false, ""},
    {"start_session", "StartSessionInput", "StartSessionOutput", true, ""},
    {"type_text", "TypeTextInput", "ActionResult", false, ""},
    {"verify_state", "VerifyStateInput", "VerifyStateOutput", true, ""},
}};

constexpr std::array<std::string_view, 20> kActionResultTools = {"drag",
                                                                 "click",
                                                                 "scroll",
                                                                 "hotkey",
                                                                 "type_text",
                                                                 "press_key",
                                                                 "set_value",
                                                                 "mouse_drag",
                                                                 "right_click",
                                                                 "move_cursor",
                                                                 "invoke_menu",
                                                                 "double_click",
                                                                 "browser_type",
                                                                 "browser_click",
                                                                 "mouse_button_up",
                                                                 "type_text_chars",
                                                                 "browser_pointer",
                                                                 "set_window_frame",
                                                                 "mouse_button_down",
                                                                 "parallel_mouse_drag"};

}  // namespace

std::span<const ToolTypes> tool_types() {
  return kTools;
}

std::optional<ToolTypes> find_tool_types(std::string_view tool) {
  for (const auto& row : kTools) {
    if (row.tool == tool) {
      return row;
    }
  }
  return std::nullopt;
}

bool is_action_result_tool(std::string_view name) {
  for (auto candidate : kActionResultTools) {
    if (candidate.size() == name.size() && candidate == name) {
      return true;
    }
  }
  return false;
}

}  // namespace ovro_driver_contract
