#include "notch/notch.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "notch/texts.hpp"

namespace velkor_tarvo::notch {
namespace {

constexpr double kWidthMin = 1;
constexpr double kWidthMax = 800;
constexpr double kHeightMin = 1;
constexpr double kHeightMax = 620;
// A spring with a natural period of 0.26 s and a damping ratio of 0.86.
constexpr double kStiffness = 584.0002604194887;
constexpr double kDamping = 41.5656874167265;
constexpr double kMaxMorphStep = 0.05;
constexpr double kMorphSubStep = 1.0 / 240;
constexpr auto kMorphFrame = std::chrono::milliseconds(16);

std::string shortest(double number) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(number);
}

std::int32_t to_physical(double logical, double scale) {
  const double scaled = std::round(logical * scale);
  if (std::isnan(scaled)) {
    return 0;
  }
  return static_cast<std::int32_t>(std::clamp<double>(scaled, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

void retarget(Spring& spring, double target) {
  if (std::isfinite(target)) {
    spring.target = std::clamp(target, spring.min, spring.max);
  }
}

}  // namespace

std::pair<double, double> presentation_size(Presentation kind, std::uint16_t fit_height) {
  switch (kind) {
    case Presentation::peek:
      return {96, 32};
    case Presentation::compact:
    case Presentation::notice:
      return {256, 32};
    case Presentation::expand:
      return {656, 240};
    case Presentation::card:
      return {656, 168};
    case Presentation::workspace:
      return {656, 308};
    case Presentation::review:
      return {800, 620};
    case Presentation::fit:
      return {656, static_cast<double>(std::clamp<std::uint16_t>(fit_height, 168, 560))};
  }
  return {96, 32};
}

platform::Result<Frame> place_notch(platform::Window& window, double width, double height) {
  auto current = window.current_monitor();
  if (!current) {
    return std::unexpected(current.error());
  }
  auto primary = window.primary_monitor();
  if (!primary) {
    return std::unexpected(primary.error());
  }
  const auto& chosen = current->has_value() ? *current : *primary;
  if (!chosen) {
    return Frame{0, 0, width, height};
  }
  const double s = chosen->scale_factor;
  const auto& work = chosen->work_area;
  Frame frame;
  frame.width = std::min(width, std::max(work.width / s - 16, 1.0));
  frame.height = std::min(height, std::max(work.height / s - 16, 1.0));
  frame.x = work.x / s + (work.width / s - frame.width) * 0.5;
  frame.y = chosen->bounds.y / s;
  return frame;
}

platform::Result<void> push_width_limit(platform::Window& window) {
  auto frame = place_notch(window, 672, 248);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  auto webview = window.webview();
  if (!webview) {
    return platform::fail("window has no webview");
  }
  return webview->evaluate_script("document.documentElement.style.setProperty('--notch-width-limit','" +
                                  shortest(frame->width) + "px');");
}

platform::Result<void> place_setup_notch(Host& app, platform::Window& window, bool expanded,
                                         bool apply_width_limit) {
  if (apply_width_limit) {
    if (auto pushed = push_width_limit(window); !pushed) {
      return pushed;
    }
  }
  auto morph = app.morph_state();
  const std::uint64_t n = morph->generation->fetch_add(1) + 1;
  auto frame = expanded ? place_notch(window, 656, 274) : place_notch(window, 256, 32);
  if (!frame) {
    return std::unexpected(frame.error());
  }
  auto handle = app.platform().window(window.label());
  if (handle) {
    apply_notch_frame(app, handle, *frame, n);
  }
  return {};
}

platform::Result<void> set_notch_visible(platform::Window& window, bool visible) {
  if (auto webview = window.webview()) {
    (void)webview->evaluate_script(std::string(visible ? kShownAnnouncement : kHiddenAnnouncement));
  }
  return visible ? window.show() : window.hide();
}

void focus_notch_window(Host&, const std::shared_ptr<platform::Window>& window) {
  if (!window) {
    return;
  }
  if (auto webview = window->webview()) {
    (void)webview->focus();
  }
  (void)window->focus();
}

void step_morph_spring(Spring& spring, double dt) {
  if (!(dt > 0) || !std::isfinite(dt)) {
    return;
  }
  if (spring.value == spring.target && spring.velocity == 0) {
    return;
  }
  const double bounded = std::min(dt, kMaxMorphStep);
  const int steps = std::max(1, static_cast<int>(std::ceil(bounded / kMorphSubStep)));
  const double h = bounded / steps;
  for (int i = 0; i < steps; ++i) {
    const double acceleration = kStiffness * (spring.target - spring.value) - kDamping * spring.velocity;
    spring.velocity += acceleration * h;
    const double next = spring.value + spring.velocity * h;
    spring.value = std::clamp(next, spring.min, spring.max);
    if (spring.value != next) {
      spring.velocity = 0;
    }
  }
  if (std::abs(spring.target - spring.value) <= 0.75 && std::abs(spring.velocity) <= 15) {
    if (std::isfinite(spring.target)) {
      spring.target = std::clamp(spring.target, spring.min, spring.max);
      spring.value = spring.target;
    }
    spring.velocity = 0;
  }
}

std::optional<MorphFrame> compute_morph_frame(MorphState& state, Frame target, double width_limit,
                                              std::uint64_t n, double dt) {
  auto springs = state.springs.lock();
  if (!springs || state.generation->load() != n || !**springs) {
    return std::nullopt;
  }
  auto& pair = ***springs;
  step_morph_spring(pair.width, dt);
  step_morph_spring(pair.height, dt);
  MorphFrame frame;
  frame.done = pair.width.value == pair.width.target && pair.width.velocity == 0 &&
               pair.height.velocity == 0 && pair.height.target == pair.height.value;
  const double w = std::isnan(pair.width.value) ? width_limit : std::min(pair.width.value, width_limit);
  frame.frame = Frame{target.x + (target.width - w) * 0.5, target.y, w, pair.height.value};
  return frame;
}

void apply_notch_frame(Host& app, const std::shared_ptr<platform::Window>& window, Frame frame,
                       std::uint64_t n) {
  auto generation = app.morph_state()->generation;
  // A weak handle: a queued frame never keeps a destroyed window's handle alive.
  std::weak_ptr<platform::Window> weak = window;
  (void)app.platform().run_on_main([generation, weak, frame, n] {
    auto target = weak.lock();
    if (!target || generation->load() != n) {
      return;
    }
    const double s = target->scale_factor().value_or(1.0);
    const std::int32_t width = std::max(to_physical(frame.width, s), 1);
    const std::int32_t height = std::max(to_physical(frame.height, s), 1);
    (void)target->set_position(platform::PhysicalPosition{to_physical(frame.x, s), to_physical(frame.y, s)});
    (void)target->set_size(
        platform::PhysicalSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
  });
}

namespace {

// One frame every 16 ms on a thread of the blocking pool until the morph settles or is superseded.
void run_notch_morph(Host& app, const std::shared_ptr<platform::Window>& window, Frame target,
                     double width_limit, std::uint64_t n) {
  std::weak_ptr<Host> weak_app = app.host_handle();
  std::weak_ptr<platform::Window> weak_window = window;
  auto morph = app.morph_state();
  auto task = app.runtime().spawn_blocking(
      [weak_app, weak_window, morph, target, width_limit, n](std::stop_token stop) {
        auto previous = std::chrono::steady_clock::now();
        while (true) {
          const auto now = std::chrono::steady_clock::now();
          const double dt = std::chrono::duration<double>(now - previous).count();
          previous = now;
          auto frame = compute_morph_frame(*morph, target, width_limit, n, dt);
          if (!frame) {
            return;
          }
          {
            auto self = weak_app.lock();
            auto current = weak_window.lock();
            if (!self || !current || !self->attached()) {
              return;
            }
            apply_notch_frame(*self, current, frame->frame, n);
          }
          if (frame->done || !support::runtime::sleep_for(stop, kMorphFrame)) {
            return;
          }
        }
      });
  if (!task.ready() || app.runtime().stop_token().stop_requested()) {
    return;
  }
  if (auto ended = task.get(); ended || ended.error().kind != support::runtime::TaskErrorKind::cancelled) {
    return;
  }
  // No thread for the frames: the notch jumps to where the morph would have ended.
  {
    auto springs = morph->springs.lock();
    if (!springs || !**springs || morph->generation->load() != n) {
      return;
    }
    for (auto* spring : {&(**springs)->width, &(**springs)->height}) {
      spring->value = spring->target;
      spring->velocity = 0;
    }
  }
  if (auto frame = compute_morph_frame(*morph, target, width_limit, n, 0.0)) {
    apply_notch_frame(app, window, frame->frame, n);
  }
}

}  // namespace

void start_notch_morph(Host& app, const std::shared_ptr<platform::Window>& window, Presentation kind,
                       std::uint16_t fit_height, bool animate) {
  const auto [width, height] = presentation_size(kind, fit_height);
  auto target = place_notch(*window, width, height);
  if (!target) {
    return;
  }
  auto limit = place_notch(*window, 800, 248);
  if (!limit) {
    return;
  }
  const bool jump = !animate || !window->is_visible().value_or(false);
  auto morph = app.morph_state();
  const std::uint64_t n = morph->generation->fetch_add(1) + 1;
  const double s = window->scale_factor().value_or(1.0);
  auto inner = window->inner_size();
  if (!inner) {
    return;
  }
  {
    auto springs = morph->springs.lock();
    if (!springs) {
      return;
    }
    auto& slot = **springs;
    if (!slot) {
      const double w = std::min(std::max(inner->width / s, kWidthMin), kWidthMax);
      const double h = std::min(std::max(inner->height / s, kHeightMin), kHeightMax);
      slot = Springs{{w, w, 0, kWidthMin, kWidthMax}, {h, h, 0, kHeightMin, kHeightMax}};
    }
    for (auto [spring, t] :
         {std::pair{&slot->width, target->width}, std::pair{&slot->height, target->height}}) {
      retarget(*spring, t);
      if (jump) {
        spring->value = spring->target;
        spring->velocity = 0;
      }
    }
  }
  if (!jump) {
    run_notch_morph(app, window, *target, limit->width, n);
    return;
  }
  apply_notch_frame(app, window, *target, n);
  if (auto webview = window->webview()) {
    (void)webview->evaluate_script(std::string(kShownAnnouncement));
  }
  (void)window->show();
}

void store_notch_presentation(MorphState& state, Presentation kind, std::uint16_t fit_height) {
  if (auto presentation = state.presentation.lock()) {
    **presentation = StoredPresentation{kind, fit_height};
  }
}

void reapply_notch_presentation(Host& app) {
  auto morph = app.morph_state();
  morph->setup_expanded.exchange(false);
  StoredPresentation stored;
  if (auto presentation = morph->presentation.lock()) {
    stored = **presentation;
  }
  if (auto window = app.platform().window("notch")) {
    start_notch_morph(app, window, stored.kind, stored.fit_height, false);
  }
}

services::Answer<void> expand_setup(Host& app, bool expanded, bool animate) {
  auto main = app.platform().window("main");
  if (!main) {
    return services::sentence(kNotchMissing);
  }
  auto morph = app.morph_state();
  const bool previous = morph->setup_expanded.exchange(expanded);
  if (!expanded && previous && morph->presented.load() && app.platform().window("notch")) {
    reapply_notch_presentation(app);
    if (auto notch = app.platform().window("notch")) {
      (void)notch->focus();
    }
    if (auto hidden = set_notch_visible(*main, false); !hidden) {
      return services::sentence(hidden.error().message);
    }
    return {};
  }
  if (auto pushed = push_width_limit(*main); !pushed) {
    return services::sentence(pushed.error().message);
  }
  if (auto placed = expanded ? place_notch(*main, 656, 274) : place_notch(*main, 256, 32); !placed) {
    return services::sentence(placed.error().message);
  }
  if (expanded) {
    start_notch_morph(app, main, Presentation::fit, 274, animate);
  } else {
    start_notch_morph(app, main, Presentation::compact, 0, animate);
  }
  if (auto shown = set_notch_visible(*main, true); !shown) {
    return services::sentence(shown.error().message);
  }
  return {};
}

void on_main_window_event(Host& app, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::close_requested) {
    return;
  }
  auto morph = app.morph_state();
  if (!morph->presented.load()) {
    app.platform().exit(0);
    return;
  }
  if (!app.platform().window("notch")) {
    return;
  }
  event.prevent_close();
  reapply_notch_presentation(app);
  if (auto main = app.platform().window("main")) {
    (void)set_notch_visible(*main, false);
  }
}

}  // namespace velkor_tarvo::notch
