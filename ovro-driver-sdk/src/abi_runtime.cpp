#include "ovro_driver_sdk/abi_runtime.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/call_gate.hpp"
#include "ovro_driver_core/runtime_shutdown.hpp"
#include "ovro_driver_core/tool_call.hpp"

namespace ovro_driver_sdk {
namespace {

using ovro_driver_core::Json;
using ovro_driver_core::ToolCallOutcome;

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::string> refusal_code_of(const ToolCallOutcome& outcome) {
  if (!outcome.structured_content) {
    return std::nullopt;
  }
  const Json* code = &*outcome.structured_content;
  for (const char* key : {"refusal", "code"}) {
    if (!code->is_object()) {
      return std::nullopt;
    }
    auto it = code->find(key);
    if (it == code->end()) {
      return std::nullopt;
    }
    code = &*it;
  }
  if (!code->is_string()) {
    return std::nullopt;
  }
  return code->get<std::string>();
}

RuntimeCallEvent follow_up_event(std::uint8_t kind, std::string_view tool,
                                 const std::optional<std::string>& label) {
  return RuntimeCallEvent{.tool = std::string(tool),
                          .capability_classes = {},
                          .effect_class = "r0",
                          .session = label,
                          .refusal_code = std::nullopt,
                          .at_ms = unix_ms_now(),
                          .kind = kind};
}

}  // namespace

DriverRuntime::DriverRuntime(Parts parts)
    : core_(std::move(parts.core)),
      registry_(std::move(parts.registry)),
      recording_(std::move(parts.recording)),
      observer_(std::move(parts.observer)),
      // A day at most: any longer is no bound a host could wait out, and its deadline could overflow.
      ending_session_wait_(
          std::min<std::chrono::milliseconds>(parts.ending_session_wait, std::chrono::hours(24))) {
  ovro_driver_core::AuthorizationContext::Fields fields;
  fields.runtime_generation = registry_->config().runtime_generation;
  runtime_context_ = std::make_shared<const ovro_driver_core::AuthorizationContext>(
      std::move(fields), support::runtime::SystemClock::instance());
}

DriverRuntime::~DriverRuntime() {
  // The last reference may go inside any call of the interface: nothing that fails here leaves it.
  // shut_down has stopped the runtime's thread by then, whatever failed.
  try {
    shut_down();
  } catch (...) {
  }
}

void DriverRuntime::shut_down() {
  if (shut_down_.exchange(true)) {
    return;
  }
  try {
    run_shutdown();
  } catch (...) {
    // Whatever failed on the way (an allocation), the runtime is closed and its thread stopped: joined,
    // or let go when this is that thread. A thread left joinable would end the process when it goes.
    closed_->store(true, std::memory_order_release);
    join_runtime_thread(*thread_slot_);
    throw;
  }
}

void DriverRuntime::run_shutdown() {
  auto shutdown = std::make_shared<ovro_driver_core::DriverRuntimeShutdown>();
  shutdown->registry = registry_;
  shutdown->own_context = runtime_context_;
  shutdown->closed = closed_;
  shutdown->join_runtime_thread = [slot = thread_slot_] { join_runtime_thread(*slot); };
  shutdown->on_runtime_thread = [slot = thread_slot_] {
    std::lock_guard lock(slot->mutex);
    return slot->running && slot->running->second.get_id() == std::this_thread::get_id();
  };
  if (recording_) {
    shutdown->finalize_recording = [recording = recording_] {
      (void)ovro_driver_core::finalize_recording(*recording, std::nullopt);
    };
  }
  shutdown->sessions = core_ ? core_->sessions : nullptr;
  (void)ovro_driver_core::shutdown_driver_runtime(std::move(shutdown));
}

void DriverRuntime::set_runtime_thread(std::shared_ptr<RuntimeStopChannel> stop, std::thread thread) {
  std::lock_guard lock(thread_slot_->mutex);
  thread_slot_->running.emplace(std::move(stop), std::move(thread));
}

void join_runtime_thread(DriverRuntime::ThreadSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.running) {
    return;
  }
  auto [stop, thread] = std::move(*slot.running);
  slot.running.reset();
  try {
    (void)stop->send(std::monostate{}, std::stop_token{});
  } catch (...) {
    // No room could be made for the message: a closed channel stops the thread as well.
    stop->close();
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else if (thread.joinable()) {
    thread.join();
  }
}

ToolCallOutcome refusal_outcome(std::string message) {
  ToolCallOutcome outcome;
  outcome.content.push_back(ovro_driver_core::ContentItem::make_text(message));
  outcome.is_error = true;
  Json refusal = {{"refusal", {{"code", "permission_denied"}, {"message", std::move(message)}}},
                  {"status", "refused"}};
  return ovro_driver_core::tool_call_outcome_with_error(std::move(outcome), std::move(refusal));
}

std::string write_tool_call_outcome(const ToolCallOutcome& outcome, ResultLayout form) {
  using support::json::append_compact;
  using support::json::append_compact_string;
  const bool in_byte_order = form == ResultLayout::pipe;
  std::string out = R"({"content":[)";
  bool first = true;
  for (const auto& item : outcome.content) {
    if (!std::exchange(first, false)) {
      out += ',';
    }
    if (item.kind == ovro_driver_core::ContentItem::Kind::text) {
      if (in_byte_order) {
        out += '{';
        if (item.annotation) {
          out += R"("annotations":)";
          append_compact(out, *item.annotation);
          out += ',';
        }
        out += R"("text":)";
        append_compact_string(out, item.text);
        out += R"(,"type":"text"})";
      } else {
        out += R"({"type":"text","text":)";
        append_compact_string(out, item.text);
        if (item.annotation) {
          out += R"(,"annotations":)";
          append_compact(out, *item.annotation);
        }
        out += '}';
      }
    } else if (!item.data.is_object() || (in_byte_order && item.annotation)) {
      // Rare: the item's own value with the annotations set on it, as an object of any other kind
      // refuses them.
      Json written = item.data;
      if (item.annotation) {
        written["annotations"] = *item.annotation;
      }
      append_compact(out, written);
    } else if (in_byte_order) {
      append_compact(out, item.data);
    } else {
      // The result form leads with the type, then the payload and its media type; any other member
      // follows in key order, and the annotations come last.
      static constexpr std::string_view kLeading[] = {"type", "data", "mimeType"};
      bool first_member = true;
      auto member = [&](std::string_view key, const Json& value) {
        if (!std::exchange(first_member, false)) {
          out += ',';
        }
        append_compact_string(out, key);
        out += ':';
        append_compact(out, value);
      };
      out += '{';
      for (std::string_view key : kLeading) {
        if (auto found = item.data.find(key); found != item.data.end()) {
          member(key, *found);
        }
      }
      for (const auto& [key, value] : item.data.items()) {
        if (std::ranges::find(kLeading, key) == std::end(kLeading) && key != "annotations") {
          member(key, value);
        }
      }
      if (item.annotation) {
        member("annotations", *item.annotation);
      } else if (auto found = item.data.find("annotations"); found != item.data.end()) {
        member("annotations", *found);
      }
      out += '}';
    }
  }
  out += ']';
  if (outcome.is_error || in_byte_order) {
    out += outcome.is_error ? R"(,"isError":true)" : R"(,"isError":false)";
  }
  if (outcome.structured_content) {
    out += R"(,"structuredContent":)";
    append_compact(out, *outcome.structured_content);
  }
  out += '}';
  return out;
}

std::expected<ToolCallOutcome, RuntimeClosed> dispatch_runtime_call(
    DriverRuntime& runtime, const std::shared_ptr<const ovro_driver_core::AuthorizationContext>& context,
    std::string_view tool, Json arguments, std::stop_token stop) {
  if (runtime.closed()) {
    return std::unexpected(RuntimeClosed{});
  }
  runtime.record_call_time(unix_ms_now() / 1000);
  std::shared_lock gate(runtime.call_gate());
  if (runtime.closed()) {
    return std::unexpected(RuntimeClosed{});
  }
  const Json* session =
      arguments.is_object() && arguments.contains("session") ? &arguments["session"] : nullptr;
  using ovro_driver_contract::SessionLifecycle;
  const SessionLifecycle lifecycle = ovro_driver_contract::session_lifecycle(tool);
  std::optional<std::string> end_key;
  if (lifecycle == SessionLifecycle::ends && session != nullptr && session->is_string()) {
    end_key =
        ovro_driver_core::runtime_namespaced_session_key(*context, session->get_ref<const std::string&>());
  }
  std::optional<std::string> label;
  if (session != nullptr && session->is_string() && !session->get_ref<const std::string&>().empty()) {
    label = session->get<std::string>();
  }
  // What the observer hears of the call is read before the call takes the arguments.
  auto* observer = runtime.observer();
  auto effect = ovro_driver_core::ToolRiskClass::unclassified;
  std::vector<std::string> classes;
  if (observer != nullptr) {
    effect = ovro_driver_core::classify_tool_call(tool, arguments).risk_class;
    for (const auto* row : ovro_driver_core::protected_capability_classes(tool, arguments)) {
      classes.emplace_back(row->name);
    }
  }
  ToolCallOutcome outcome = ovro_driver_core::run_tool_call_in_task_scope(
      *runtime.core(), tool, std::move(arguments), context, stop);

  if (observer != nullptr) {
    auto refusal = refusal_code_of(outcome);
    const std::uint8_t kind = !outcome.is_error ? 0 : (refusal ? 1 : 2);
    observer->on_call_event(
        RuntimeCallEvent{.tool = std::string(tool),
                         .capability_classes = classes,
                         .effect_class = std::string(ovro_driver_core::tool_risk_class_name(effect)),
                         .session = label,
                         .refusal_code = std::move(refusal),
                         .at_ms = unix_ms_now(),
                         .kind = kind});
    if (!outcome.is_error) {
      if (lifecycle == SessionLifecycle::starts) {
        observer->on_call_event(follow_up_event(5, tool, label));
      }
      if (std::find(classes.begin(), classes.end(), "browser_prepare.existing_profile") != classes.end()) {
        observer->on_call_event(follow_up_event(3, tool, label));
      }
      if (lifecycle == SessionLifecycle::ends) {
        observer->on_call_event(follow_up_event(4, tool, label));
        observer->on_call_event(follow_up_event(6, tool, label));
      }
    }
  }
  if (end_key && runtime.recording()) {
    // Finalizing blocks on files and the video; the call already runs on a blocking thread of its own.
    // Its failure is not the call's: the outcome stands.
    try {
      (void)ovro_driver_core::finalize_recording(*runtime.recording(), *end_key);
    } catch (const std::exception&) {
    }
  }
  return outcome;
}

}  // namespace ovro_driver_sdk
