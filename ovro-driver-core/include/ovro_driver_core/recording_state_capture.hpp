#pragma once

// Observing the target application around a recorded action: an image of its window and a JSON
// description of its state. The state hook runs on a thread of its own under a time budget; a capture
// that overruns is abandoned, and its process is refused further captures until the hook returns, so a
// hung application delays at most one call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ovro_driver_core/recording_hooks.hpp"
#include "support/json.hpp"

namespace ovro_driver_core {

struct StateCaptureEnabled {
  std::uint64_t budget_ms = 0;
};
struct StateCaptureDisabled {
  std::string_view reason;
};
using StateCaptureMode = std::variant<StateCaptureEnabled, StateCaptureDisabled>;

inline constexpr std::string_view kStateCaptureDisabled = "state_capture_disabled";
inline constexpr std::string_view kActionRefusedBeforeDispatch = "action_refused_before_dispatch";
inline constexpr std::string_view kStateCaptureBusy = "state_capture_busy";
inline constexpr std::string_view kStateCaptureTimeout = "state_capture_timeout";
inline constexpr std::string_view kCaptureFailed = "capture_failed";
inline constexpr std::string_view kSkippedPredictedRefusal = "skipped_predicted_refusal";
inline constexpr std::string_view kCaptureHookUnavailable = "capture_hook_unavailable";
inline constexpr std::string_view kPrivacySuppressed = "privacy_suppressed";

struct TurnObservation {
  // The summary members the state's top-level object has, when it has any.
  std::optional<support::json::Value> state_summary;
  // The hook's answer exactly as returned, JSON or not.
  std::optional<std::string> state_text;
  std::optional<std::string_view> state_reason;
  bool state_disabled = false;
  std::optional<Png> window_image;
  std::string window_image_status;
  // Which hook threw while observing, and what it said; the turn reports it as the recorder's last error.
  std::optional<std::string> hook_failure;
};

// The name the capture thread shows in logs; the kernel keeps at most 15 bytes of a thread's name.
inline constexpr std::string_view kStateCaptureThreadName = "ovro-recording-state";
inline constexpr std::string_view kStateCaptureThreadKernelName = "ovro-rec-state";

TurnObservation capture_application_state(const RecordingHooks& hooks, std::optional<std::uint64_t> window_id,
                                          std::optional<std::int64_t> pid, const StateCaptureMode& mode);

// The window image, or nothing when no window-capture hook is installed.
std::optional<Png> call_window_capture_hook(const RecordingHooks& hooks,
                                            std::optional<std::uint64_t> window_id,
                                            std::optional<std::int64_t> pid);

// The six members of a state object worth a glance, copied when present; none when there is none.
std::optional<support::json::Value> state_summary_of(std::string_view state_text);

support::json::Value capture_status_value(bool captured, bool target_known,
                                          std::optional<std::string_view> reason);
support::json::Value state_section_value(const TurnObservation& observation, bool target_known);
support::json::Value screenshot_status_value(const TurnObservation& observation);

// Whether an abandoned capture for the process is still running.
bool state_capture_in_flight(std::int64_t pid);

}  // namespace ovro_driver_core
