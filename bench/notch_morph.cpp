// The notch morph's cost per 16 ms frame: computing a frame off the main thread, and applying one
// on the main thread (queue, generation check, move and size). Both are far below the frame budget.
// Every frame is checked: each computed one lies within its limits, centred on its target, and each
// applied one is where the window then is.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "notch/notch.hpp"
#include "platform/fake/fake_app.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/start.hpp"
#include "spread.hpp"

namespace {

using velkor_tarvo::notch::Frame;
using velkor_tarvo::notch::MorphState;

constexpr double kFrameBudgetMs = 16;

// A computed frame is sound when it is no wider than its limit, its sizes stay within the springs'
// bounds, and it sits centred on the target's top edge.
bool sound_frame(const Frame& frame, const Frame& target, double limit,
                 const velkor_tarvo::notch::Springs& start) {
  const auto within = [](double value, const velkor_tarvo::notch::Spring& spring) {
    return std::isfinite(value) && value >= spring.min && value <= spring.max;
  };
  return frame.width <= limit && within(frame.width, start.width) && within(frame.height, start.height) &&
         frame.y == target.y &&
         std::abs(frame.x + frame.width * 0.5 - (target.x + target.width * 0.5)) < 1e-9;
}

void BM_ComputeMorphFrame(benchmark::State& state) {
  MorphState morph;
  const Frame target{632, 0, 656, 308};
  const double limit = 656;
  const velkor_tarvo::notch::Springs start{{96, 800, 0, 1, 800}, {32, 308, 0, 1, 620}};
  std::uint64_t n = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (frames % 64 == 0) {
      **morph.springs.lock() = start;
      n = morph.generation->fetch_add(1) + 1;
    }
    state.ResumeTiming();
    auto frame = velkor_tarvo::notch::compute_morph_frame(morph, target, limit, n, 0.016);
    if (!frame || !sound_frame(frame->frame, target, limit, start)) {
      state.SkipWithError("a frame was lost or out of its bounds");
      return;
    }
    benchmark::DoNotOptimize(frame);
    ++frames;
  }
  state.counters["budget_ms"] = kFrameBudgetMs;
}
BENCHMARK(BM_ComputeMorphFrame)->Apply(velkor_bench::spread);

void BM_ApplyNotchFrame(benchmark::State& state) {
  platform::fake::FakeBackend backend;
  auto started = velkor_tarvo::shell::start_application(
      backend, velkor_tarvo::shell::make_services, std::make_shared<support::runtime::Runtime>(),
      [] { return velkor_tarvo::shell::build_app_context(velkor_tarvo::shell::embedded_web_assets()); });
  if (!started) {
    state.SkipWithError("the app did not start");
    return;
  }
  auto app = backend.app();
  app->run_pending();
  auto& application = *started->application;
  auto window = app->window("main");
  auto generation = application.state<MorphState>()->generation;
  double width = 200;
  for (auto _ : state) {
    width = width >= 700 ? 200 : width + 1;
    velkor_tarvo::notch::apply_notch_frame(application, window, Frame{10, 0, width, 100}, generation->load());
    app->run_pending();
    const auto size = window->inner_size();
    const auto position = window->outer_position();
    if (!size || !position || size->width != static_cast<std::uint32_t>(width) || size->height != 100 ||
        position->x != 10 || position->y != 0) {
      state.SkipWithError("a frame was not applied");
      break;
    }
  }
  state.counters["budget_ms"] = kFrameBudgetMs;
  application.runtime().shutdown();
}
BENCHMARK(BM_ApplyNotchFrame)->Apply(velkor_bench::spread);

}  // namespace

BENCHMARK_MAIN();
