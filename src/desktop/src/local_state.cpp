#include <utility>

#include "bridge_context.hpp"

namespace velkor_tarvo::desktop {
namespace {

std::uint64_t advanced(std::uint64_t value) { return value == UINT64_MAX ? value : value + 1; }

}  // namespace

DesktopStateSnapshot desktop_state_snapshot(local_state::LocalRecord& record, bool active) {
  record.revision = advanced(record.revision);
  DesktopStateSnapshot state;
  state.revision = record.revision;
  if (record.pending_authorization) {
    state.origin = record.pending_authorization->origin;
    state.company = record.pending_authorization->company;
    state.worker = record.pending_authorization->worker;
    state.session = record.pending_authorization->session;
  } else if (record.pairing) {
    state.origin = record.pairing->pair.origin;
    state.company = record.pairing->pair.company_id;
    state.worker = record.pairing->pair.worker_id;
    state.session = record.session.value_or("");
  }
  state.active = active;
  state.awaiting = record.pending_authorization.has_value() && !active;
  return state;
}

std::string desktop_state_json(const DesktopStateSnapshot& state) {
  // The page reads the members in this order; the shared writer would sort them.
  support::json::OrderedValue value;
  value["active"] = state.active;
  value["awaiting"] = state.awaiting;
  value["origin"] = state.origin;
  value["revision"] = state.revision;
  value["company"] = state.company;
  value["worker"] = state.worker;
  value["session"] = state.session;
  return support::json::write_compact(value);
}

// Called with the LocalState lock held wherever the state came from a snapshot: the script is only
// queued for the main thread, and queuing under the lock keeps the events in revision order.
void emit_desktop_state(const BridgeContext& context, const DesktopStateSnapshot& state) {
  auto notch = context.window("notch");
  if (!notch) {
    return;
  }
  auto webview = notch->webview();
  if (!webview) {
    return;
  }
  (void)webview->evaluate_script("window.dispatchEvent(new CustomEvent('velkor-desktop-state',{detail:" +
                                 desktop_state_json(state) + "}));");
}

void publish_desktop_state(const BridgeContext& context) {
  auto record = context.local().record.lock();
  if (!record) {
    return;
  }
  emit_desktop_state(context, desktop_state_snapshot(**record, (*record)->bridge != nullptr));
}

void abandon_pending_authorization(const BridgeContext& context, std::uint64_t generation) {
  auto record = context.local().record.lock();
  if (!record || (*record)->generation != generation || !(*record)->pending_authorization) {
    return;
  }
  auto state = desktop_state_snapshot(**record, false);
  state.awaiting = false;
  (*record)->pending_authorization.reset();
  (*record)->pairing_request.reset();
  (*record)->generation = advanced((*record)->generation);
  (*record)->reviewed = false;
  (*record)->in_flight = false;
  emit_desktop_state(context, state);
}

bool bridge_may_run(const BridgeContext& context, std::uint64_t generation) {
  auto record = context.local().record.lock();
  return record && (*record)->generation == generation && (*record)->reviewed;
}

bool install_bridge(const BridgeContext& context, std::uint64_t generation, std::shared_ptr<BridgeRuntime> runtime) {
  auto record = context.local().record.lock();
  if (!record || (*record)->generation != generation || !(*record)->reviewed || (*record)->bridge) {
    return false;
  }
  (*record)->bridge = std::move(runtime);
  (*record)->pending_authorization.reset();
  (*record)->pairing_request.reset();
  emit_desktop_state(context, desktop_state_snapshot(**record, true));
  return true;
}

void uninstall_bridge(const BridgeContext& context, const std::shared_ptr<BridgeRuntime>& runtime) {
  auto record = context.local().record.lock();
  if (!record || (*record)->bridge != runtime) {
    return;
  }
  (*record)->bridge.reset();
  emit_desktop_state(context, desktop_state_snapshot(**record, false));
}

void end_desktop_session(const BridgeContext& context, std::uint64_t generation) {
  auto record = context.local().record.lock();
  if (!record || (*record)->generation != generation) {
    return;
  }
  (*record)->bridge.reset();
  (*record)->reviewed = false;
  (*record)->pairing.reset();
  (*record)->session.reset();
  (*record)->pending_authorization.reset();
  (*record)->pairing_request.reset();
  emit_desktop_state(context, desktop_state_snapshot(**record, false));
}

std::optional<local_state::LocalSnapshot> lock_and_stop_desktop_session(const std::shared_ptr<BridgeContext>& context) {
  std::optional<local_state::LocalSnapshot> stopped;
  SessionStops owed;
  {
    auto record = context->local().record.lock();
    if (!record) {
      return std::nullopt;
    }
    stopped = stop_desktop_session(context, **record, owed);
  }
  send_session_stops(context, std::move(owed));
  return stopped;
}

void show_stopped_session(const std::shared_ptr<BridgeContext>& context, const local_state::LocalSnapshot& stopped,
                          SessionStops owed) {
  // Sent first: the company hears the stop however long the disk takes.
  send_session_stops(context, std::move(owed));
  (void)record_decided_stops(context);
  {
    // Unless a newer state was shown meanwhile, which the page would keep over this one.
    auto record = context->local().record.lock();
    if (record && (*record)->revision == stopped.state.revision) {
      emit_desktop_state(*context, stopped.state);
    }
  }
  apply_native_visibility(*context, stopped.close);
}

void reset_desktop_session(const std::shared_ptr<BridgeContext>& context) {
  std::optional<local_state::LocalSnapshot> stopped;
  SessionStops owed;
  {
    auto record = context->local().record.lock();
    if (!record) {
      return;
    }
    stopped = stop_desktop_session(context, **record, owed);
  }
  show_stopped_session(context, *stopped, std::move(owed));
}

}  // namespace velkor_tarvo::desktop
