#include "ovro_driver_contract/catalog.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>

#include "ovro_driver_contract/registry.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_contract/windows.hpp"

namespace ovro_driver_contract {
namespace {

using cursor::CursorAction;

enum class Group : std::uint8_t { session, desktop, agent_cursor, verification, visual };

struct Flags {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
  bool desktop_bound = false;
};

struct ToolRow {
  std::string_view name;
  Group group;
  std::string_view description;
  std::span<const std::string_view> capabilities;
  OutputCheck check;
  Flags flags;
  std::optional<CursorAction> cue;
};

template <std::size_t N>
using Ids = std::array<std::string_view, N>;

constexpr Ids<4> kClickIds = {"input.pointer.click", "input.pointer.click.left", "accessibility.element_tokens",
                              "input.delivery_mode"};
constexpr Ids<2> kClipboardReadIds = {"clipboard.read", "clipboard.types"};
constexpr Ids<5> kClipboardWriteIds = {"clipboard.write", "clipboard.write.text", "clipboard.write.image",
                                       "clipboard.write.file_url", "clipboard.types"};
constexpr Ids<1> kDragIds = {"input.pointer.drag"};
constexpr Ids<1> kEndIds = {"session.lifecycle.end"};
constexpr Ids<1> kEscalateIds = {"session.capture_scope.escalate"};
constexpr Ids<1> kCursorStateIds = {"agent_cursor.state"};
constexpr Ids<1> kCursorPositionIds = {"screen.cursor.position"};
constexpr Ids<2> kDesktopIds = {"screen.capture", "screen.dimensions"};
constexpr Ids<1> kScreenIds = {"screen.dimensions"};
constexpr Ids<1> kGetSessionIds = {"session.lifecycle.read"};
constexpr Ids<1> kSessionStateIds = {"session.capture_scope.read"};
constexpr Ids<7> kWindowStateIds = {"accessibility.window_state",   "accessibility.tree",
                                    "accessibility.tree.structured", "accessibility.tree.bounded",
                                    "accessibility.element_tokens", "screen.capture",
                                    "screen.capture.window"};
constexpr Ids<1> kHotkeyIds = {"input.keyboard.hotkey"};
constexpr Ids<2> kMenuIds = {"menu.path.invoke", "accessibility.menu.native"};
constexpr Ids<1> kAppsIds = {"app.list"};
constexpr Ids<1> kSessionsIds = {"session.lifecycle.list"};
constexpr Ids<1> kWindowsIds = {"window.list"};
constexpr Ids<2> kMoveIds = {"agent_cursor.move", "input.pointer.move"};
constexpr Ids<2> kVisualIds = {"visual.regions.parse", "screen.capture.registry.read"};
constexpr Ids<2> kKeyIds = {"input.keyboard.press", "accessibility.element_tokens"};
constexpr Ids<2> kScrollIds = {"input.pointer.scroll", "accessibility.element_tokens"};
constexpr Ids<1> kEnabledIds = {"agent_cursor.set_enabled"};
constexpr Ids<1> kMotionIds = {"agent_cursor.set_motion"};
constexpr Ids<1> kThemeIds = {"agent_cursor.set_theme"};
constexpr Ids<1> kFrameIds = {"window.frame.set"};
constexpr Ids<2> kStartIds = {"session.lifecycle.start", "session.capture_scope"};
constexpr Ids<3> kTypeIds = {"input.keyboard.type", "input.keyboard.type.terminal_safe",
                             "accessibility.element_tokens"};
constexpr Ids<4> kVerifyIds = {"state.verify", "state.verify.window", "state.verify.element",
                               "state.observe.visual_evidence"};

//                          read_only destructive idempotent open_world desktop_bound
constexpr Flags kActing = {false, true, false, true, true};
constexpr Flags kObserving = {true, false, true, false, true};
constexpr Flags kSessionRead = {true, false, true, false, false};
constexpr Flags kSetting = {false, false, true, false, false};

constexpr std::array<ToolRow, 29> kRows = {{
    {"click", Group::desktop, "Click coordinates or a snapshot-bound element with an explicit target and delivery mode.",
     kClickIds, &decode_action_result, kActing, CursorAction::click},
    {"clipboard_read", Group::desktop,
     "List available system clipboard types and optionally return privacy-sensitive plain text. Clipboard "
     "content is never retained in telemetry.",
     kClipboardReadIds, &decode_clipboard_read_output, {true, false, false, false, false}, CursorAction::observe},
    {"clipboard_write", Group::desktop,
     "Replace the system clipboard with exactly one value: plain text, an image from an absolute local path, or "
     "a file URL from an absolute local path. Returns the available types for read-back before paste.",
     kClipboardWriteIds, &decode_clipboard_write_output, {false, true, true, false, false}, CursorAction::text},
    {"drag", Group::desktop, "Drag between two absolute points in get_desktop_state coordinates.", kDragIds,
     &decode_action_result, kActing, CursorAction::drag},
    {"end_session", Group::session,
     "End one visible lifecycle session and run its cursor, recording, configuration, and other cleanup hooks "
     "exactly once. Omit `session` to end the authenticated transport's implicit session. Idempotent.",
     kEndIds, &decode_end_session_output, {false, true, true, false, false}, CursorAction::system},
    {"escalate_session", Group::session,
     "Deprecated compatibility tool for legacy capture-scope sessions. New callers select window or desktop "
     "modality on each action. No deescalate_session tool exists.",
     kEscalateIds, &decode_session_state_output, {false, false, false, false, false}, CursorAction::system},
    {"get_agent_cursor_state", Group::agent_cursor,
     "Return the session cursor's theme, semantic playback, position, visibility, and motion.", kCursorStateIds,
     &decode_get_agent_cursor_state_output, kSessionRead, std::nullopt},
    {"get_cursor_position", Group::desktop, "Return the OS cursor position when the platform can observe it.",
     kCursorPositionIds, &decode_cursor_position_output, kObserving, CursorAction::observe},
    {"get_desktop_state", Group::desktop,
     "Capture the complete primary display at native resolution for a desktop-scope GUI loop.", kDesktopIds,
     &decode_desktop_state_output, {true, false, false, false, true}, CursorAction::observe},
    {"get_screen_size", Group::desktop,
     "Return the primary display dimensions and scale factor in the platform's desktop coordinate space.",
     kScreenIds, &decode_screen_size_output, kObserving, CursorAction::observe},
    {"get_session", Group::session,
     "Read content-free lifecycle, cursor, recording, and idle status for one session visible to this "
     "authenticated transport. Omit `session` to inspect its implicit session.",
     kGetSessionIds, &decode_session_output, kSessionRead, CursorAction::system},
    {"get_session_state", Group::session,
     "Deprecated compatibility alias that reads a live legacy session's capture policy. Use get_session for "
     "lifecycle state.",
     kSessionStateIds, &decode_session_state_output, kSessionRead, CursorAction::system},
    {"get_window_state", Group::desktop,
     "Observe an exact native window with snapshot-bound elements and optional screenshots.", kWindowStateIds,
     &decode_window_state_output, {true, false, false, false, true}, CursorAction::observe},
    {"hotkey", Group::desktop, "Press a key chord in the foreground desktop application.", kHotkeyIds,
     &decode_action_result, kActing, CursorAction::key},
    {"invoke_menu", Group::desktop,
     "Resolve an exact application-menu path one live native level at a time and invoke its final item through "
     "accessibility APIs. Missing, ambiguous, disabled, or structurally mismatched segments fail closed; this "
     "tool never falls back to pixels.",
     kMenuIds, &decode_action_result, kActing, CursorAction::app},
    {"list_apps", Group::desktop, "Discover installed and running native applications.", kAppsIds,
     &decode_list_apps_output, kObserving, CursorAction::observe},
    {"list_sessions", Group::session,
     "List content-free lifecycle summaries attached to this authenticated transport lease. It does not "
     "enumerate other callers' sessions.",
     kSessionsIds, &decode_list_sessions_output, kSessionRead, CursorAction::system},
    {"list_windows", Group::desktop, "Discover exact native windows and observable bounds and stacking order.",
     kWindowsIds, &decode_list_windows_output, kObserving, CursorAction::observe},
    {"move_cursor", Group::desktop, "Move the real OS pointer in get_desktop_state coordinates.", kMoveIds,
     &decode_action_result, {false, false, true, false, true}, CursorAction::navigate},
    {"parse_visual_regions", Group::visual,
     "Parse one immutable registered capture into model-neutral text and icon regions.", kVisualIds,
     &decode_parse_visual_regions_output, kSessionRead, CursorAction::observe},
    {"press_key", Group::desktop, "Press one key, with optional modifiers, in the foreground desktop application.",
     kKeyIds, &decode_action_result, kActing, CursorAction::key},
    {"scroll", Group::desktop, "Scroll at an absolute point in get_desktop_state coordinates.", kScrollIds,
     &decode_action_result, {false, false, false, true, true}, CursorAction::scroll},
    {"set_agent_cursor_enabled", Group::agent_cursor, "Show or hide the agent cursor owned by a session.",
     kEnabledIds, &decode_set_agent_cursor_enabled_output, kSetting, std::nullopt},
    {"set_agent_cursor_motion", Group::agent_cursor,
     "Configure the movement style, timing, effects and visibility timing for a session cursor.", kMotionIds,
     &decode_set_agent_cursor_motion_output, kSetting, std::nullopt},
    {"set_agent_cursor_theme", Group::agent_cursor, "Select an already-installed cursor theme for a session.",
     kThemeIds, &decode_set_agent_cursor_theme_output, kSetting, std::nullopt},
    {"set_window_frame", Group::desktop,
     "Set one exact top-level window's frame in the desktop-coordinate space reported by list_windows and "
     "verify the resulting geometry through an independent readback.",
     kFrameIds, &decode_action_result, {false, false, true, false, true}, CursorAction::app},
    {"start_session", Group::session,
     "Optionally create or return a lifecycle session before acting. For multi-call work, prefer a short public "
     "`session` label and repeat it on every call that accepts it; an omitted value uses the authenticated "
     "transport lease's implicit session instead. This tool is optional because an ordinary action can create "
     "or reuse a named run directly. Use it to set the initial cursor theme before acting or to revive a public "
     "name after it has ended; ordinary actions never revive ended names. `capture_scope` is deprecated "
     "compatibility input; new callers select window or desktop modality per action. Idempotent.",
     kStartIds, &decode_start_session_output, kSetting, CursorAction::system},
    {"type_text", Group::desktop, "Type text into the current foreground desktop application.", kTypeIds,
     &decode_action_result, kActing, CursorAction::text},
    {"verify_state", Group::verification,
     "Deterministically verify bounded predicates against one exact window. The driver evaluates structured "
     "window/accessibility state and may return the final screenshot as uninterpreted visual evidence for a "
     "multimodal caller. Predicate results are satisfied, unsatisfied, or unknown; unknown never implies "
     "success. Accessibility projections are conservative: absence remains unknown unless the observed search "
     "domain is proven exhaustive.",
     kVerifyIds, &decode_verify_state_output, {true, false, false, false, true}, std::nullopt},
}};

Value type_schema(std::string_view type) {
  const auto* entry = find_contract_type(type);
  return entry->published_schema();
}

ToolDescriptor make_descriptor(const ToolRow& row) {
  const auto types = *find_tool_types(row.name);
  ToolDescriptor descriptor;
  descriptor.name = std::string(row.name);
  descriptor.description = std::string(row.description);
  descriptor.platforms = {outputs::Platform::macos, outputs::Platform::windows, outputs::Platform::linux_};
  descriptor.capabilities.assign(row.capabilities.begin(), row.capabilities.end());
  descriptor.input_schema = type_schema(types.input_type);
  descriptor.output_schema = row.name == "list_windows" ? windows::list_windows_output_schema()
                                                        : type_schema(types.output_type);
  if (!types.error_type.empty()) {
    descriptor.error_schema = type_schema(types.error_type);
  }
  descriptor.validate_output = row.check;
  descriptor.read_only = row.flags.read_only;
  descriptor.destructive = row.flags.destructive;
  descriptor.idempotent = row.flags.idempotent;
  descriptor.open_world = row.flags.open_world;
  descriptor.desktop_bound = row.flags.desktop_bound;
  if (row.cue) {
    descriptor.cursor_cue =
        cursor::CursorCue{*row.cue, cursor::CursorCueTarget::unknown, cursor::CursorCueDelivery::unspecified};
  }
  return descriptor;
}

std::vector<ToolDescriptor> descriptors_of(Group group) {
  std::vector<ToolDescriptor> out;
  for (const auto& row : kRows) {
    if (row.group == group) {
      out.push_back(make_descriptor(row));
    }
  }
  return out;
}

struct ToolCatalogEntry {
  std::vector<std::string> capabilities;
  OutputCheck validate_output = nullptr;
};
using ToolCatalogMap = std::map<std::string, ToolCatalogEntry, std::less<>>;

std::atomic<std::size_t> map_builds{0};

// Built by the first caller that needs it, under the static-initialisation guard; read-only after.
const ToolCatalogMap& tool_catalog_map() {
  static const ToolCatalogMap kMap = [] {
    map_builds.fetch_add(1, std::memory_order_relaxed);
    ToolCatalogMap map;
    for (auto& tool : build_tool_catalog().tools) {
      map.emplace(tool.name, ToolCatalogEntry{std::move(tool.capabilities), tool.validate_output});
    }
    return map;
  }();
  return kMap;
}

}  // namespace

std::vector<ToolDescriptor> session_tool_descriptors() {
  return descriptors_of(Group::session);
}
std::vector<ToolDescriptor> desktop_tool_descriptors() {
  return descriptors_of(Group::desktop);
}
std::vector<ToolDescriptor> agent_cursor_tool_descriptors() {
  return descriptors_of(Group::agent_cursor);
}
std::vector<ToolDescriptor> visual_tool_descriptors() {
  return descriptors_of(Group::visual);
}

ToolCatalog build_tool_catalog() {
  ToolCatalog catalog{.generated_by = "Generated by ovro-contract-gen; do not edit by hand.",
                      .contract_version = "0.8.0",
                      .tools_list_schema_version = "1",
                      .capability_version = "1",
                      .mcp_protocol_version = "2025-06-18",
                      .transport = "mcp_stdio"};
  auto append = [&catalog](std::vector<ToolDescriptor> group) {
    std::move(group.begin(), group.end(), std::back_inserter(catalog.tools));
  };
  append(session_tool_descriptors());
  append(desktop_tool_descriptors());
  append(agent_cursor_tool_descriptors());
  append(descriptors_of(Group::verification));
  append(visual_tool_descriptors());
  std::stable_sort(catalog.tools.begin(), catalog.tools.end(),
                   [](const ToolDescriptor& a, const ToolDescriptor& b) { return a.name < b.name; });
  return catalog;
}

std::optional<ToolDescriptor> find_tool_descriptor(std::string_view name) {
  // Only a catalog name pays for the complete build the lookup is defined by.
  if (!find_tool_types(name)) {
    return std::nullopt;
  }
  for (auto& tool : build_tool_catalog().tools) {
    if (tool.name == name) {
      return std::move(tool);
    }
  }
  return std::nullopt;
}

std::size_t tool_catalog_map_builds() {
  return map_builds.load(std::memory_order_relaxed);
}

std::optional<std::vector<std::string>> cached_tool_capabilities(std::string_view name) {
  const auto& map = tool_catalog_map();
  auto found = map.find(name);
  if (found == map.end()) {
    return std::nullopt;
  }
  return found->second.capabilities;
}

ToolOutputValidation validate_tool_output(std::string_view name, Value output) {
  OutputCheck check = nullptr;
  if (is_action_result_tool(name)) {
    check = &decode_action_result;
  } else {
    const auto& map = tool_catalog_map();
    auto found = map.find(name);
    if (found == map.end()) {
      return {};
    }
    check = found->second.validate_output;
  }
  if (auto failure = check(std::move(output))) {
    return {ToolOutputValidation::Outcome::invalid, std::move(*failure)};
  }
  return {ToolOutputValidation::Outcome::valid, {}};
}

}  // namespace ovro_driver_contract
