#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "notch/host.hpp"
#include "platform/app.hpp"
#include "services/common.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::notch {

// Presentation kinds, by code.
enum class Presentation : std::uint16_t { peek = 0, compact, notice, expand, card, workspace, review, fit };

struct Spring {
  double value = 0;
  double target = 0;
  double velocity = 0;
  double min = 0;
  double max = 0;
};

struct Springs {
  Spring width;
  Spring height;
};

struct StoredPresentation {
  Presentation kind = Presentation::peek;
  std::uint16_t fit_height = 0;
};

// The notch's presentation state, shared by the windows "main" and "notch".
struct MorphState {
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  support::sync::PoisonableMutex<std::optional<Springs>> springs;
  support::sync::PoisonableMutex<StoredPresentation> presentation;
  std::atomic<bool> presented{false};
  std::atomic<bool> setup_expanded{false};
};

// A notch frame in logical pixels.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

inline constexpr std::string_view kShownAnnouncement =
    "Object.defineProperty(window,'__VELKOR_NATIVE_VISIBLE',{value:true,writable:false,configurable:true});"
    "window.dispatchEvent(new Event('velkor-native-visibility'));";
inline constexpr std::string_view kHiddenAnnouncement =
    "Object.defineProperty(window,'__VELKOR_NATIVE_VISIBLE',{value:false,writable:false,configurable:true});"
    "window.dispatchEvent(new Event('velkor-native-visibility'));";

// The target size of a presentation; a fit height is clamped to 168..560.
std::pair<double, double> presentation_size(Presentation kind, std::uint16_t fit_height);

// Top edge of the window's monitor, centred in its work area, never larger than the work area less 16.
platform::Result<Frame> place_notch(platform::Window& window, double width, double height);
platform::Result<void> place_setup_notch(Host& app, platform::Window& window, bool expanded,
                                         bool apply_width_limit);
platform::Result<void> set_notch_visible(platform::Window& window, bool visible);
platform::Result<void> push_width_limit(platform::Window& window);
void focus_notch_window(Host& app, const std::shared_ptr<platform::Window>& window);

struct MorphFrame {
  Frame frame;
  bool done = false;
};

// Advances a spring by dt seconds: a long stall counts as at most 0.05 s, in sub-steps of at most 1/240 s.
void step_morph_spring(Spring& spring, double dt);
// The next frame of morph n toward `target`, never wider than `width_limit`; none once n is
// superseded or there are no springs.
std::optional<MorphFrame> compute_morph_frame(MorphState& state, Frame target, double width_limit,
                                              std::uint64_t n, double dt);

// Moves and sizes the window on the main thread while morph generation `n` is still current.
void apply_notch_frame(Host& app, const std::shared_ptr<platform::Window>& window, Frame frame,
                       std::uint64_t n);
// Carries the window to a presentation's size: at once when asked or when the window is hidden,
// else with the spring animation, whose frames are applied on the main thread.
void start_notch_morph(Host& app, const std::shared_ptr<platform::Window>& window, Presentation kind,
                       std::uint16_t fit_height, bool animate);
void store_notch_presentation(MorphState& state, Presentation kind, std::uint16_t fit_height);
void reapply_notch_presentation(Host& app);

// The expand_setup command.
services::Answer<void> expand_setup(Host& app, bool expanded, bool animate);

void on_main_window_event(Host& app, platform::WindowEvent& event);

}  // namespace velkor_tarvo::notch
