// The concrete history recorder and trajectory recorder installed behind the tool-call pipeline: a call
// through the pipeline lands validated history events and one written recording turn.

#include "ovro_driver_core/call_recording_adapters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recorded_pipeline.hpp"

namespace ovro_driver_core::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(RecordedPipeline, AClickLandsAStartedAndCompletedEventAndOneTurn) {
  start_recording();
  EXPECT_EQ(recording_->active_output_directory(), out_.string());
  f_.add("click")->on_call = [](const Json&, std::stop_token) { return clicked(); };

  ToolCallOutcome outcome = f_.call("click", Json{{"x", 10}, {"y", 20}, {"pid", 4100}});
  ASSERT_FALSE(outcome.is_error) << first_text(outcome);

  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, kHistoryTypeActionStarted);
  EXPECT_EQ(events[1].data.action_id, events[0].data.action_id);
  EXPECT_EQ(events[1].data.sequence, events[0].data.sequence + 1);
  EXPECT_EQ(serialize_history_payload(events[1].data.payload).value("effect", ""), "unverifiable");
  EXPECT_EQ(history_->pending(), 0u);

  const fs::path turn = out_ / turn_folder_name(1);
  ASSERT_TRUE(fs::is_directory(turn));
  Json action = read_json(turn / "action.json");
  EXPECT_EQ(action.value("tool", ""), "click") << support::json::write_compact(action);
  EXPECT_TRUE(fs::exists(turn / "evidence.json"));
  EXPECT_EQ(recording_state_snapshot(*recording_->recorder()).next_turn, 2u);
}

TEST_F(RecordedPipeline, AFailingToolIsRecordedAsAnErrorTurnAndReadOnlyToolsAreNoActions) {
  start_recording();
  f_.add("click")->on_call = [](const Json&, std::stop_token) -> ToolCallOutcome {
    throw std::runtime_error("pointer unavailable");
  };
  f_.add("list_apps")->on_call = [](const Json&, std::stop_token) {
    ToolCallOutcome outcome;
    outcome.structured_content = Json{{"apps", Json::array()}};
    return outcome;
  };

  EXPECT_TRUE(f_.call("click", Json{{"x", 1}, {"y", 2}}).is_error);
  EXPECT_FALSE(f_.call("list_apps", Json::object()).is_error);

  auto events = drain();
  ASSERT_EQ(events.size(), 2u) << "list_apps is not an action";
  EXPECT_EQ(events[1].type, kHistoryTypeActionCompleted);
  EXPECT_EQ(events[1].data.action_id, events[0].data.action_id);
  // Both calls are turns of the recording, the failed one marked as an error.
  Json failed = read_json(out_ / turn_folder_name(1) / "action.json");
  EXPECT_EQ(failed.value("tool", ""), "click");
  EXPECT_EQ(failed.value("result_error", false), true);
  Json listed = read_json(out_ / turn_folder_name(2) / "action.json");
  EXPECT_EQ(listed.value("tool", ""), "list_apps");
  EXPECT_EQ(listed.value("result_error", true), false);
}

TEST_F(RecordedPipeline, WithoutARecordingOnlyHistoryIsKeptAndStrayEndsAreIgnored) {
  EXPECT_FALSE(recording_->active_output_directory());
  f_.add("click")->on_call = [](const Json&, std::stop_token) { return clicked(); };
  ASSERT_FALSE(f_.call("click", Json{{"x", 1}, {"y", 2}}).is_error);
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_EQ(drain().size(), 2u);

  // A turn of someone else's making, or one written twice, is ignored.
  class Foreign : public RecordingTurn {};
  recording_->record_turn(std::make_shared<Foreign>(), std::nullopt, nullptr, false);
  history_->record_action_completed(12345, nullptr, true);
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace ovro_driver_core::testing
