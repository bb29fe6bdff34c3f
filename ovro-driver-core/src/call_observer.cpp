#include "ovro_driver_core/call_observer.hpp"

#include <mutex>
#include <shared_mutex>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {
namespace {

namespace cursor = ovro_driver_contract::cursor;
using support::json::Value;

struct ObserverSlot {
  std::shared_mutex mutex;
  std::shared_ptr<ToolCallObserver> observer;
};

ObserverSlot& slot() {
  static auto* observers = new ObserverSlot();
  return *observers;
}

std::shared_ptr<ToolCallObserver> installed_observer() {
  auto& observers = slot();
  std::shared_lock lock(observers.mutex);
  return observers.observer;
}

void deliver(ToolCallObserver& observer, const ToolCallEvent& event) {
  // The observer never influences a call, not even by failing.
  try {
    observer.on_event(event);
  } catch (...) {
  }
}

// Below U+0080 only the controls 0x09 to 0x0D and the space are white space.
bool is_ascii_non_space(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
}

std::string trimmed(std::string_view text) {
  // Most labels begin and end with a plain character: nothing to trim, nothing to decode.
  if (!text.empty() && is_ascii_non_space(text.front()) && is_ascii_non_space(text.back())) {
    return std::string(text);
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  // Scan forward past leading white space, then find where trailing white space starts.
  std::size_t offset = 0;
  bool leading = true;
  while (offset < text.size()) {
    const std::size_t start = offset;
    auto c = support::unicode::decode_next(text, offset);
    const bool space = c && support::unicode::is_white_space(*c);
    if (!c) {
      offset = start + 1;
    }
    if (leading) {
      if (space) {
        begin = offset;
        continue;
      }
      leading = false;
      end = offset;
    } else if (!space) {
      end = offset;
    }
  }
  if (leading) {
    return {};
  }
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> trimmed_text(const Value* value) {
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return trimmed(value->get_ref<const std::string&>());
}

const Value* member(const Value& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::shared_ptr<ToolCallObserver> install_tool_call_observer(std::shared_ptr<ToolCallObserver> observer) {
  auto& observers = slot();
  std::unique_lock lock(observers.mutex);
  return std::exchange(observers.observer, std::move(observer));
}

void notify_observer(const ToolCallEvent& event) {
  if (auto observer = installed_observer()) {
    deliver(*observer, event);
  }
}

std::optional<PendingEndEvent> publish_session_observer_events(std::string_view tool,
                                                               const Value& arguments) {
  // Without an observer nobody hears the events: the session text is neither copied nor trimmed.
  const auto observer = installed_observer();
  if (!observer || !arguments.is_object()) {
    return std::nullopt;
  }
  const Value* session_value = member(arguments, "session");
  if (session_value == nullptr) {
    session_value = member(arguments, "_session_id");
  }
  auto session = trimmed_text(session_value);
  if (!session || session->empty()) {
    return std::nullopt;
  }
  if (auto label = trimmed_text(member(arguments, "_public_session_label")); label && !label->empty()) {
    deliver(*observer, SessionLabelEvent{*session, std::move(*label)});
  }
  if (const auto* facts = ovro_driver_contract::find_tool_facts(tool);
      facts != nullptr && facts->lifecycle == ovro_driver_contract::SessionLifecycle::starts) {
    if (const Value* theme = member(arguments, "cursor_theme")) {
      if (auto read = ovro_driver_contract::read<cursor::CursorThemeSelection>(*theme)) {
        deliver(*observer, CursorThemeEvent{*session, std::move(*read)});
      }
    }
    if (const Value* motion = member(arguments, "cursor_motion"); motion != nullptr && motion->is_object()) {
      if (auto read = ovro_driver_contract::inputs::read_cursor_motion_selection(Value(*motion))) {
        deliver(*observer, CursorMotionEvent{*session, std::move(*read)});
      }
    }
  }
  auto cue = cursor::cursor_action_for_tool(tool, arguments);
  if (!cue) {
    return std::nullopt;
  }
  const auto action = static_cast<std::uint8_t>(cue->action);
  deliver(*observer, CursorActionEvent{.delivery = static_cast<std::uint8_t>(cue->delivery),
                                       .target = static_cast<std::uint8_t>(cue->target),
                                       .action = action,
                                       .phase = 0,
                                       .session = *session});
  return PendingEndEvent{std::move(*session), action};
}

void publish_observer_event(const std::optional<PendingEndEvent>& pending) {
  if (!pending) {
    return;
  }
  notify_observer(CursorActionEvent{
      .delivery = 2, .target = 4, .action = pending->action, .phase = 1, .session = pending->session});
}

}  // namespace ovro_driver_core
