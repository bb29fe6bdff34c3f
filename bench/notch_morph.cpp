// The notch morph's cost per 16 ms frame: computing a frame off the main thread, and applying one
// on the main thread (queue, generation check, move and size). Both are far below the frame budget.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "notch/notch.hpp"
#include "platform/fake/fake_app.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/start.hpp"

namespace {

using velkor_tarvo::notch::Frame;
using velkor_tarvo::notch::MorphState;

constexpr double kFrameBudgetMs = 16;

void BM_ComputeMorphFrame(benchmark::State& state) {
  MorphState morph;
  const Frame target{632, 0, 656, 308};
  const double limit = 656;
  std::uint64_t n = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (frames % 64 == 0) {
      **morph.springs.lock() = velkor_tarvo::notch::Springs{{96, 800, 0, 1, 800}, {32, 308, 0, 1, 620}};
      n = morph.generation->fetch_add(1) + 1;
    }
    state.ResumeTiming();
    auto frame = velkor_tarvo::notch::compute_morph_frame(morph, target, limit, n, 0.016);
    if (!frame || frame->frame.width > limit) {
      state.SkipWithError("a frame was lost or wider than its limit");
      return;
    }
    benchmark::DoNotOptimize(frame);
    ++frames;
  }
  state.counters["budget_ms"] = kFrameBudgetMs;
}
BENCHMARK(BM_ComputeMorphFrame);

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
  }
  if (window->inner_size().value().width != static_cast<std::uint32_t>(width)) {
    state.SkipWithError("the last frame was not applied");
  }
  state.counters["budget_ms"] = kFrameBudgetMs;
  application.runtime().shutdown();
}
BENCHMARK(BM_ApplyNotchFrame);

}  // namespace

BENCHMARK_MAIN();
