#include "ovro_driver_core/recording_state_capture.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host_hook_guard.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 6> kSummaryMembers = {
    "truncated", "truncation_reason", "nodes_visited", "nodes_pending", "walk_elapsed_ms", "timeout_ms"};

// A wait far beyond any real budget; keeps the deadline arithmetic from overflowing.
constexpr std::uint64_t kLongestWaitMs = 100'000'000'000ULL;

// Abandoned captures whose threads still run, by pid. An entry exists only while its count is >= 1.
struct InFlightStateCaptures {
  std::mutex mutex;
  std::unordered_map<std::int64_t, std::uint64_t> counts;
};

InFlightStateCaptures& in_flight() {
  static auto* table = new InFlightStateCaptures();
  return *table;
}

void register_abandoned(std::int64_t pid) {
  auto& table = in_flight();
  std::lock_guard lock(table.mutex);
  ++table.counts[pid];
}

void unregister_abandoned(std::int64_t pid) {
  auto& table = in_flight();
  std::lock_guard lock(table.mutex);
  auto found = table.counts.find(pid);
  if (found != table.counts.end() && --found->second == 0) {
    table.counts.erase(found);
  }
}

using StateResult = std::optional<std::string>;

struct CaptureExchange {
  support::runtime::Channel<StateResult> results{1};
  std::atomic<bool> abandoned{false};
  // Written by the capture thread before it flips `abandoned` and closes the channel; read by the
  // waiter only after it has seen either.
  detail::HookFailures failures;
};

constexpr std::string_view kWindowCaptureHook = "window-capture hook";
constexpr std::string_view kApplicationStateHook = "application-state hook";

void run_capture(const std::shared_ptr<ApplicationStateHook>& hook,
                 const std::shared_ptr<CaptureExchange>& exchange, std::optional<std::uint64_t> window_id,
                 std::int64_t pid, std::uint64_t budget_ms) {
  ::pthread_setname_np(::pthread_self(), std::string(kStateCaptureThreadKernelName).c_str());
  // A throw ends the capture abnormally: the waiter sees the channel close without a result.
  auto result = detail::call_hook(exchange->failures, kApplicationStateHook,
                                  [&] { return hook->capture(window_id, pid, budget_ms); });
  if (exchange->abandoned.exchange(true)) {
    unregister_abandoned(pid);
    return;
  }
  if (result) {
    exchange->results.try_send(std::move(*result));
  }
  exchange->results.close();
}

void take_result(TurnObservation& observation, StateResult result) {
  if (!result) {
    observation.state_reason = kCaptureFailed;
    return;
  }
  observation.state_summary = state_summary_of(*result);
  observation.state_text = std::move(*result);
}

// The window-capture hook's failure, when there was one, comes first: it happened first.
void note_state_hook_failure(TurnObservation& observation, CaptureExchange& exchange) {
  if (!observation.hook_failure) {
    observation.hook_failure = exchange.failures.take();
  }
}

}  // namespace

std::optional<Value> state_summary_of(std::string_view state_text) {
  auto parsed = support::json::parse(state_text, {.duplicates = support::json::DuplicateKeys::last_wins});
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  Value summary = Value::object();
  for (std::string_view member : kSummaryMembers) {
    auto found = parsed->find(member);
    if (found != parsed->end()) {
      summary[std::string(member)] = std::move(*found);
    }
  }
  if (summary.empty()) {
    return std::nullopt;
  }
  return summary;
}

std::optional<Png> call_window_capture_hook(const RecordingHooks& hooks,
                                            std::optional<std::uint64_t> window_id,
                                            std::optional<std::int64_t> pid) {
  if (hooks.window_capture == nullptr) {
    return std::nullopt;
  }
  detail::HookFailures failures;
  auto window = detail::call_hook(failures, kWindowCaptureHook,
                                  [&] { return hooks.window_capture->capture(window_id, pid); });
  return window ? std::move(window->image) : std::nullopt;
}

TurnObservation capture_application_state(const RecordingHooks& hooks, std::optional<std::uint64_t> window_id,
                                          std::optional<std::int64_t> pid, const StateCaptureMode& mode) {
  TurnObservation observation;
  if (hooks.window_capture != nullptr) {
    detail::HookFailures failures;
    auto window = detail::call_hook(failures, kWindowCaptureHook,
                                    [&] { return hooks.window_capture->capture(window_id, pid); });
    if (window) {
      observation.window_image = std::move(window->image);
      observation.window_image_status = std::move(window->status);
    } else {
      observation.window_image_status = kCaptureFailed;
      observation.hook_failure = failures.take();
    }
  } else {
    observation.window_image_status = kCaptureHookUnavailable;
  }
  if (!pid) {
    return observation;
  }
  if (const auto* disabled = std::get_if<StateCaptureDisabled>(&mode)) {
    observation.state_reason = disabled->reason;
    observation.state_disabled = true;
    return observation;
  }
  const auto budget_ms = std::get<StateCaptureEnabled>(mode).budget_ms;
  auto hook = hooks.application_state;
  if (hook == nullptr) {
    return observation;
  }
  {
    auto& table = in_flight();
    std::lock_guard lock(table.mutex);
    if (table.counts.contains(*pid)) {
      observation.state_reason = kStateCaptureBusy;
      return observation;
    }
  }

  auto exchange = std::make_shared<CaptureExchange>();
  try {
    std::thread(run_capture, hook, exchange, window_id, *pid, budget_ms).detach();
  } catch (const std::system_error&) {
    observation.state_reason = kCaptureFailed;
    return observation;
  }

  const auto wait = std::chrono::milliseconds(std::min(budget_ms, kLongestWaitMs) + 1000);
  if (auto received = exchange->results.recv_for(wait)) {
    take_result(observation, std::move(*received));
    return observation;
  }
  // The result may have arrived between the timeout and now.
  if (auto late = exchange->results.try_recv()) {
    take_result(observation, std::move(*late));
    return observation;
  }
  if (exchange->results.closed()) {
    observation.state_reason = kCaptureFailed;
    note_state_hook_failure(observation, *exchange);
    return observation;
  }
  register_abandoned(*pid);
  if (exchange->abandoned.exchange(true)) {
    // The thread finished meanwhile and will not unregister: undo our count and use what it sent.
    unregister_abandoned(*pid);
    auto result = exchange->results.try_recv();
    take_result(observation, result ? std::move(*result) : StateResult());
    if (!result) {
      note_state_hook_failure(observation, *exchange);
    }
    return observation;
  }
  support::log::get("ovro_driver_core::recording")
      ->warn(
          "application-state capture for pid {} exceeded its {} ms budget; recording the turn without state",
          *pid, budget_ms);
  observation.state_reason = kStateCaptureTimeout;
  return observation;
}

Value capture_status_value(bool captured, bool target_known, std::optional<std::string_view> reason) {
  if (captured) {
    return {{"status", "captured"}};
  }
  if (target_known) {
    return {{"status", "unavailable"}, {"classification", std::string(reason.value_or(kCaptureFailed))}};
  }
  return {{"status", "not_applicable"}, {"classification", "no_target_pid"}};
}

Value state_section_value(const TurnObservation& observation, bool target_known) {
  if (target_known && observation.state_disabled) {
    return {{"status", "not_applicable"},
            {"classification", std::string(observation.state_reason.value_or("not_applicable"))}};
  }
  Value value =
      capture_status_value(observation.state_text.has_value(), target_known, observation.state_reason);
  if (observation.state_summary) {
    for (const auto& [key, member] : observation.state_summary->items()) {
      value[key] = member;
    }
  }
  return value;
}

Value screenshot_status_value(const TurnObservation& observation) {
  return capture_status_value(observation.window_image.has_value(), true, observation.window_image_status);
}

bool state_capture_in_flight(std::int64_t pid) {
  auto& table = in_flight();
  std::lock_guard lock(table.mutex);
  return table.counts.contains(pid);
}

}  // namespace ovro_driver_core
