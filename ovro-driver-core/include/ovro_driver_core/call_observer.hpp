#pragma once

// The one process-wide observer of tool calls the host may install: it hears session labels, the cursor
// theme and motion a session start asks for, and the start and end of calls the agent cursor plays. It
// never influences a call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/cursor_inputs.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

struct SessionLabelEvent {
  std::string session;
  std::string public_label;
};
struct CursorActionEvent {
  std::uint8_t delivery = 2;
  std::uint8_t target = 4;
  std::uint8_t action = 0;
  std::uint8_t phase = 0;  // 0 before the call, 1 after it
  std::string session;
};
struct CursorThemeEvent {
  std::string session;
  ovro_driver_contract::cursor::CursorThemeSelection theme;
};
struct CursorMotionEvent {
  std::string session;
  ovro_driver_contract::inputs::CursorMotionSelection motion;
};

// Tags 0 to 3 in this order.
using ToolCallEvent = std::variant<SessionLabelEvent, CursorActionEvent, CursorThemeEvent, CursorMotionEvent>;

class ToolCallObserver {
 public:
  virtual ~ToolCallObserver() = default;
  // May run on many threads at once.
  virtual void on_event(const ToolCallEvent& event) = 0;
};

// Replaces the installed observer (none removes it); answers the one it replaced.
std::shared_ptr<ToolCallObserver> install_tool_call_observer(std::shared_ptr<ToolCallObserver> observer);
void notify_observer(const ToolCallEvent& event);

struct PendingEndEvent {
  std::string session;
  std::uint8_t action = 0;
};

std::optional<PendingEndEvent> publish_session_observer_events(std::string_view tool,
                                                               const support::json::Value& arguments);
void publish_observer_event(const std::optional<PendingEndEvent>& pending);

}  // namespace ovro_driver_core
