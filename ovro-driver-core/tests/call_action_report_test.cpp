// Whatever ends a call, what its action did is told: every action the history heard start is heard
// to complete, saying what the tool did when it ran, and every recording turn opened is written or
// removed. Driven through the pipeline with the real history recorder and trajectory recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "call_wait_doubles.hpp"
#include "case_name.hpp"
#include "eventually.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "recorded_pipeline.hpp"

namespace ovro_driver_core::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkor_test::eventually;

constexpr auto kDeadline = 30s;

enum class Ending { caller_stop_at_permit, revoked_at_permit, caller_stop_while_tool_runs, exception };

struct EndingCase {
  std::string label;
  Ending ending;
  bool tool_runs;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.label;
}

class ActionEnding : public RecordedPipeline, public ::testing::WithParamInterface<EndingCase> {
 protected:
  void SetUp() override {
    RecordedPipeline::SetUp();
    start_recording();
  }
};

TEST_P(ActionEnding, EveryStartedActionCompletesAndEveryOpenedTurnIsWrittenOrRemoved) {
  const EndingCase& c = GetParam();
  Gate running;
  std::atomic<int> runs{0};
  f_.add("click")->on_call = [&](const Json&, std::stop_token) {
    ++runs;
    if (c.ending == Ending::exception) {
      throw std::runtime_error("display connection lost");  // leaves the call by an exception
    }
    if (c.ending == Ending::caller_stop_while_tool_runs) {
      running.wait({});  // finishes its click whatever the caller does
    }
    return clicked();
  };
  std::stop_source caller;
  const Json arguments{{"x", 10}, {"y", 20}, {"pid", 4100}, {"delivery_mode", "foreground"}};
  std::optional<InputPermit::Guard> permit;
  if (c.ending == Ending::caller_stop_at_permit || c.ending == Ending::revoked_at_permit) {
    permit = input_permit().acquire({});  // another input holds the desktop
    ASSERT_TRUE(permit);
  }
  auto call =
      std::async(std::launch::async, [&] { return f_.call("click", arguments, {}, caller.get_token()); });
  const OnExit let_go([&] {
    running.release();
    permit.reset();
  });
  switch (c.ending) {
    case Ending::caller_stop_at_permit:
    case Ending::revoked_at_permit:
      ASSERT_TRUE(eventually([&] { return history_->pending() == 1; }));
      if (c.ending == Ending::caller_stop_at_permit) {
        caller.request_stop();
      } else {
        ASSERT_TRUE(f_.authorizations.revoke_connection(f_.bound->connection));
      }
      ASSERT_EQ(call.wait_for(kDeadline), std::future_status::ready);
      permit.reset();
      break;
    case Ending::caller_stop_while_tool_runs:
      ASSERT_TRUE(eventually([&] { return running.entries() == 1; }));
      caller.request_stop();
      running.release();
      break;
    case Ending::exception:
      break;
  }
  ASSERT_EQ(call.wait_for(kDeadline), std::future_status::ready);
  const ToolCallOutcome outcome = call.get();
  EXPECT_TRUE(outcome.is_error) << first_text(outcome);
  // Whether the tool ran to an answer; the throwing one was entered but answered nothing.
  const bool ran = runs.load() == 1 && c.ending != Ending::exception;
  EXPECT_EQ(ran, c.tool_runs);
  EXPECT_EQ(runs.load(), c.ending == Ending::exception ? 1 : (c.tool_runs ? 1 : 0));

  // The history heard every action it heard start end, and keeps none pending.
  const auto events = drain();
  int started = 0;
  int completed = 0;
  std::string effect;
  for (const auto& event : events) {
    if (event.type == kHistoryTypeActionStarted) {
      ++started;
    } else if (event.type == kHistoryTypeActionCompleted) {
      ++completed;
      effect = serialize_history_payload(event.data.payload).value("effect", "");
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(completed, started);
  EXPECT_EQ(history_->pending(), 0u);
  // What the tool did when it ran; a refusal when it never did.
  if (ran) {
    EXPECT_EQ(effect, "unverifiable");
  } else if (c.ending != Ending::exception) {
    EXPECT_EQ(effect, "refused");
  }

  // The turn opened for the call is written, or was never left behind.
  const fs::path turn = out_ / turn_folder_name(1);
  if (fs::exists(turn)) {
    ASSERT_TRUE(fs::exists(turn / "action.json")) << "turn left half written";
    const Json action = read_json(turn / "action.json");
    EXPECT_EQ(action.value("tool", ""), "click");
    EXPECT_EQ(action.value("result_error", false), !ran);
  } else {
    ADD_FAILURE() << "a turn opened before the tool must be written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionEnding,
    ::testing::Values(EndingCase{"caller stops at the input permit", Ending::caller_stop_at_permit, false},
                      EndingCase{"revoked at the input permit", Ending::revoked_at_permit, false},
                      EndingCase{"caller stops while the tool runs", Ending::caller_stop_while_tool_runs,
                                 true},
                      EndingCase{"the tool throws", Ending::exception, false}),
    velkor_test::case_name(&EndingCase::label));

}  // namespace
}  // namespace ovro_driver_core::testing
