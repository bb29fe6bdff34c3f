#include "ovro_driver_core/tool_call.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <variant>

#include "call_state.hpp"
#include "call_stops.hpp"
#include "core_tool_names.hpp"
#include "current_exception.hpp"
#include "host_hook_guard.hpp"
#include "json_members.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/action_target.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "ovro_driver_core/call_gate.hpp"
#include "ovro_driver_core/call_observer.hpp"
#include "ovro_driver_core/capture_scope.hpp"
#include "ovro_driver_core/desktop_capture_scale.hpp"
#include "ovro_driver_core/output_projection.hpp"
#include "ovro_driver_core/resource_scope.hpp"
#include "unix_millis.hpp"

namespace ovro_driver_core {
namespace {

using detail::describe_current_exception;

using namespace json_members;
using detail::CallState;

thread_local const ToolCallScope* tls_scope = nullptr;
thread_local std::shared_ptr<RecordingTurn>* tls_turn = nullptr;

class AllowAllPolicies final : public PermissionPolicies {
 public:
  CallGateDecision evaluate(std::string_view, const Json&) const override { return CallGateAllowed{}; }
};

struct LabelSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> labels;
};
LabelSet& marked_labels() {
  static auto* set = new LabelSet();
  return *set;
}

struct AfterActionSlot {
  std::mutex mutex;
  std::shared_ptr<AfterActionHook> hook;
};
AfterActionSlot& after_action_slot() {
  static auto* slot = new AfterActionSlot();
  return *slot;
}
std::shared_ptr<AfterActionHook> after_action_hook() {
  auto& slot = after_action_slot();
  std::scoped_lock lock(slot.mutex);
  return slot.hook;
}

std::uint64_t now_unix_ms() {
  return detail::unix_millis(std::chrono::system_clock::now());
}

ToolCallOutcome failure_with_details(std::string message, std::string_view code, std::string_view tool,
                                     std::string detail, bool may_have_run) {
  Json details{{"code", std::string(code)}, {"tool", std::string(tool)}, {"detail", std::move(detail)}};
  if (may_have_run) {
    details["execution_state"] = "unknown";
  }
  return tool_call_outcome_with_error(error_outcome_from_text(std::move(message)), std::move(details));
}

std::string output_mismatch_message(std::string_view kind, std::string_view tool, std::string_view error) {
  std::string out = "internal ";
  out.append(kind)
      .append(" mismatch for ")
      .append(tool)
      .append(": ")
      .append(error)
      .append("; the tool may have executed. Verify state before retrying.");
  return out;
}

const std::string* text_member(const Json& arguments, std::string_view key) {
  return string_of(member(&arguments, key));
}

std::optional<std::string> optional_text(const Json& arguments, std::string_view key) {
  const std::string* text = text_member(arguments, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::int64_t> optional_integer(const Json& arguments, std::string_view key) {
  const Json* value = member(&arguments, key);
  if (value != nullptr && value->is_number_integer() &&
      (!value->is_number_unsigned() || value->get<std::uint64_t>() <= INT64_MAX)) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

void mark_session_label(const Json& arguments, bool add) {
  for (std::string_view key : {"session", "_session_id", "cursor_id"}) {
    const std::string* label = text_member(arguments, key);
    if (label == nullptr || label->empty() || *label == "default") {
      continue;
    }
    auto& set = marked_labels();
    std::scoped_lock lock(set.mutex);
    if (add) {
      set.labels.insert(*label);
    } else if (auto it = set.labels.find(*label); it != set.labels.end()) {
      set.labels.erase(it);
    }
    return;
  }
}

std::set<std::int64_t> collect_positive_pids(const Json& output) {
  std::set<std::int64_t> pids;
  const Json* apps = member(&output, "apps");
  if (apps == nullptr || !apps->is_array()) {
    return pids;
  }
  for (const auto& app : *apps) {
    if (auto pid = optional_integer(app, "pid"); pid && *pid >= 1) {
      pids.insert(*pid);
    }
  }
  return pids;
}

std::optional<std::set<std::int64_t>> launch_snapshot(CallState& call) {
  auto list = call.driver.tools.find(kAppListTool);
  if (!list) {
    return std::nullopt;
  }
  ToolCallOutcome outcome = call_tool_guarded(*list, kAppListTool, Json::object(), call.stop);
  if (outcome.is_error || !outcome.structured_content || !member(&*outcome.structured_content, "apps") ||
      !member(&*outcome.structured_content, "apps")->is_array()) {
    return std::nullopt;
  }
  return collect_positive_pids(*outcome.structured_content);
}

class TurnScope {
 public:
  explicit TurnScope(std::shared_ptr<RecordingTurn>* turn) : previous_(std::exchange(tls_turn, turn)) {}
  ~TurnScope() { tls_turn = previous_; }
  TurnScope(const TurnScope&) = delete;
  TurnScope& operator=(const TurnScope&) = delete;

 private:
  std::shared_ptr<RecordingTurn>* previous_;
};

std::optional<std::string> first_text_item(const ToolCallOutcome& outcome) {
  for (const auto& item : outcome.content) {
    if (item.kind == ContentItem::Kind::text) {
      return item.text;
    }
  }
  return std::nullopt;
}

ToolCallOutcome canceled_outcome(std::string_view tool, bool may_have_run) {
  return failure_with_details(may_have_run
                                  ? "tool call canceled; the tool may have executed. Verify state before "
                                    "retrying."
                                  : "tool call canceled",
                              "call_canceled", tool, "the caller stopped the call", may_have_run);
}

// The refusal of a call whose authorization has gone: suspension is tested before revocation.
std::optional<ToolCallOutcome> authorization_gone(SessionRegistry& sessions,
                                                  const AuthorizationContext& context) {
  if (sessions.is_runtime_suspended(authorization_context_key(context))) {
    return refusal_outcome("authorization_suspended",
                           "authorization for this Ovro runtime has been suspended by revoke-all");
  }
  if (authorization_context_revoked(context)) {
    return refusal_outcome("authorization_revoked", "this session authorization context has been revoked");
  }
  return std::nullopt;
}

// The one check of every way a call can be stopped, made when it arrives, after every wait before its
// tool, and as the last step before the tool: its authorization gone (revoked, suspended, the runtime
// shut down), its session ended, its caller's stop. Nothing when the call may go on.
std::optional<ToolCallOutcome> call_stopped(const CallState& call, const std::stop_token& caller,
                                            const SessionEndWatch& watch) {
  SessionRegistry& sessions = call.driver.session_registry();
  if (auto gone = authorization_gone(sessions, call.context)) {
    return gone;
  }
  const bool lifecycle_call =
      call.facts != nullptr && call.facts->lifecycle != ovro_driver_contract::SessionLifecycle::none;
  if (!lifecycle_call && call.session_id) {
    const std::string transport = optional_text(call.arguments, "_transport_session_id").value_or("");
    if (watch.token().stop_requested() ||
        (sessions.is_session_ended(*call.session_id) &&
         !sessions.is_revivable_implicit_session(*call.session_id, transport))) {
      return refusal_outcome("session_ended",
                             session_ended_message(optional_text(call.arguments, "_public_session_label")));
    }
  }
  if (caller.stop_requested()) {
    return canceled_outcome(call.tool, false);
  }
  return std::nullopt;
}

// What a call opened for the history and the recording before its tool: closed exactly once, on
// every way out. A call that ends before its tool runs reports its refusal; one that ends after it
// reports what the tool did, whatever the caller is then told; one left by an exception reports a
// failure, with what the tool did when it had run.
class ActionReport {
 public:
  explicit ActionReport(DriverRuntime& driver) : driver_(driver) {}
  ActionReport(const ActionReport&) = delete;
  ActionReport& operator=(const ActionReport&) = delete;
  ~ActionReport() {
    try {
      close(std::nullopt, ran_.get(), true);
    } catch (...) {
      // Recording never changes a call's end, nor the exception already on its way.
    }
  }

  std::optional<std::uint64_t> history_token;
  std::shared_ptr<RecordingTurn> turn;

  void tool_ran(std::shared_ptr<const ActionRecord> record) { ran_ = std::move(record); }
  void close(const std::optional<std::string>& first_text, const ActionRecord* record, bool is_error) {
    if (std::exchange(closed_, true)) {
      return;
    }
    if (history_token) {
      driver_.history->record_action_completed(*history_token, record, is_error);
    }
    if (turn) {
      driver_.recorder->record_turn(std::exchange(turn, nullptr), first_text, record, is_error);
    }
  }

 private:
  DriverRuntime& driver_;
  std::shared_ptr<const ActionRecord> ran_;
  bool closed_ = false;
};

// The record of an action refused before its tool ran, for the tools whose outcome is an action.
std::optional<ActionRecord> refused_action_record(std::string_view tool, const Json& arguments,
                                                  const ToolCallOutcome& refusal) {
  const Json* code = refusal.structured_content ? member(&*refusal.structured_content, "code") : nullptr;
  if (const Json* refused =
          refusal.structured_content ? member(&*refusal.structured_content, "refusal") : nullptr) {
    code = member(refused, "code");
  }
  Json refused{{"status", "refused"},
               {"refusal", {{"code", code != nullptr && code->is_string() ? *code : Json("call_stopped")}}}};
  return build_action_record(tool, arguments, refused);
}

// `restored` tells whether the outcome already lost the runtime namespace; the caller takes it out of
// every other outcome, so that it is taken out once, on the way out.
ToolCallOutcome run_call(DriverRuntime& driver, std::string_view requested, Json arguments,
                         const AuthorizationContext& context, const CallRuntimeOptions& options,
                         std::stop_token stop, bool& restored) {
  // 1. The caller never sets the core's private members.
  if (arguments.is_object()) {
    for (auto it = arguments.begin(); it != arguments.end();) {
      it = it.key().starts_with('_') ? arguments.erase(it) : std::next(it);
    }
  }
  // 2.
  SessionRegistry& sessions = driver.session_registry();
  if (auto gone = authorization_gone(sessions, context)) {
    return std::move(*gone);
  }
  // Every wait before the tool runs ends on whatever stops the call; the tool itself runs under the
  // caller's stop alone.
  detail::CallStops waits(stop, context);
  // 3.
  const std::string_view name = ovro_driver_contract::current_tool_name(requested);
  if (name != requested) {
    const std::string notice = "[ovro-driver-core] deprecated tool name '" + std::string(requested) +
                               "' \u2014 use '" + std::string(name) + "' instead.\n";
    std::fputs(notice.c_str(), stderr);
  }
  const auto* facts = ovro_driver_contract::find_tool_facts(name);
  const auto lifecycle = facts != nullptr ? facts->lifecycle : ovro_driver_contract::SessionLifecycle::none;
  // 4.
  auto entry = driver.tools.find(name);
  if (!entry) {
    return error_outcome_from_text("Unknown tool: " + std::string(name));
  }
  // 5.
  if (!arguments.is_object()) {
    return failure_with_details(std::string(name) + ": invalid arguments: expected a JSON object",
                                "invalid_arguments", name, "arguments must be a JSON object", false);
  }
  CallState call{.driver = driver,
                 .context = context,
                 .options = options,
                 .stop = waits.token(),
                 .tool = std::string(name),
                 .facts = facts,
                 .entry = entry,
                 .arguments = std::move(arguments)};
  // 6.
  const ToolDefinition& definition = entry->definition();
  normalize_delivery_mode(definition.input_schema, call.arguments);
  call.unknown_argument = first_undeclared_argument(name, definition.input_schema, call.arguments);
  // 7.
  if (auto refused = resolve_action_target(name, call.arguments)) {
    return std::move(*refused);
  }
  if (auto refused = refuse_background_desktop_click(name, call.arguments)) {
    return std::move(*refused);
  }
  // 8.
  static const AllowAllPolicies kNoPolicies;
  const PermissionPolicies& policies = driver.policies ? *driver.policies : kNoPolicies;
  CallGateDecision decision = check_capability_manifest_tool(name, call.arguments, context, policies);
  if (!std::holds_alternative<CallGateAllowed>(decision)) {
    return permission_denied_outcome(call_gate_decision_text(decision));
  }
  // 9. The classes read only the caller's own members, which the runtime's leave as they are; only a
  // call with a class keeps the caller's arguments aside for its gates.
  call.classes = protected_capability_classes(name, call.arguments);
  if (!call.classes.empty()) {
    call.arguments_copy = call.arguments;
  }
  call.prefix = inject_runtime_arguments(call.arguments, context, options);
  // 10.
  if (tool_uses_session(name) && text_member(call.arguments, "_session_id") == nullptr) {
    const std::string* transport = text_member(call.arguments, "_transport_session_id");
    const std::string implicit = transport ? *transport : call.prefix + "implicit-direct";
    call.arguments["_session_id"] = implicit;
    call.arguments["_transport_session_id"] = implicit;
  }
  if (options.session_label_mark) {
    mark_session_label(call.arguments, *options.session_label_mark);
  }
  // 11.
  call.session_id = optional_text(call.arguments, "_session_id");
  const std::string transport_session = optional_text(call.arguments, "_transport_session_id").value_or("");
  // Watched before the ended sessions are read, so that an end is either read here or heard later.
  SessionEndWatch watch;
  if (lifecycle == ovro_driver_contract::SessionLifecycle::none && call.session_id) {
    watch = sessions.watch_session_end(*call.session_id);
    waits.follow_session_end(watch.token());
  }
  if (lifecycle == ovro_driver_contract::SessionLifecycle::none && call.session_id &&
      sessions.is_session_ended(*call.session_id) &&
      !sessions.is_revivable_implicit_session(*call.session_id, transport_session)) {
    return refusal_outcome("session_ended",
                           session_ended_message(optional_text(call.arguments, "_public_session_label")));
  }
  // 12.
  if (auto refusal = check_capture_scope_for_call(name, call.arguments)) {
    return capture_scope_refusal_result(*refusal, call.arguments);
  }
  // 13.
  auto claimed = claim_text_input(name, call.arguments);
  if (auto* refused = std::get_if<ToolCallOutcome>(&claimed)) {
    return std::move(*refused);
  }
  TextInputClaim claim;
  if (auto* held = std::get_if<TextInputClaim>(&claimed)) {
    claim = std::move(*held);
  }
  // 14 and 15. The gates wait on the tool's answers and on the person's consent: a call stopped
  // meanwhile is refused whatever they decided.
  if (auto stopped = call_stopped(call, stop, watch)) {
    return std::move(*stopped);
  }
  auto gated = detail::run_protected_class_gates(call);
  if (auto stopped = call_stopped(call, stop, watch)) {
    return std::move(*stopped);
  }
  if (gated) {
    return std::move(*gated);
  }
  // 16.
  if (auto text = check_authorization_context_live(context)) {
    return permission_denied_outcome(std::move(*text));
  }
  // 17.
  SessionLease lease;
  if (facts == nullptr || facts->needs_session_lease) {
    if (!call.session_id) {
      return refusal_outcome("session_unavailable",
                             "an admitted session-requiring call has no lifecycle identity");
    }
    const auto& fields = context.fields();
    auto public_label = optional_text(call.arguments, "_public_session_label");
    SessionAdmissionRequest request{.key = *call.session_id,
                                    .public_label = public_label,
                                    .transport_session_id = transport_session,
                                    .implicit = !public_label.has_value(),
                                    .kinds = session_transport_kind(transport_session),
                                    .idle_timeout = std::nullopt};
    if (fields.idle_ttl && fields.idle_ttl_applies_to_sessions) {
      request.idle_timeout = *fields.idle_ttl;
    }
    auto admitted = sessions.admit_session_call(request);
    if (!admitted) {
      return refusal_outcome("session_ended", std::move(admitted.error()));
    }
    lease = std::move(*admitted);
  }
  // A call stopped before its tool runs lets go of its session as if it had never come: a record its
  // admission made for a session that ended meanwhile goes with it.
  auto refuse = [&lease](ToolCallOutcome refusal) {
    lease.abandon();
    return refusal;
  };
  // The session may have ended, or the call been stopped, while it was being admitted.
  if (auto stopped = call_stopped(call, stop, watch)) {
    return refuse(std::move(*stopped));
  }
  // 18.
  std::optional<std::set<std::int64_t>> snapshot;
  if (facts != nullptr && facts->launches_app) {
    snapshot = launch_snapshot(call);
    if (auto stopped = call_stopped(call, stop, watch)) {
      return refuse(std::move(*stopped));
    }
  }
  // 19. The turn begins before the input permit is taken, so a slow capture never holds up all input.
  const bool record =
      driver.recorder && !definition.recording_exempt && (facts == nullptr || facts->recorded_in_turns);
  // Only a recorded turn keeps the time the call started.
  const std::uint64_t started_ms = record ? now_unix_ms() : 0;
  auto pending_end = publish_session_observer_events(name, call.arguments);
  // From here every way out closes what the history and the recording heard open.
  ActionReport report(driver);
  if (driver.history) {
    report.history_token = driver.history->record_action_started(
        name, call.redacted,
        call.session_id ? std::optional<std::string_view>(*call.session_id) : std::nullopt);
  }
  // Every stop before the tool: the action is reported refused, and the turn is written with the
  // refusal (a refused action record keeps its "after" state uncaptured).
  auto refuse_action = [&](ToolCallOutcome refusal) {
    const auto refused = refused_action_record(name, call.arguments, refusal);
    std::optional<std::string> text;
    if (!refusal.content.empty() && refusal.content.front().kind == ContentItem::Kind::text) {
      text = refusal.content.front().text;
    }
    report.close(text, refused ? &*refused : nullptr, true);
    return refuse(std::move(refusal));
  };
  const bool state_capture_allowed = !is_existing_profile_prepare(name, call.arguments);
  if (record) {
    TurnOpening opening{.tool = name,
                        .arguments = &call.redacted,
                        .call_started_at_ms = started_ms,
                        .session_key = call.session_id,
                        .transport_session_id = optional_text(call.arguments, "_transport_session_id"),
                        .state_capture_allowed = state_capture_allowed};
    if (facts != nullptr && facts->clicks && driver.captures) {
      if (auto code = validate_capture_id_binding(*driver.captures, call.arguments)) {
        opening.predicted_refusal = std::string(capture_binding_code_name(*code));
      }
    }
    report.turn = driver.recorder->begin_turn(opening);
  }
  std::shared_ptr<RecordingTurn> turn = report.turn;
  if (auto stopped = call_stopped(call, stop, watch)) {
    return refuse_action(std::move(*stopped));
  }
  const bool background = supports_background_delivery_guarded(*entry, call.arguments);
  InputPermit::Guard permit;
  const bool needs_permit = needs_input_permit(name, call.arguments, background);
  if (needs_permit) {
    // A stopped call gets no permit, and the check below says why it stopped.
    if (auto acquired = input_permit().acquire(waits.token())) {
      permit = std::move(*acquired);
    }
  }
  // The last check before the effect: the turn's capture and the permit may both have waited.
  if (auto stopped = call_stopped(call, stop, watch)) {
    return refuse_action(std::move(*stopped));
  }
  if (needs_permit && !permit.held()) {
    // The wait ended on a stop that has since been checked: never reached without one.
    return refuse_action(canceled_outcome(name, false));
  }
  apply_desktop_capture_scale(call.arguments);
  // Nothing reads the call's arguments after this: the dispatched ones take them over.
  const Json dispatched = std::move(call.arguments);
  ToolCallOutcome outcome;
  {
    TurnScope scope(record ? &turn : nullptr);
    outcome = call_tool_guarded(*entry, name, dispatched, stop);
  }
  // 20. The tool's structured output is read in place, never copied.
  static const Json kNoOutput;
  const Json& structured = outcome.structured_content ? *outcome.structured_content : kNoOutput;
  if (lifecycle == ovro_driver_contract::SessionLifecycle::ends) {
    if (const std::string* session = text_member(dispatched, "_session_id")) {
      clear_desktop_capture_scale(*session);
    }
  } else if (facts != nullptr && facts->reports_desktop_scale && !outcome.is_error) {
    record_desktop_capture_scale(dispatched, structured);
  }
  lease.release();
  claim.release();
  if (!outcome.execution_record && (outcome.structured_content || !outcome.is_error)) {
    if (auto built = build_action_record(name, dispatched, structured)) {
      outcome.execution_record = std::make_shared<const ActionRecord>(std::move(*built));
    }
  }
  report.tool_ran(outcome.execution_record);
  if (stop.stop_requested()) {
    // Stopped while its tool ran: the caller hears that the tool may have acted, and the history and
    // the recording say what it did.
    restore_runtime_namespace(outcome, call.prefix);
    report.close(first_text_item(outcome), outcome.execution_record.get(), outcome.is_error);
    return canceled_outcome(name, true);
  }
  // 21.
  if (snapshot && !outcome.is_error && outcome.structured_content) {
    if (auto pid = optional_integer(*outcome.structured_content, "pid");
        pid && *pid >= 1 && !snapshot->contains(*pid)) {
      if (auto fingerprint = query_process_fingerprint(driver, static_cast<std::uint64_t>(*pid), stop)) {
        driver.launched.record_launch(launch_key(call.session_id, call.prefix), *fingerprint);
      }
    }
  }
  // 22.
  publish_observer_event(pending_end);
  permit.release();
  // 23. Content, structured content and execution record alike; nothing after this adds to them but
  // what it reads from them.
  restore_runtime_namespace(outcome, call.prefix);
  restored = true;
  const std::optional<std::string> first_text = first_text_item(outcome);
  // 24. The tool has run: a mismatch says so.
  const std::shared_ptr<const ActionRecord> execution_record = outcome.execution_record;
  if (!outcome.is_error && ovro_driver_contract::is_action_result_tool(name)) {
    if (auto error = project_execution_record(outcome)) {
      outcome = failure_with_details(output_mismatch_message("action outcome", name, *error),
                                     "action_outcome_mismatch", name, *error, true);
    }
  }
  if (!outcome.is_error && outcome.structured_content) {
    auto checked = ovro_driver_contract::validate_tool_output(name, *outcome.structured_content);
    if (checked.outcome == ovro_driver_contract::ToolOutputValidation::Outcome::invalid) {
      outcome = failure_with_details(output_mismatch_message("typed output", name, checked.failure),
                                     "typed_output_mismatch", name, checked.failure, true);
    }
  }
  // 25 and 26.
  report.close(first_text, execution_record.get(), outcome.is_error);
  if (driver.history && !outcome.is_error && lifecycle != ovro_driver_contract::SessionLifecycle::none) {
    const std::string* label = text_member(dispatched, "session");
    const std::string session_label = label ? *label : call.session_id.value_or("");
    driver.history->record_session_lifecycle(session_label,
                                             lifecycle == ovro_driver_contract::SessionLifecycle::starts);
  }
  // 27.
  if (record && state_capture_allowed && driver.state_capture) {
    if (auto hook = after_action_hook()) {
      // Host hooks, called after the tool has run: what they throw is the recording's, not the call's.
      detail::HookFailures failures;
      auto state = detail::call_hook(failures, "application-state capture", [&] {
                     return driver.state_capture(optional_integer(dispatched, "window_id"),
                                                 optional_integer(dispatched, "pid"));
                   }).value_or(std::nullopt);
      if (state) {
        (void)detail::call_hook(failures, "after-action hook", [&] {
          hook->on_after_action(
              AfterActionReport{std::move(*state), action_label(name, dispatched), now_unix_ms()});
        });
      }
      if (auto failure = failures.take(); failure && driver.recorder) {
        driver.recorder->note_hook_failure(std::move(*failure));
      }
    }
  }
  return outcome;
}

}  // namespace

ToolCallOutcome call_tool(DriverRuntime& driver, std::string_view tool, Json arguments,
                          const std::shared_ptr<const AuthorizationContext>& context,
                          const CallRuntimeOptions& options, std::stop_token stop) noexcept {
  try {
    if (!context) {
      return refusal_outcome("authorization_revoked", "this session authorization context has been revoked");
    }
    bool restored = false;
    ToolCallOutcome outcome =
        run_call(driver, tool, std::move(arguments), *context, options, std::move(stop), restored);
    if (!restored) {
      restore_runtime_namespace(outcome, context->namespace_prefix());
    }
    return outcome;
  } catch (...) {
    // The call may have reached its tool before the failure.
    try {
      ToolCallOutcome failed =
          failure_with_details("internal tool-call failure: " + describe_current_exception() +
                                   "; the tool may have executed. Verify state before retrying.",
                               "internal_error", tool, describe_current_exception(), true);
      if (context) {
        restore_runtime_namespace(failed, context->namespace_prefix());
      }
      return failed;
    } catch (...) {
      ToolCallOutcome outcome;
      outcome.is_error = true;
      return outcome;
    }
  }
}

const ToolCallScope* current_tool_call_scope() {
  return tls_scope;
}

std::shared_ptr<RecordingTurn> current_recording_turn() {
  return tls_turn != nullptr ? *tls_turn : nullptr;
}

ToolCallOutcome run_tool_call_in_task_scope(DriverRuntime& driver, std::string_view tool, Json arguments,
                                            const std::shared_ptr<const AuthorizationContext>& context,
                                            std::stop_token stop) noexcept {
  std::optional<ToolCallScope> scope;
  try {
    scope.emplace(ToolCallScope{context ? authorization_context_key(*context) : std::string(), {}, context});
  } catch (...) {
    return call_tool(driver, tool, std::move(arguments), context, CallRuntimeOptions{}, std::move(stop));
  }
  const ToolCallScope* previous = std::exchange(tls_scope, &*scope);
  ToolCallOutcome outcome =
      call_tool(driver, tool, std::move(arguments), context, scope->options, std::move(stop));
  tls_scope = previous;
  return outcome;
}

bool install_after_action_hook(std::shared_ptr<AfterActionHook> hook) {
  auto& slot = after_action_slot();
  std::scoped_lock lock(slot.mutex);
  if (slot.hook) {
    return false;
  }
  slot.hook = std::move(hook);
  return static_cast<bool>(slot.hook);
}

bool session_label_marked(std::string_view label) {
  auto& set = marked_labels();
  std::scoped_lock lock(set.mutex);
  return set.labels.contains(label);
}

}  // namespace ovro_driver_core
