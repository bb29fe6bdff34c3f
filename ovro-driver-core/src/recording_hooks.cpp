#include "ovro_driver_core/recording_hooks.hpp"

#include <mutex>

namespace ovro_driver_core {
namespace {

struct Slots {
  std::mutex mutex;
  RecordingHooks hooks;
};

Slots& slots() {
  static Slots* instance = new Slots();
  return *instance;
}

template <class T>
bool fill_once(std::shared_ptr<T> RecordingHooks::*slot, std::shared_ptr<T> hook) {
  auto& all = slots();
  std::lock_guard lock(all.mutex);
  if (all.hooks.*slot != nullptr || hook == nullptr) {
    return false;
  }
  all.hooks.*slot = std::move(hook);
  return true;
}

}  // namespace

bool install_window_capture_hook(std::shared_ptr<WindowCaptureHook> hook) {
  return fill_once(&RecordingHooks::window_capture, std::move(hook));
}

bool install_application_state_hook(std::shared_ptr<ApplicationStateHook> hook) {
  return fill_once(&RecordingHooks::application_state, std::move(hook));
}

bool install_target_window_resolver(std::shared_ptr<TargetWindowResolver> resolver) {
  return fill_once(&RecordingHooks::target_window_resolver, std::move(resolver));
}

bool install_click_marker_hook(std::shared_ptr<ClickMarkerHook> hook) {
  return fill_once(&RecordingHooks::click_marker, std::move(hook));
}

RecordingHooks installed_recording_hooks() {
  auto& all = slots();
  std::lock_guard lock(all.mutex);
  return all.hooks;
}

}  // namespace ovro_driver_core
