#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "fake_host.hpp"
#include "notch/notch.hpp"
#include "refuse_new_threads.hpp"

namespace velkor_tarvo::testing {
namespace {

using notch::Frame;
using notch::MorphState;
using notch::Spring;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StepMorphSpring, Table) {
  struct Row {
    const char* name;
    Spring before;
    double dt;
    double value;
    double velocity;
  };
  // One sub-step of 1/240 s from rest, 100 away from the target.
  const double a = 584.0002604194887 * 100;
  const double v1 = a / 240;
  const std::vector<Row> rows = {
      {"zero step", {100, 200, 5, 1, 800}, 0, 100, 5},
      {"negative step", {100, 200, 5, 1, 800}, -0.01, 100, 5},
      {"nan step", {100, 200, 5, 1, 800}, kNaN, 100, 5},
      {"infinite step", {100, 200, 5, 1, 800}, kInf, 100, 5},
      {"at rest on target", {300, 300, 0, 1, 800}, 0.016, 300, 0},
      {"one sub-step", {100, 200, 0, 1, 800}, 1.0 / 240, 100 + v1 / 240, v1},
      {"snaps when close and slow", {199.5, 200, 10, 1, 800}, 1e-6, 200, 0},
      {"clamped at the bound stops", {799, 900, 5000, 1, 800}, 1.0 / 240, 800, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Spring spring = row.before;
    notch::step_morph_spring(spring, row.dt);
    EXPECT_NEAR(spring.value, row.value, 1e-9);
    EXPECT_NEAR(spring.velocity, row.velocity, 1e-9);
  }
}

TEST(StepMorphSpring, AStallCountsAsAtMostFiftyMilliseconds) {
  Spring stalled{96, 656, 0, 1, 800};
  Spring bounded = stalled;
  notch::step_morph_spring(stalled, 1.0);
  notch::step_morph_spring(bounded, 0.05);
  EXPECT_EQ(stalled.value, bounded.value);
  EXPECT_EQ(stalled.velocity, bounded.velocity);
  EXPECT_GT(stalled.value, 96);
}

class MorphFrames : public ::testing::Test {
 protected:
  MorphState state;
  std::uint64_t begin(double width, double height, double target_width, double target_height) {
    **state.springs.lock() =
        notch::Springs{{width, target_width, 0, 1, 800}, {height, target_height, 0, 1, 620}};
    return state.generation->fetch_add(1) + 1;
  }
};

TEST_F(MorphFrames, AGrowingMorphSettlesOnItsTargetWithinTheWidthLimit) {
  const double limit = 584;  // a 600 px work area
  const Frame target{8, 0, 584, 560};
  const auto n = begin(96, 32, 800, 560);
  bool done = false;
  double widest = 0;
  double tallest = 0;
  int frames = 0;
  for (; frames < 200 && !done; ++frames) {
    auto frame = notch::compute_morph_frame(state, target, limit, n, 0.016);
    ASSERT_TRUE(frame.has_value());
    widest = std::max(widest, frame->frame.width);
    tallest = std::max(tallest, frame->frame.height);
    EXPECT_GE(frame->frame.height, 1);
    EXPECT_LE(frame->frame.height, 620);
    EXPECT_DOUBLE_EQ(frame->frame.x, target.x + (target.width - frame->frame.width) * 0.5);
    done = frame->done;
  }
  EXPECT_TRUE(done);
  EXPECT_LE(widest, limit);
  EXPECT_EQ(widest, limit);
  // The height overshoots a little before it settles: the spring is underdamped.
  EXPECT_GT(tallest, 560);
  const auto springs = **state.springs.lock();
  EXPECT_EQ(springs->height.value, 560);
  EXPECT_EQ(springs->width.value, 800);
}

TEST_F(MorphFrames, ASupersededMorphStopsAtItsNextFrame) {
  const auto n = begin(96, 32, 656, 308);
  ASSERT_TRUE(notch::compute_morph_frame(state, Frame{0, 0, 656, 308}, 800, n, 0.016).has_value());
  state.generation->fetch_add(1);
  EXPECT_FALSE(notch::compute_morph_frame(state, Frame{0, 0, 656, 308}, 800, n, 0.016).has_value());
}

TEST_F(MorphFrames, TheFirstFrameBarelyMoves) {
  const auto n = begin(96, 32, 656, 308);
  auto frame = notch::compute_morph_frame(state, Frame{0, 0, 656, 308}, 800, n, 1e-6);
  ASSERT_TRUE(frame.has_value());
  EXPECT_NEAR(frame->frame.width, 96, 0.01);
  EXPECT_FALSE(frame->done);
}

class NotchScreenPlacement : public ::testing::Test {
 protected:
  void SetUp() override { host_->add_window("main"); }
  std::shared_ptr<platform::Window> main() { return app_->window("main"); }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  platform::fake::FakeApp* app_ = &host_->app();
};

TEST_F(NotchScreenPlacement, WidthLimitAndFramesOnNarrowAndWideWorkAreas) {
  struct Row {
    std::uint32_t work_width;
    std::int32_t work_top;
    double scale;
    std::string limit;
    Frame frame;  // of a 656 x 308 request
  };
  const std::vector<Row> rows = {
      {1000, 0, 1.0, "672px", {172, 0, 656, 308}},
      {600, 0, 1.0, "584px", {8, 0, 584, 308}},
      // A taskbar at the top: y stays on the monitor's top edge, x is centred in the work area.
      {1000, 40, 1.0, "672px", {172, 0, 656, 308}},
      {2000, 0, 2.0, "672px", {172, 0, 656, 308}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit + " on " + std::to_string(row.work_width));
    app_->set_monitors({platform::Monitor{
        "screen", {0, 0, row.work_width, 1200}, {0, row.work_top, row.work_width, 1100}, row.scale}});
    ASSERT_TRUE(notch::push_width_limit(*main()).has_value());
    EXPECT_EQ(app_->evaluations_in("main").back().script,
              "document.documentElement.style.setProperty('--notch-width-limit','" + row.limit + "');");
    auto frame = notch::place_notch(*main(), 656, 308);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->x, row.frame.x);
    EXPECT_EQ(frame->y, row.frame.y);
    EXPECT_EQ(frame->width, row.frame.width);
    EXPECT_EQ(frame->height, row.frame.height);
  }
}

TEST_F(NotchScreenPlacement, WithoutAMonitorTheFrameIsTheRequestAtTheOrigin) {
  app_->set_monitors({}, std::nullopt);
  auto frame = notch::place_notch(*main(), 656, 308);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->x, 0);
  EXPECT_EQ(frame->y, 0);
  EXPECT_EQ(frame->width, 656);
}

TEST_F(NotchScreenPlacement, AnAnimatedMorphEndsOnItsTargetAndAJumpSupersedesIt) {
  app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  ASSERT_TRUE(main()->show().has_value());
  app_->run_pending();
  // Every running morph holds the shared state; once none does, no frame can come any more.
  const std::weak_ptr<notch::MorphState> morph = host_->morph_state();
  const auto held_outside_morphs = morph.use_count();
  notch::start_notch_morph(*host_, main(), notch::Presentation::workspace, 0, true);
  auto last_size = [&] {
    std::optional<platform::fake::GeometryChange> size;
    for (const auto& change : app_->geometry()) {
      if (change.label == "main" && change.kind == platform::fake::GeometryKind::size) {
        size = change;
      }
    }
    return size;
  };
  ASSERT_TRUE(app_->run_until(
      [&] {
        auto size = last_size();
        return size && size->a == 656 && size->b == 308;
      },
      velkor_test::kPatience));
  app_->run_pending();
  const auto changes_before = app_->geometry().size();
  notch::start_notch_morph(*host_, main(), notch::Presentation::review, 0, true);
  notch::start_notch_morph(*host_, main(), notch::Presentation::peek, 0, false);
  // Let the superseded morph end on its own; none of its frames may move the window off the jump's size.
  ASSERT_TRUE(velkor_test::eventually([&] { return morph.use_count() <= held_outside_morphs; }));
  app_->run_pending();
  auto size = last_size();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->a, 96);
  EXPECT_EQ(size->b, 32);
  const auto changes = app_->geometry();
  EXPECT_EQ(std::count_if(changes.begin() + static_cast<std::ptrdiff_t>(changes_before), changes.end(),
                          [](const platform::fake::GeometryChange& change) {
                            return change.label == "main" &&
                                   change.kind == platform::fake::GeometryKind::size;
                          }),
            1)
      << "only the jump sizes the window";
}

// An animated morph that no thread can run: the notch still ends where the morph would have taken it.
TEST_F(NotchScreenPlacement, AMorphNoThreadTakesJumpsToItsTarget) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    int faults = 0;
    app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
    if (!main()->show().has_value()) {
      ++faults;
    }
    app_->run_pending();
    if (!velkor_test::refuse_new_threads()) {
      std::fprintf(stderr, "new threads could not be refused\n");
      ++faults;
    }
    notch::start_notch_morph(*host_, main(), notch::Presentation::workspace, 0, true);
    app_->run_pending();
    std::optional<platform::fake::GeometryChange> size;
    for (const auto& change : app_->geometry()) {
      if (change.label == "main" && change.kind == platform::fake::GeometryKind::size) {
        size = change;
      }
    }
    if (!size || size->a != 656 || size->b != 308) {
      std::fprintf(stderr, "the notch did not reach its target\n");
      ++faults;
    }
    std::fflush(stderr);
    std::_Exit(faults);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velkor_tarvo::testing
