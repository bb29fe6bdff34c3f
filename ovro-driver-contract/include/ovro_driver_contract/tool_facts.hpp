#pragma once

// The facts the contract, the driver core and the kit know about a tool; the rows themselves are in
// the tool_rows_*.hpp headers, which tool_table.hpp gathers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/tool_risk.hpp"

namespace ovro_driver_contract {

// Up to N values kept inline, so that a row holds its lists itself.
template <class T, std::size_t N>
struct Few {
  std::array<T, N> items{};
  std::uint8_t count = 0;

  constexpr Few() = default;
  constexpr Few(std::initializer_list<T> values) {
    for (const T& value : values) {
      items.at(count++) = value;  // more than N values do not compile
    }
  }
  constexpr const T* begin() const { return items.data(); }
  constexpr const T* end() const { return items.data() + count; }
  constexpr std::size_t size() const { return count; }
  constexpr bool empty() const { return count == 0; }
  constexpr const T& operator[](std::size_t index) const { return items[index]; }
};

// How a call of the tool is held against its session's capture scope.
enum class ToolCaptureScope : std::uint8_t {
  unchecked,
  session,              // manages the scope itself; never checked
  window,               // needs window scope
  window_bare_release,  // window scope, but a release naming no window or point passes an auto session
  desktop,              // needs desktop scope
  from_arguments,       // desktop scope when "scope" is "desktop" and no window or element is named
};

// What an argument row tests; the row with `always` closes a tool's rows.
enum class ArgumentTest : std::uint8_t { always, text_among, is_string, is_true, non_empty_string };

struct CallRisk {
  std::uint8_t elevated = 0;
  std::uint8_t unmatched = 1;
  ToolRiskClass risk = ToolRiskClass::unclassified;
};

// One row of a tool whose arguments decide its risk and protected classes; the first row that holds wins.
struct ArgumentRow {
  ArgumentTest test = ArgumentTest::always;
  std::string_view outer;  // the member holding `key`; empty for the arguments themselves
  std::string_view key;
  Few<std::string_view, 5> values;  // for text_among
  CallRisk profile;
  Few<ProtectedClass, 2> classes;
};

// A trigger the class registry publishes for the tool; an empty text is the tool's name itself.
struct ClassTrigger {
  ProtectedClass protected_class = ProtectedClass::devices;
  std::string_view text;
};

// The detail an action label adds after the tool's name.
enum class ActionLabel : std::uint8_t {
  none,
  drag,
  pointer,
  key_chord,
  scroll_delta,
  text_prefix,
  key,
  value,
  app
};

// What the recorded arguments of a call hide.
enum class ArgumentRedaction : std::uint8_t {
  none,
  dialog_prompt,
  transport_session,
  clipboard_content,
  download_destination,
  file_count,
};

// The input a tool delivers, which decides the transport of its action record.
enum class InputForm : std::uint8_t {
  none,
  pointer,
  click,
  scroll,
  keys,
  text,
  text_chars,
  value,
  cursor_move,
  browser_keys,
  browser_pointer,
};

// The lifecycle step a tool takes for the session it names.
enum class SessionLifecycle : std::uint8_t { none, starts, ends };

// The resource a tool's protected-class gates, or a bound manifest's browser check, take from the tool
// itself: where its name, and not only its arguments, decides what consent is asked for.
enum class ToolResource : std::uint8_t {
  none,
  dependency_install,        // a system package the driver installs
  extension_install,         // the reviewed extension the driver installs into its home
  recording_start,           // the recording's output directory; without video, the session's recording
  recording_finalize,        // the active recording's output directory
  screenshot_file,           // the file a screenshot is written to
  trajectory_replay,         // the trajectory directory that is replayed
  browser_download,          // the directory a download lands in
  browser_upload,            // the local files a page's file input receives
  clipboard_read,            // the system clipboard, read
  clipboard_write,           // the system clipboard, replaced, and the local file it is filled from
  history_status,            // Computer History's status
  history_query,             // Computer History's metadata
  capture_scope_escalation,  // the session's observation scope, widened to the desktop
  browser_navigation,        // the origin a navigation reaches
  browser_profile,           // the existing browser profile a prepare takes over
};

// What the core itself calls a tool for, outside the calls it runs for its callers.
enum class CoreUse : std::uint8_t {
  none,
  app_list,          // the running applications and their processes
  display_identity,  // the current display's size and scale
  process_identity,  // a process's attested fingerprint
};

enum class CatalogGroup : std::uint8_t { session, desktop, agent_cursor, verification, visual };

// The MCP annotation hints and the desktop binding a catalog tool publishes.
struct ToolFlags {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
  bool desktop_bound = false;
};

// What a catalog tool publishes.
struct CatalogFacts {
  CatalogGroup group = CatalogGroup::desktop;
  std::string_view description;
  std::string_view input_type;
  std::string_view output_type;
  bool output_additional_properties = true;
  std::string_view error_type;         // empty when the tool publishes no error schema
  Value (*output_schema)() = nullptr;  // replaces the output type's schema when set
  OutputCheck check = nullptr;
  ToolFlags flags;
  std::optional<cursor::CursorAction> cue;  // the cue the catalog publishes
};

struct ToolFacts {
  std::string_view name;
  ToolRiskClass risk = ToolRiskClass::unclassified;  // from the name alone
  std::optional<cursor::CursorAction> cue;           // the cue a call plays
  bool cue_without_target = false;                   // a call's cue aims at nothing, whatever its arguments
  ToolCaptureScope capture = ToolCaptureScope::unchecked;
  bool takes_target = false;  // accepts a per-call "target"
  bool returns_action_result = false;
  std::int8_t relay_index = -1;  // the relay's index for the tool; -1 when the relay never runs it
  // The tool's place among the tools whose pointer, keyboard or page access would step around the
  // per-origin browser adapter; -1 when it has none.
  std::int8_t origin_bypass_order = -1;
  bool refuses_own_process = false;  // a "pid" naming the driver's own process is refused
  Few<ProtectedClass, 2> classes;    // the call's protected classes, when no argument rows decide them
  Few<ArgumentRow, 3> argument_rows;
  Few<ClassTrigger, 2> triggers;
  Few<std::string_view, 7> capabilities;
  ActionLabel label = ActionLabel::none;
  ArgumentRedaction redaction = ArgumentRedaction::none;
  InputForm input = InputForm::none;
  bool clicks = false;              // a click, of any button or count, at a point or element
  bool launches_app = false;        // starts an application, whose new processes the call looks for
  bool uses_session = true;         // gets the transport's implicit session when the call names none
  bool needs_session_lease = true;  // runs under a lease of its lifecycle session
  bool recorded_in_turns = true;    // a recording turn is kept of its calls
  SessionLifecycle lifecycle = SessionLifecycle::none;
  bool reports_desktop_scale = false;  // its output gives the scale of desktop captures
  ToolResource resource = ToolResource::none;
  bool foreground_input = false;  // its desktop input is admitted for foreground delivery, whatever it asks
  CoreUse core_use = CoreUse::none;
  std::string_view alias_of;  // the name manifests and policies know the tool by, when another
  std::optional<CatalogFacts> catalog;
};

// The desktop input tools: their one protected class is desktop input, whatever their arguments.
constexpr bool sends_desktop_input(const ToolFacts& row) {
  return row.argument_rows.empty() && row.classes.size() == 1 &&
         row.classes[0] == ProtectedClass::desktop_input;
}

// Short names for the rows' enumerations.
namespace tool_facts_detail {
using A = cursor::CursorAction;
using C = CoreUse;
using G = CatalogGroup;
using I = InputForm;
using K = ToolRiskClass;
using L = ActionLabel;
using P = ProtectedClass;
using R = ToolResource;
using S = ToolCaptureScope;
using W = ArgumentTest;
using X = ArgumentRedaction;
}  // namespace tool_facts_detail

}  // namespace ovro_driver_contract
