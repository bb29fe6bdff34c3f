// Recording never changes what a call answers: every host component the recording calls (the window
// and application-state captures, the target-window resolver, the click-point mapper, the click
// marker, the after-action report and the video backend) may throw, before the action or after it,
// and the call still runs its tool once and answers what the tool answered. The recording keeps the
// failure as its last error and still writes the turn.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "case_name.hpp"
#include "ovro_driver_core/call_recording_adapters.hpp"
#include "ovro_driver_core/history_recorder.hpp"
#include "pipeline_doubles.hpp"
#include "png_head.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;

enum class Hook {
  window_capture,
  application_state,
  target_window_resolver,
  click_point_mapper,
  click_marker,
  after_action_state,
  after_action_report
};

// Which call of a hook throws: the one before the action, the one after it, or none.
enum class Phase { before, after, never };

// Counts the calls of each hook and throws on the chosen one. Not every hook is asked both times: the
// resolver and the mapper run only before the action, the marker and the after-action report only
// after it.
struct Thrower {
  Thrower(Hook h, Phase p) : hook(h), phase(p) {}
  const Hook hook;
  const Phase phase;
  std::mutex mutex;
  std::map<Hook, int> calls;

  void enter(Hook which, Phase when) {
    std::scoped_lock lock(mutex);
    ++calls[which];
    if (which == hook && when == phase) {
      throw std::runtime_error("host component broke");
    }
  }
  // For the hooks asked once before and once after: the first call is the one before.
  void enter_counted(Hook which) {
    int seen = 0;
    {
      std::scoped_lock lock(mutex);
      seen = calls[which];
    }
    enter(which, seen == 0 ? Phase::before : Phase::after);
  }
  int count(Hook which) {
    std::scoped_lock lock(mutex);
    return calls[which];
  }
};

struct Window final : core::WindowCaptureHook {
  std::shared_ptr<Thrower> thrower;
  core::WindowCapture capture(std::optional<std::uint64_t>, std::optional<std::int64_t>) override {
    thrower->enter_counted(Hook::window_capture);
    return {png(100, 50), "ok"};
  }
};

struct State final : core::ApplicationStateHook {
  std::shared_ptr<Thrower> thrower;
  std::optional<std::string> capture(std::optional<std::uint64_t>, std::optional<std::int64_t>,
                                     std::uint64_t) override {
    thrower->enter_counted(Hook::application_state);
    return R"({"nodes_visited":3})";
  }
};

struct Resolver final : core::TargetWindowResolver {
  std::shared_ptr<Thrower> thrower;
  std::optional<core::ResolvedTarget> resolve(std::int64_t, const Json&, bool) override {
    thrower->enter(Hook::target_window_resolver, Phase::before);
    return core::ResolvedTarget{77, std::nullopt};
  }
};

struct Mapper final : core::ClickPointMapper {
  std::shared_ptr<Thrower> thrower;
  std::optional<std::pair<double, double>> map(const Json&, std::optional<std::uint64_t>,
                                               std::optional<std::int64_t>, double x, double y) override {
    thrower->enter(Hook::click_point_mapper, Phase::before);
    return std::pair{x, y};
  }
};

struct Marker final : core::ClickMarkerHook {
  std::shared_ptr<Thrower> thrower;
  std::optional<core::Png> mark(const core::Png& source, double, double) override {
    thrower->enter(Hook::click_marker, Phase::after);
    return source;
  }
};

// The after-action slot is filled once per process; each test points it at its own thrower.
std::mutex report_mutex;
std::shared_ptr<Thrower> report_thrower;

struct Report final : core::AfterActionHook {
  void on_after_action(const core::AfterActionReport&) override {
    std::shared_ptr<Thrower> thrower;
    {
      std::scoped_lock lock(report_mutex);
      thrower = report_thrower;
    }
    if (thrower) {
      thrower->enter(Hook::after_action_report, Phase::after);
    }
  }
};

void install_report(std::shared_ptr<Thrower> thrower) {
  static const bool installed = core::install_after_action_hook(std::make_shared<Report>());
  ASSERT_TRUE(installed);
  std::scoped_lock lock(report_mutex);
  report_thrower = std::move(thrower);
}

ToolCallOutcome clicked() {
  ToolCallOutcome outcome;
  outcome.content.push_back(core::ContentItem::make_text("click delivered"));
  outcome.structured_content = Json{{"effect", "unverifiable"},
                                    {"route", "xtest"},
                                    {"delivery", {{"mode", "foreground"}}},
                                    {"summary", "clicked"}};
  return outcome;
}

// One driver runtime with a real trajectory recorder and every hook installed, recording into its own
// folder; the click tool counts its runs.
struct RecordedClick {
  explicit RecordedClick(std::shared_ptr<Thrower> t) : thrower(std::move(t)) {
    auto window = std::make_shared<Window>();
    window->thrower = thrower;
    auto state = std::make_shared<State>();
    state->thrower = thrower;
    auto resolver = std::make_shared<Resolver>();
    resolver->thrower = thrower;
    auto marker = std::make_shared<Marker>();
    marker->thrower = thrower;
    recorder =
        std::make_shared<core::TrajectoryRecorder>(core::RecordingHooks{window, state, resolver, marker});
    f.driver.recorder = std::make_shared<core::TrajectoryTurnAdapter>(recorder);
    f.driver.state_capture = [thrower = thrower](std::optional<std::int64_t>, std::optional<std::int64_t>) {
      thrower->enter(Hook::after_action_state, Phase::after);
      return std::optional<std::string>(R"({"after":true})");
    };
    install_report(thrower);
    auto mapper = std::make_shared<Mapper>();
    mapper->thrower = thrower;
    core::RecordingStart start;
    start.output_dir = out;
    start.state_capture_budget_ms = 5000;
    start.click_point_mapper = mapper;
    started = recorder->start(std::move(start)).has_value();
    tool = f.add("click");
    tool->on_call = [](const Json&, std::stop_token) { return clicked(); };
  }
  ~RecordedClick() { install_report(nullptr); }

  ToolCallOutcome click() { return f.call("click", Json{{"x", 10}, {"y", 20}, {"pid", 4100}}); }
  std::optional<std::string> last_error() { return core::recording_state_snapshot(*recorder).last_error; }
  std::size_t runs() {
    std::scoped_lock lock(tool->mutex);
    return tool->calls.size();
  }

  std::shared_ptr<Thrower> thrower;
  velkor_test::TempDir temp{"hook-failure"};
  fs::path out = temp.path() / "recording";
  PipelineFixture f;
  std::shared_ptr<core::TrajectoryRecorder> recorder;
  std::shared_ptr<ScriptedTool> tool;
  bool started = false;
};

struct HookCase {
  std::string label;
  Hook hook;
  Phase phase;
  std::string_view failure;  // how the recorder's last error names the hook
};

class RecordingHookThrows : public ::testing::TestWithParam<HookCase> {};

TEST_P(RecordingHookThrows, TheToolRunsOnceAndTheCallAnswersWhatTheToolAnswered) {
  const auto& row = GetParam();
  // What the same call answers when no hook fails.
  ToolCallOutcome expected;
  int asked = 0;
  {
    RecordedClick calm(std::make_shared<Thrower>(row.hook, Phase::never));
    ASSERT_TRUE(calm.started);
    expected = calm.click();
    ASSERT_FALSE(expected.is_error) << first_text(expected);
    ASSERT_EQ(calm.runs(), 1u);
    ASSERT_EQ(calm.last_error(), std::nullopt);
    asked = calm.thrower->count(row.hook);
    ASSERT_GE(asked, 1) << "the call never asks this hook";
  }

  RecordedClick broken(std::make_shared<Thrower>(row.hook, row.phase));
  ASSERT_TRUE(broken.started);
  ToolCallOutcome outcome = broken.click();

  // The hook was asked as often as in the calm call, the throwing time included.
  EXPECT_EQ(broken.thrower->count(row.hook), asked);
  EXPECT_EQ(broken.runs(), 1u);
  EXPECT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(first_text(outcome), first_text(expected));
  ASSERT_TRUE(outcome.structured_content);
  EXPECT_EQ(*outcome.structured_content, *expected.structured_content);
  ASSERT_TRUE(broken.last_error()) << "the failure is not kept";
  EXPECT_EQ(*broken.last_error(), std::string(row.failure) + " failed: host component broke");
  // The turn is still written.
  EXPECT_TRUE(fs::exists(broken.out / core::turn_folder_name(1) / "action.json"));
  EXPECT_TRUE(fs::exists(broken.out / core::turn_folder_name(1) / "evidence.json"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryHook, RecordingHookThrows,
    ::testing::Values(
        HookCase{"window capture before", Hook::window_capture, Phase::before, "window-capture hook"},
        HookCase{"window capture after", Hook::window_capture, Phase::after, "window-capture hook"},
        HookCase{"application state before", Hook::application_state, Phase::before,
                 "application-state hook"},
        HookCase{"application state after", Hook::application_state, Phase::after, "application-state hook"},
        HookCase{"target window resolver before", Hook::target_window_resolver, Phase::before,
                 "target-window resolver"},
        HookCase{"click point mapper before", Hook::click_point_mapper, Phase::before, "click-point mapper"},
        HookCase{"click marker after", Hook::click_marker, Phase::after, "click marker"},
        HookCase{"after action state after", Hook::after_action_state, Phase::after,
                 "application-state capture"},
        HookCase{"after action report after", Hook::after_action_report, Phase::after, "after-action hook"}),
    velkor_test::case_name(&HookCase::label));

// The history's key comes from the host's key store, asked while the call begins its history; a store
// that throws leaves the history without its key, and the call runs its tool once and answers it.
TEST(HistoryKeyProviderThrows, TheToolRunsOnceAndTheCallAnswersWhatTheToolAnswered) {
  auto channel = std::make_shared<core::HistoryWriterChannel>(64);
  core::HistoryRecorderConfig config;
  config.platform = "linux";
  config.source_id = "00112233445566778899aabbccddeeff";
  config.key_reference = "ref";
  std::atomic<int> asked{0};
  config.key_provider =
      [&asked](std::string_view) -> std::expected<core::HistoryKeyMaterial, core::HistoryHealthCategory> {
    ++asked;
    throw std::runtime_error("key store locked");
  };
  config.writer.channel = channel;
  config.close_timeout = std::chrono::milliseconds(200);
  PipelineFixture f;
  f.driver.history =
      std::make_shared<core::HistoryCallAdapter>(std::make_shared<core::HistoryRecorder>(std::move(config)));
  auto tool = f.add("click");
  tool->on_call = [](const Json&, std::stop_token) { return clicked(); };

  const ToolCallOutcome outcome = f.call("click", Json{{"x", 10}, {"y", 20}});
  EXPECT_GE(asked.load(), 1);
  EXPECT_EQ(tool->calls.size(), 1u);
  EXPECT_FALSE(outcome.is_error) << first_text(outcome);
  EXPECT_EQ(first_text(outcome), "click delivered");
}

// The video backend runs when the recording ends, not inside a call; whatever it throws, the recording
// still closes, writes its session file and says why there is no video.
struct ThrowingVideo final : core::VideoBackend {
  bool standard = true;
  std::expected<std::optional<core::FinalizedVideo>, std::string> finalize() override {
    if (standard) {
      throw std::runtime_error("encoder crashed");
    }
    throw 7;
  }
};

TEST(RecordingVideoBackendThrows, TheRecordingClosesAndSaysWhy) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "a standard exception" : "any other thrown value");
    velkor_test::TempDir temp{"video-throws"};
    core::TrajectoryRecorder recorder(core::RecordingHooks{});
    auto video = std::make_unique<ThrowingVideo>();
    video->standard = standard;
    core::RecordingStart start;
    start.output_dir = temp.path() / "recording";
    start.video_backend = std::move(video);
    ASSERT_TRUE(recorder.start(std::move(start)));
    const std::string why = standard ? "encoder crashed" : "unknown exception";

    auto finalized = core::finalize_recording(recorder, std::nullopt);
    ASSERT_FALSE(finalized);
    EXPECT_EQ(finalized.error(), "video finalization failed: video backend failed: " + why);
    EXPECT_FALSE(core::recording_state_snapshot(recorder).active);
    std::ifstream in(temp.path() / "recording" / "session.json");
    auto session = support::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)["video"], (Json{{"present", false}, {"error", "video backend failed: " + why}}));
  }
}

}  // namespace
