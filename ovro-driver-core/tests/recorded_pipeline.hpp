#pragma once

// The pipeline with the concrete history recorder and trajectory recorder installed behind it, as the
// kit installs them: the history's events are read back from its writer's channel, each checked against
// the history schema, and the recording's turns from its folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/call_recording_adapters.hpp"
#include "ovro_driver_core/history_validation.hpp"
#include "pipeline_doubles.hpp"
#include "temp_dir.hpp"

namespace ovro_driver_core::testing {

struct NoWindow : WindowCaptureHook {
  WindowCapture capture(std::optional<std::uint64_t>, std::optional<std::int64_t>) override {
    return {std::nullopt, "no_window"};
  }
};

inline Json action_result(std::string_view summary) {
  return Json{{"effect", "unverifiable"},
              {"route", "xtest"},
              {"delivery", {{"mode", "foreground"}}},
              {"summary", std::string(summary)}};
}

inline ToolCallOutcome clicked() {
  ToolCallOutcome outcome;
  outcome.content.push_back(ContentItem::make_text("click delivered"));
  outcome.structured_content = action_result("clicked");
  return outcome;
}

inline Json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  auto value = support::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_TRUE(value) << path;
  return value ? *value : Json();
}

class RecordedPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryRecorderConfig config;
    config.platform = "linux";
    config.source_id = "00112233445566778899aabbccddeeff";
    config.key_reference = "ref";
    config.key_provider = [](std::string_view) -> std::expected<HistoryKeyMaterial, HistoryHealthCategory> {
      return HistoryKeyMaterial{{}, support::SecretString(std::string(32, 'k'))};
    };
    config.writer.channel = channel_;
    config.close_timeout = std::chrono::milliseconds(200);
    history_ = std::make_shared<HistoryCallAdapter>(std::make_shared<HistoryRecorder>(std::move(config)));
    recording_ = std::make_shared<TrajectoryTurnAdapter>(std::make_shared<TrajectoryRecorder>(
        RecordingHooks{std::make_shared<NoWindow>(), nullptr, nullptr, nullptr}));
    f_.driver.history = history_;
    f_.driver.recorder = recording_;
  }

  void start_recording() {
    RecordingStart start;
    start.output_dir = out_;
    ASSERT_TRUE(recording_->recorder()->start(std::move(start)));
  }

  // Every event offered so far, each checked against the history schema on the way out.
  std::vector<HistoryEvent> drain() {
    std::vector<HistoryEvent> events;
    while (auto message = channel_->try_recv()) {
      if (auto* event = std::get_if<HistoryEventMessage>(&*message)) {
        EXPECT_TRUE(validate_history_event(event->event)) << event->event.type;
        events.push_back(std::move(event->event));
      }
    }
    return events;
  }

  PipelineFixture f_;
  std::shared_ptr<HistoryWriterChannel> channel_ = std::make_shared<HistoryWriterChannel>(64);
  std::shared_ptr<HistoryCallAdapter> history_;
  std::shared_ptr<TrajectoryTurnAdapter> recording_;
  velkor_test::TempDir temp_{"adapters"};
  std::filesystem::path out_ = temp_.path() / "recording";
};

}  // namespace ovro_driver_core::testing
