#pragma once

// The host components a recording calls: they observe windows and applications, resolve a call's target
// window and mark clicks. Each is a process-wide slot filled at most once; recording works without any
// of them. A recorder can also be given its own set (tests, or a host with several runtimes).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace ovro_driver_core {

using Png = std::vector<std::uint8_t>;

struct WindowCapture {
  std::optional<Png> image;
  std::string status;  // the hook's status word, reported when there is no image
};

class WindowCaptureHook {
 public:
  virtual ~WindowCaptureHook() = default;
  virtual WindowCapture capture(std::optional<std::uint64_t> window_id, std::optional<std::int64_t> pid) = 0;
};

// May block for as long as it likes; it is never interrupted. A thrown exception counts as a failed
// capture.
class ApplicationStateHook {
 public:
  virtual ~ApplicationStateHook() = default;
  virtual std::optional<std::string> capture(std::optional<std::uint64_t> window_id,
                                             std::optional<std::int64_t> pid, std::uint64_t budget_ms) = 0;
};

struct ResolvedTarget {
  std::uint64_t window_id = 0;
  std::optional<std::pair<double, double>> click_point;
};

class TargetWindowResolver {
 public:
  virtual ~TargetWindowResolver() = default;
  virtual std::optional<ResolvedTarget> resolve(std::int64_t pid, const support::json::Value& arguments,
                                                bool is_click) = 0;
};

// Converts a click's coordinates into the turn's image space.
class ClickPointMapper {
 public:
  virtual ~ClickPointMapper() = default;
  virtual std::optional<std::pair<double, double>> map(const support::json::Value& arguments,
                                                       std::optional<std::uint64_t> window_id,
                                                       std::optional<std::int64_t> pid, double x,
                                                       double y) = 0;
};

// Answers the source image with the click marked, or nothing.
class ClickMarkerHook {
 public:
  virtual ~ClickMarkerHook() = default;
  virtual std::optional<Png> mark(const Png& source, double x, double y) = 0;
};

struct RecordingHooks {
  std::shared_ptr<WindowCaptureHook> window_capture;
  std::shared_ptr<ApplicationStateHook> application_state;
  std::shared_ptr<TargetWindowResolver> target_window_resolver;
  std::shared_ptr<ClickMarkerHook> click_marker;
};

// Each answers false, and keeps the first hook, when its slot is already filled.
bool install_window_capture_hook(std::shared_ptr<WindowCaptureHook> hook);
bool install_application_state_hook(std::shared_ptr<ApplicationStateHook> hook);
bool install_target_window_resolver(std::shared_ptr<TargetWindowResolver> resolver);
bool install_click_marker_hook(std::shared_ptr<ClickMarkerHook> hook);

// A copy of the process-wide slots.
RecordingHooks installed_recording_hooks();

}  // namespace ovro_driver_core
