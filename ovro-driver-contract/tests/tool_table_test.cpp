// The tool table against the tables it must agree with: the reviewed risk classes, the protected
// classes and self-targeting guard of the call gate, and the published catalog.

#include "ovro_driver_contract/tool_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ovro_driver_contract {
namespace {

using cursor::CursorAction;

struct CatalogRow {
  std::string_view name;
  std::vector<std::string_view> capabilities;
  std::string_view input_type;
  std::string_view output_type;
  std::string_view error_type;
  ToolFlags flags;
  std::optional<CursorAction> cue;
  OutputCheck check;
  std::string_view description;
};

// Risk classes by name.
constexpr std::pair<std::string_view, ToolRiskClass> kRiskByName[] = {
    {"probe", ToolRiskClass::r0},
    {"get_config", ToolRiskClass::r0},
    {"get_session", ToolRiskClass::r0},
    {"list_sessions", ToolRiskClass::r0},
    {"health_report", ToolRiskClass::r0},
    {"get_screen_size", ToolRiskClass::r0},
    {"check_for_update", ToolRiskClass::r0},
    {"get_session_state", ToolRiskClass::r0},
    {"get_cursor_position", ToolRiskClass::r0},
    {"get_recording_state", ToolRiskClass::r0},
    {"get_agent_cursor_state", ToolRiskClass::r0},
    {"drag", ToolRiskClass::r1},
    {"click", ToolRiskClass::r1},
    {"scroll", ToolRiskClass::r1},
    {"hotkey", ToolRiskClass::r1},
    {"type_text", ToolRiskClass::r1},
    {"press_key", ToolRiskClass::r1},
    {"set_value", ToolRiskClass::r1},
    {"mouse_drag", ToolRiskClass::r1},
    {"launch_app", ToolRiskClass::r1},
    {"right_click", ToolRiskClass::r1},
    {"move_cursor", ToolRiskClass::r1},
    {"invoke_menu", ToolRiskClass::r1},
    {"end_session", ToolRiskClass::r1},
    {"double_click", ToolRiskClass::r1},
    {"start_session", ToolRiskClass::r1},
    {"bring_to_front", ToolRiskClass::r1},
    {"mouse_button_up", ToolRiskClass::r1},
    {"type_text_chars", ToolRiskClass::r1},
    {"clipboard_write", ToolRiskClass::r1},
    {"set_window_frame", ToolRiskClass::r1},
    {"mouse_button_down", ToolRiskClass::r1},
    {"parallel_mouse_drag", ToolRiskClass::r1},
    {"set_agent_cursor_theme", ToolRiskClass::r1},
    {"set_agent_cursor_motion", ToolRiskClass::r1},
    {"set_agent_cursor_enabled", ToolRiskClass::r1},
    {"zoom", ToolRiskClass::r2},
    {"list_apps", ToolRiskClass::r2},
    {"set_config", ToolRiskClass::r2},
    {"list_windows", ToolRiskClass::r2},
    {"verify_state", ToolRiskClass::r2},
    {"browser_type", ToolRiskClass::r2},
    {"browser_click", ToolRiskClass::r2},
    {"history_query", ToolRiskClass::r2},
    {"clipboard_read", ToolRiskClass::r2},
    {"history_status", ToolRiskClass::r2},
    {"start_recording", ToolRiskClass::r2},
    {"browser_prepare", ToolRiskClass::r2},
    {"browser_pointer", ToolRiskClass::r2},
    {"escalate_session", ToolRiskClass::r2},
    {"browser_navigate", ToolRiskClass::r2},
    {"debug_window_info", ToolRiskClass::r2},
    {"check_permissions", ToolRiskClass::r2},
    {"get_browser_state", ToolRiskClass::r2},
    {"parse_visual_regions", ToolRiskClass::r2},
    {"get_accessibility_tree", ToolRiskClass::r2},
    {"page", ToolRiskClass::r3},
    {"kill_app", ToolRiskClass::r3},
    {"stop_recording", ToolRiskClass::r3},
    {"install_ffmpeg", ToolRiskClass::r3},
    {"browser_dialog", ToolRiskClass::r3},
    {"get_window_state", ToolRiskClass::r3},
    {"browser_download", ToolRiskClass::r3},
    {"get_desktop_state", ToolRiskClass::r3},
    {"replay_trajectory", ToolRiskClass::r3},
    {"install_extension", ToolRiskClass::r3},
    {"browser_set_input_files", ToolRiskClass::r3},
};
// Protected classes of the calls whose arguments do not decide them.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kFixedClasses = {
    {"drag", {"desktop_input"}},
    {"click", {"desktop_input"}},
    {"scroll", {"desktop_input"}},
    {"hotkey", {"desktop_input"}},
    {"type_text", {"desktop_input"}},
    {"press_key", {"desktop_input"}},
    {"set_value", {"desktop_input"}},
    {"mouse_drag", {"desktop_input"}},
    {"right_click", {"desktop_input"}},
    {"move_cursor", {"desktop_input"}},
    {"double_click", {"desktop_input"}},
    {"bring_to_front", {"desktop_input"}},
    {"mouse_button_up", {"desktop_input"}},
    {"mouse_button_down", {"desktop_input"}},
    {"type_text_chars", {"desktop_input"}},
    {"set_window_frame", {"desktop_input"}},
    {"parallel_mouse_drag", {"desktop_input"}},
    {"replay_trajectory", {"desktop_input", "file_transfer_and_output"}},
    {"zoom", {"private_observation"}},
    {"list_apps", {"private_observation"}},
    {"list_windows", {"private_observation"}},
    {"verify_state", {"private_observation"}},
    {"escalate_session", {"private_observation"}},
    {"debug_window_info", {"private_observation"}},
    {"get_browser_state", {"private_observation"}},
    {"get_accessibility_tree", {"private_observation"}},
    {"start_recording", {"private_observation", "file_transfer_and_output"}},
    {"history_query", {"computer_history"}},
    {"history_status", {"computer_history"}},
    {"clipboard_read", {"clipboard"}},
    {"stop_recording", {"file_transfer_and_output"}},
    {"browser_download", {"file_transfer_and_output"}},
    {"browser_set_input_files", {"file_transfer_and_output"}},
    {"browser_type", {"browser_bound_input"}},
    {"browser_click", {"browser_bound_input"}},
    {"browser_pointer", {"browser_bound_input"}},
    {"browser_navigate", {"browser_bound_input"}},
    {"kill_app", {"process_control"}},
    {"set_config", {"driver_configuration"}},
};
// The tools refused when their "pid" is the driver's own process.
constexpr std::string_view kSelfTargetChecked[] = {"drag",
                                                   "page",
                                                   "click",
                                                   "scroll",
                                                   "hotkey",
                                                   "kill_app",
                                                   "type_text",
                                                   "press_key",
                                                   "set_value",
                                                   "right_click",
                                                   "double_click",
                                                   "verify_state",
                                                   "bring_to_front",
                                                   "type_text_chars",
                                                   "browser_prepare",
                                                   "get_window_state",
                                                   "get_accessibility_tree"};
// The catalog: capability ids, input, output and error types, flags, cue and output check.
const std::vector<CatalogRow> kCatalog = {
    {"click",
     {"input.pointer.click", "input.pointer.click.left", "accessibility.element_tokens",
      "input.delivery_mode"},
     "ClickInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::click,
     &decode_action_result,
     "Click coordinates or a snapshot-bound element with an explicit target and delivery mode."},
    {"clipboard_read",
     {"clipboard.read", "clipboard.types"},
     "ClipboardReadInput",
     "ClipboardReadOutput",
     "",
     {true, false, false, false, false},
     CursorAction::observe,
     &decode_clipboard_read_output,
     "List available system clipboard types and optionally return privacy-sensitive plain text. Clipboard "
     "content is never retained in telemetry."},
    {"clipboard_write",
     {"clipboard.write", "clipboard.write.text", "clipboard.write.image", "clipboard.write.file_url",
      "clipboard.types"},
     "ClipboardWriteInput",
     "ClipboardWriteOutput",
     "",
     {false, true, true, false, false},
     CursorAction::text,
     &decode_clipboard_write_output,
     "Replace the system clipboard with exactly one value: plain text, an image from an absolute local path, "
     "or a file URL from an absolute local path. Returns the available types for read-back before paste."},
    {"drag",
     {"input.pointer.drag"},
     "DragInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::drag,
     &decode_action_result,
     "Drag between two absolute points in get_desktop_state coordinates."},
    {"end_session",
     {"session.lifecycle.end"},
     "EndSessionInput",
     "EndSessionOutput",
     "",
     {false, true, true, false, false},
     CursorAction::system,
     &decode_end_session_output,
     "End one visible lifecycle session and run its cursor, recording, configuration, and other cleanup "
     "hooks exactly once. Omit `session` to end the authenticated transport's implicit session. Idempotent."},
    {"escalate_session",
     {"session.capture_scope.escalate"},
     "EscalateSessionInput",
     "SessionStateOutput",
     "",
     {false, false, false, false, false},
     CursorAction::system,
     &decode_session_state_output,
     "Deprecated compatibility tool for legacy capture-scope sessions. New callers select window or desktop "
     "modality on each action. No deescalate_session tool exists."},
    {"get_agent_cursor_state",
     {"agent_cursor.state"},
     "GetAgentCursorStateInput",
     "GetAgentCursorStateOutput",
     "",
     {true, false, true, false, false},
     std::nullopt,
     &decode_get_agent_cursor_state_output,
     "Return the session cursor's theme, semantic playback, position, visibility, and motion."},
    {"get_cursor_position",
     {"screen.cursor.position"},
     "GetCursorPositionInput",
     "CursorPositionOutput",
     "",
     {true, false, true, false, true},
     CursorAction::observe,
     &decode_cursor_position_output,
     "Return the OS cursor position when the platform can observe it."},
    {"get_desktop_state",
     {"screen.capture", "screen.dimensions"},
     "GetDesktopStateInput",
     "DesktopStateOutput",
     "",
     {true, false, false, false, true},
     CursorAction::observe,
     &decode_desktop_state_output,
     "Capture the complete primary display at native resolution for a desktop-scope GUI loop."},
    {"get_screen_size",
     {"screen.dimensions"},
     "GetScreenSizeInput",
     "ScreenSizeOutput",
     "",
     {true, false, true, false, true},
     CursorAction::observe,
     &decode_screen_size_output,
     "Return the primary display dimensions and scale factor in the platform's desktop coordinate space."},
    {"get_session",
     {"session.lifecycle.read"},
     "GetSessionInput",
     "SessionOutput",
     "",
     {true, false, true, false, false},
     CursorAction::system,
     &decode_session_output,
     "Read content-free lifecycle, cursor, recording, and idle status for one session visible to this "
     "authenticated transport. Omit `session` to inspect its implicit session."},
    {"get_session_state",
     {"session.capture_scope.read"},
     "GetSessionStateInput",
     "SessionStateOutput",
     "",
     {true, false, true, false, false},
     CursorAction::system,
     &decode_session_state_output,
     "Deprecated compatibility alias that reads a live legacy session's capture policy. Use get_session for "
     "lifecycle state."},
    {"get_window_state",
     {"accessibility.window_state", "accessibility.tree", "accessibility.tree.structured",
      "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture",
      "screen.capture.window"},
     "GetWindowStateInput",
     "WindowStateOutput",
     "",
     {true, false, false, false, true},
     CursorAction::observe,
     &decode_window_state_output,
     "Observe an exact native window with snapshot-bound elements and optional screenshots."},
    {"hotkey",
     {"input.keyboard.hotkey"},
     "HotkeyInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::key,
     &decode_action_result,
     "Press a key chord in the foreground desktop application."},
    {"invoke_menu",
     {"menu.path.invoke", "accessibility.menu.native"},
     "InvokeMenuInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::app,
     &decode_action_result,
     "Resolve an exact application-menu path one live native level at a time and invoke its final item "
     "through accessibility APIs. Missing, ambiguous, disabled, or structurally mismatched segments fail "
     "closed; this tool never falls back to pixels."},
    {"list_apps",
     {"app.list"},
     "ListAppsInput",
     "ListAppsOutput",
     "",
     {true, false, true, false, true},
     CursorAction::observe,
     &decode_list_apps_output,
     "Discover installed and running native applications."},
    {"list_sessions",
     {"session.lifecycle.list"},
     "ListSessionsInput",
     "ListSessionsOutput",
     "",
     {true, false, true, false, false},
     CursorAction::system,
     &decode_list_sessions_output,
     "List content-free lifecycle summaries attached to this authenticated transport lease. It does not "
     "enumerate other callers' sessions."},
    {"list_windows",
     {"window.list"},
     "ListWindowsInput",
     "ListWindowsOutput",
     "",
     {true, false, true, false, true},
     CursorAction::observe,
     &decode_list_windows_output,
     "Discover exact native windows and observable bounds and stacking order."},
    {"move_cursor",
     {"agent_cursor.move", "input.pointer.move"},
     "MoveCursorInput",
     "ActionResult",
     "",
     {false, false, true, false, true},
     CursorAction::navigate,
     &decode_action_result,
     "Move the real OS pointer in get_desktop_state coordinates."},
    {"parse_visual_regions",
     {"visual.regions.parse", "screen.capture.registry.read"},
     "ParseVisualRegionsInput",
     "ParseVisualRegionsOutput",
     "VisualParseError",
     {true, false, true, false, false},
     CursorAction::observe,
     &decode_parse_visual_regions_output,
     "Parse one immutable registered capture into model-neutral text and icon regions."},
    {"press_key",
     {"input.keyboard.press", "accessibility.element_tokens"},
     "PressKeyInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::key,
     &decode_action_result,
     "Press one key, with optional modifiers, in the foreground desktop application."},
    {"scroll",
     {"input.pointer.scroll", "accessibility.element_tokens"},
     "ScrollInput",
     "ActionResult",
     "",
     {false, false, false, true, true},
     CursorAction::scroll,
     &decode_action_result,
     "Scroll at an absolute point in get_desktop_state coordinates."},
    {"set_agent_cursor_enabled",
     {"agent_cursor.set_enabled"},
     "SetAgentCursorEnabledInput",
     "SetAgentCursorEnabledOutput",
     "",
     {false, false, true, false, false},
     std::nullopt,
     &decode_set_agent_cursor_enabled_output,
     "Show or hide the agent cursor owned by a session."},
    {"set_agent_cursor_motion",
     {"agent_cursor.set_motion"},
     "SetAgentCursorMotionInput",
     "SetAgentCursorMotionOutput",
     "",
     {false, false, true, false, false},
     std::nullopt,
     &decode_set_agent_cursor_motion_output,
     "Configure the movement style, timing, effects and visibility timing for a session cursor."},
    {"set_agent_cursor_theme",
     {"agent_cursor.set_theme"},
     "SetAgentCursorThemeInput",
     "SetAgentCursorThemeOutput",
     "",
     {false, false, true, false, false},
     std::nullopt,
     &decode_set_agent_cursor_theme_output,
     "Select an already-installed cursor theme for a session."},
    {"set_window_frame",
     {"window.frame.set"},
     "SetWindowFrameInput",
     "ActionResult",
     "",
     {false, false, true, false, true},
     CursorAction::app,
     &decode_action_result,
     "Set one exact top-level window's frame in the desktop-coordinate space reported by list_windows and "
     "verify the resulting geometry through an independent readback."},
    {"start_session",
     {"session.lifecycle.start", "session.capture_scope"},
     "StartSessionInput",
     "StartSessionOutput",
     "",
     {false, false, true, false, false},
     CursorAction::system,
     &decode_start_session_output,
     "Optionally create or return a lifecycle session before acting. For multi-call work, prefer a short "
     "public `session` label and repeat it on every call that accepts it; an omitted value uses the "
     "authenticated transport lease's implicit session instead. This tool is optional because an ordinary "
     "action can create or reuse a named run directly. Use it to set the initial cursor theme before acting "
     "or to revive a public name after it has ended; ordinary actions never revive ended names. "
     "`capture_scope` is deprecated compatibility input; new callers select window or desktop modality per "
     "action. Idempotent."},
    {"type_text",
     {"input.keyboard.type", "input.keyboard.type.terminal_safe", "accessibility.element_tokens"},
     "TypeTextInput",
     "ActionResult",
     "",
     {false, true, false, true, true},
     CursorAction::text,
     &decode_action_result,
     "Type text into the current foreground desktop application."},
    {"verify_state",
     {"state.verify", "state.verify.window", "state.verify.element", "state.observe.visual_evidence"},
     "VerifyStateInput",
     "VerifyStateOutput",
     "",
     {true, false, false, false, true},
     std::nullopt,
     &decode_verify_state_output,
     "Deterministically verify bounded predicates against one exact window. The driver evaluates structured "
     "window/accessibility state and may return the final screenshot as uninterpreted visual evidence for a "
     "multimodal caller. Predicate results are satisfied, unsatisfied, or unknown; unknown never implies "
     "success. Accessibility projections are conservative: absence remains unknown unless the observed "
     "search domain is proven exhaustive."},
};

// The registry's class names, in the order of ProtectedClass.
constexpr std::string_view kClassNames[] = {"browser_prepare.isolated",
                                            "browser_prepare.existing_profile",
                                            "private_observation",
                                            "computer_history",
                                            "desktop_input",
                                            "file_transfer_and_output",
                                            "browser_consequential_action",
                                            "browser_unbounded_script",
                                            "browser_bound_input",
                                            "process_control",
                                            "os_permission_prompt",
                                            "driver_configuration",
                                            "clipboard",
                                            "devices",
                                            "shell_and_network"};

std::vector<std::string_view> class_names(const Few<ProtectedClass, 2>& classes) {
  std::vector<std::string_view> out;
  for (ProtectedClass name : classes) {
    out.push_back(kClassNames[static_cast<std::size_t>(name)]);
  }
  return out;
}

TEST(ToolTable, EveryReviewedNameHasItsRiskClassAndNoOtherNameHasOne) {
  for (const auto& [name, risk] : kRiskByName) {
    const ToolFacts* row = find_tool_facts(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->risk, risk) << name;
  }
  for (const ToolFacts& row : kToolFacts) {
    const bool reviewed =
        std::ranges::any_of(kRiskByName, [&](const auto& entry) { return entry.first == row.name; });
    EXPECT_EQ(row.risk != ToolRiskClass::unclassified, reviewed) << row.name;
  }
}

TEST(ToolTable, CallsWhoseArgumentsDoNotMatterFallIntoTheirProtectedClasses) {
  for (const ToolFacts& row : kToolFacts) {
    if (!row.argument_rows.empty()) {
      continue;
    }
    auto listed = std::ranges::find(kFixedClasses, row.name, [](const auto& entry) { return entry.first; });
    const std::vector<std::string_view> expected =
        listed == kFixedClasses.end() ? std::vector<std::string_view>{} : listed->second;
    EXPECT_EQ(class_names(row.classes), expected) << row.name;
  }
  for (const auto& [name, classes] : kFixedClasses) {
    ASSERT_NE(find_tool_facts(name), nullptr) << name;
  }
}

TEST(ToolTable, TheSelfTargetingGuardCoversExactlyItsTools) {
  for (const ToolFacts& row : kToolFacts) {
    EXPECT_EQ(row.refuses_own_process,
              std::ranges::find(kSelfTargetChecked, row.name) != std::end(kSelfTargetChecked))
        << row.name;
  }
}

TEST(ToolTable, TheCatalogToolsPublishTheirCatalogEntries) {
  std::vector<std::string_view> with_entry;
  for (const ToolFacts& row : kToolFacts) {
    if (row.catalog) {
      with_entry.push_back(row.name);
    }
  }
  std::vector<std::string_view> expected;
  for (const CatalogRow& entry : kCatalog) {
    expected.push_back(entry.name);
  }
  EXPECT_EQ(with_entry, expected);
  for (const CatalogRow& entry : kCatalog) {
    const ToolFacts* row = find_tool_facts(entry.name);
    ASSERT_NE(row, nullptr) << entry.name;
    ASSERT_TRUE(row->catalog) << entry.name;
    const CatalogFacts& facts = *row->catalog;
    EXPECT_EQ(std::vector<std::string_view>(row->capabilities.begin(), row->capabilities.end()),
              entry.capabilities)
        << entry.name;
    EXPECT_EQ(facts.input_type, entry.input_type) << entry.name;
    EXPECT_EQ(facts.output_type, entry.output_type) << entry.name;
    EXPECT_EQ(facts.error_type, entry.error_type) << entry.name;
    EXPECT_EQ(facts.flags.read_only, entry.flags.read_only) << entry.name;
    EXPECT_EQ(facts.flags.destructive, entry.flags.destructive) << entry.name;
    EXPECT_EQ(facts.flags.idempotent, entry.flags.idempotent) << entry.name;
    EXPECT_EQ(facts.flags.open_world, entry.flags.open_world) << entry.name;
    EXPECT_EQ(facts.flags.desktop_bound, entry.flags.desktop_bound) << entry.name;
    EXPECT_EQ(facts.cue, entry.cue) << entry.name;
    EXPECT_EQ(facts.check, entry.check) << entry.name;
    EXPECT_EQ(facts.description, entry.description) << entry.name;
  }
}

TEST(ToolTable, LookupFindsEveryRowByItsWholeName) {
  for (const ToolFacts& row : kToolFacts) {
    EXPECT_EQ(find_tool_facts(row.name), &row) << row.name;
  }
  for (std::string_view name : {"", "Click", "click ", "clic", "clickx", "zzz", "\0click"}) {
    EXPECT_EQ(find_tool_facts(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace ovro_driver_contract
