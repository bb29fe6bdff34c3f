#include "ovro_driver_core/capture_scope.hpp"

#include <array>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/session.hpp"

namespace ovro_driver_core {
namespace {

using Value = Json;

using ovro_driver_contract::ToolCaptureScope;

ToolCaptureScope scope_of(std::string_view tool) {
  if (const auto* facts = ovro_driver_contract::find_tool_facts(tool)) {
    return facts->capture;
  }
  // Browser tools the driver may add later act inside a page, so in a window.
  return tool.starts_with("browser_") ? ToolCaptureScope::window : ToolCaptureScope::unchecked;
}

bool has(const Value& arguments, std::string_view key) {
  return arguments.is_object() && arguments.contains(key);
}

bool has_non_null(const Value& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return false;
  }
  auto it = arguments.find(key);
  return it != arguments.end() && !it->is_null();
}

enum class CallScope { unchecked, window, desktop };

CallScope classify(ToolCaptureScope scope, const Value& arguments) {
  switch (scope) {
    case ToolCaptureScope::unchecked:
    case ToolCaptureScope::session:
      return CallScope::unchecked;
    case ToolCaptureScope::window:
    case ToolCaptureScope::window_bare_release:
      return CallScope::window;
    case ToolCaptureScope::desktop:
      return CallScope::desktop;
    case ToolCaptureScope::from_arguments: {
      const bool desktop = json_members::member_is_text(arguments, "scope", "desktop");
      return desktop && !has(arguments, "pid") && !has(arguments, "window_id") &&
                     !has(arguments, "element_token")
                 ? CallScope::desktop
                 : CallScope::window;
    }
  }
  return CallScope::unchecked;
}

std::string session_label_of(const Value& arguments) {
  const std::string* label = json_members::string_of(json_members::member(&arguments, "session"));
  return label != nullptr ? *label : std::string();
}

}  // namespace

EffectiveScope CaptureScopeState::effective_scope() const {
  switch (capture_scope) {
    case CaptureScope::desktop:
      return EffectiveScope::desktop;
    case CaptureScope::window:
      return EffectiveScope::window;
    case CaptureScope::auto_:
      break;
  }
  return desktop_capture_authorized ? EffectiveScope::desktop : EffectiveScope::window;
}

void CaptureScopeTable::set(std::string session_key, CaptureScopeState state) {
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(std::move(session_key), std::move(state));
}

std::optional<CaptureScopeState> CaptureScopeTable::get(std::string_view session_key) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(session_key);
  if (it == states_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void CaptureScopeTable::forget(std::string_view session_key) {
  std::lock_guard lock(mutex_);
  if (auto it = states_.find(session_key); it != states_.end()) {
    states_.erase(it);
  }
}

std::size_t CaptureScopeTable::forget_with_prefix(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  // Keys are ordered, so the ones beginning with the prefix form one run starting at its lower bound.
  auto first = states_.lower_bound(prefix);
  auto last = first;
  std::size_t removed = 0;
  while (last != states_.end() && std::string_view(last->first).starts_with(prefix)) {
    ++last;
    ++removed;
  }
  states_.erase(first, last);
  return removed;
}

std::optional<CaptureScopeRefusal> CaptureScopeTable::check(std::string_view tool,
                                                            const Value& arguments) const {
  const ToolCaptureScope scope = scope_of(tool);
  if (scope == ToolCaptureScope::session || !arguments.is_object()) {
    return std::nullopt;
  }
  auto session_member = arguments.find("session");
  if (session_member == arguments.end() || !session_member->is_string()) {
    return std::nullopt;
  }
  const auto& session = session_member->get_ref<const std::string&>();
  if (session.empty() || session == "default") {
    return std::nullopt;
  }
  auto state = get(session);
  if (!state) {
    return std::nullopt;
  }
  const std::string tool_text(tool);
  const EffectiveScope effective = state->effective_scope();
  switch (classify(scope, arguments)) {
    case CallScope::unchecked:
      return std::nullopt;
    case CallScope::window:
      if (effective == EffectiveScope::window) {
        return std::nullopt;
      }
      if (state->capture_scope == CaptureScope::auto_) {
        if (scope == ToolCaptureScope::window_bare_release && !has_non_null(arguments, "pid") &&
            !has_non_null(arguments, "window_id") && !has_non_null(arguments, "x") &&
            !has_non_null(arguments, "y") && !has_non_null(arguments, "from_zoom")) {
          return std::nullopt;
        }
        return CaptureScopeRefusal{
            "window-scope tool '" + tool_text +
                "' is disabled because escalation to desktop scope is permanent for session '" + session +
                "'; to recover, call end_session for session '" + session +
                "', then call start_session with a new session id",
            *state, "window_scope_disabled"};
      }
      return CaptureScopeRefusal{"window-scope tool '" + tool_text + "' is disabled while session '" +
                                     session + "' is in desktop scope",
                                 *state, "window_scope_disabled"};
    case CallScope::desktop:
      if (effective == EffectiveScope::desktop) {
        return std::nullopt;
      }
      if (state->capture_scope == CaptureScope::window) {
        return CaptureScopeRefusal{
            "desktop-scope tool '" + tool_text + "' is disabled for strict window session '" + session + "'",
            *state, "desktop_scope_disabled"};
      }
      return CaptureScopeRefusal{"desktop-scope tool '" + tool_text +
                                     "' requires desktop capture authorization for auto session '" + session +
                                     "'; this is separate from the host lock-screen state. Exhaust the "
                                     "window action ladder, verify each "
                                     "attempt, then call escalate_session",
                                 *state, "desktop_escalation_required"};
  }
  return std::nullopt;
}

CaptureScopeTable& capture_scope_table() {
  static CaptureScopeTable table;
  return table;
}

std::optional<CaptureScopeRefusal> check_capture_scope_for_call(std::string_view tool,
                                                                const Value& arguments) {
  return capture_scope_table().check(tool, arguments);
}

std::optional<CaptureScopeState> capture_scope_for_session(std::string_view session_key) {
  return capture_scope_table().get(session_key);
}

Value capture_scope_output_value(const CaptureScopeRefusal& refusal, std::string_view session_label) {
  const auto& state = refusal.state;
  Value out = Value::object();
  out["session"] = std::string(session_label);
  out["capture_scope"] = capture_scope_mode_to_value(state.capture_scope);
  out["effective_scope"] = ovro_driver_contract::write(state.effective_scope());
  out["desktop_capture_authorized"] = state.desktop_capture_authorized;
  out["desktop_unlocked"] = state.desktop_capture_authorized;
  out["escalation_reason"] =
      state.escalation_reason ? window_target_failure_to_value(*state.escalation_reason) : Value(nullptr);
  out["escalation_detail"] = state.escalation_detail ? Value(*state.escalation_detail) : Value(nullptr);
  out["code"] = refusal.code;
  return out;
}

ToolCallOutcome capture_scope_refusal_result(const CaptureScopeRefusal& refusal, const Value& arguments) {
  return tool_call_outcome_with_error(error_outcome_from_text(refusal.message),
                                      capture_scope_output_value(refusal, session_label_of(arguments)));
}

void forget_session_capture_scope(std::string_view session_key) {
  capture_scope_table().forget(session_key);
}

std::size_t forget_capture_scopes_with_prefix(std::string_view prefix) {
  return capture_scope_table().forget_with_prefix(prefix);
}

void SnapshotRegistry::register_store(std::string runtime_key, std::weak_ptr<SnapshotStore> store) {
  std::lock_guard lock(mutex_);
  stores_.insert_or_assign(std::move(runtime_key), std::move(store));
}

std::optional<std::size_t> SnapshotRegistry::forget(std::string_view runtime_key) {
  std::shared_ptr<SnapshotStore> store;
  {
    std::lock_guard lock(mutex_);
    auto it = stores_.find(runtime_key);
    if (it == stores_.end()) {
      return std::nullopt;
    }
    store = it->second.lock();
    stores_.erase(it);
  }
  if (!store) {
    return std::nullopt;
  }
  return store->release();
}

SnapshotRegistry& snapshot_registry() {
  static SnapshotRegistry registry;
  return registry;
}

std::optional<std::size_t> forget_session_snapshots(std::string_view runtime_key) {
  return snapshot_registry().forget(runtime_key);
}

}  // namespace ovro_driver_core
