#include "ovro_driver_core/call_observer.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

class Collector final : public core::ToolCallObserver {
 public:
  std::mutex mutex;
  std::vector<core::ToolCallEvent> events;
  void on_event(const core::ToolCallEvent& event) override {
    std::scoped_lock lock(mutex);
    events.push_back(event);
  }
};

class ObserverEvents : public ::testing::Test {
 protected:
  void SetUp() override { core::install_tool_call_observer(collector_); }
  void TearDown() override { core::install_tool_call_observer(nullptr); }
  std::vector<std::size_t> kinds() {
    std::vector<std::size_t> out;
    for (const auto& event : collector_->events) {
      out.push_back(event.index());
    }
    return out;
  }
  std::shared_ptr<Collector> collector_ = std::make_shared<Collector>();
};

TEST_F(ObserverEvents, APresentSessionArgumentWinsEvenWhenBlank) {
  EXPECT_FALSE(
      core::publish_session_observer_events("click", Value{{"session", " \u3000"}, {"_session_id", "s"}}));
  EXPECT_FALSE(core::publish_session_observer_events("click", Value{{"session", 3}, {"_session_id", "s"}}));
  EXPECT_TRUE(collector_->events.empty());
  auto pending = core::publish_session_observer_events("click", Value{{"_session_id", " s "}});
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->session, "s");
  core::publish_observer_event(pending);
  ASSERT_EQ(kinds(), (std::vector<std::size_t>{1, 1}));
  const auto& end = std::get<core::CursorActionEvent>(collector_->events[1]);
  EXPECT_EQ(end.phase, 1);
  EXPECT_EQ(end.delivery, 2);
  EXPECT_EQ(end.target, 4);
}

TEST_F(ObserverEvents, SessionStartSendsLabelThemeAndMotionInOrder) {
  auto pending = core::publish_session_observer_events(
      "start_session", Value{{"session", "s"},
                             {"_public_session_label", "label"},
                             {"cursor_theme", {{"nonsense", true}}},
                             {"cursor_motion", {{"style", "spring_settle"}}}});
  EXPECT_EQ(kinds().front(), 0U);
  EXPECT_EQ(std::get<core::SessionLabelEvent>(collector_->events[0]).public_label, "label");
  ASSERT_GE(kinds().size(), 2U);
  EXPECT_EQ(kinds()[1], 3U) << "an unreadable theme does not stop the motion event";
  EXPECT_EQ(pending.has_value(), kinds().size() == 3U);
}

TEST_F(ObserverEvents, ToolsWithoutACueSendNoActionEvents) {
  EXPECT_FALSE(core::publish_session_observer_events("no_such_tool", Value{{"session", "s"}}));
  EXPECT_TRUE(collector_->events.empty());
}

}  // namespace
