// The history recorder: what it records, how it numbers and sends, and how drops are reported.

#include "ovro_driver_core/history_recorder.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ovro_driver_core/history_validation.hpp"

namespace {

namespace core = ovro_driver_core;
using support::json::Value;

struct Fixture {
  std::shared_ptr<core::HistoryWriterChannel> channel;
  std::unique_ptr<core::HistoryRecorder> recorder;

  explicit Fixture(std::size_t capacity = 16, std::function<void(core::HistoryRecorderConfig&)> adjust = {}) {
    channel = std::make_shared<core::HistoryWriterChannel>(capacity);
    core::HistoryRecorderConfig config;
    config.platform = "linux";
    config.source_id = "00112233445566778899aabbccddeeff";
    config.key_reference = "ref";
    config.key_provider =
        [](std::string_view) -> std::expected<core::HistoryKeyMaterial, core::HistoryHealthCategory> {
      return core::HistoryKeyMaterial{{}, support::SecretString(std::string(32, 'k'))};
    };
    config.writer.channel = channel;
    config.capability_ids = [](std::string_view tool) {
      return tool == "click" ? std::vector<std::string>{"input.pointer.click", "input.pointer.click.left"}
                             : std::vector<std::string>{};
    };
    config.close_timeout = std::chrono::milliseconds(200);
    if (adjust) {
      adjust(config);
    }
    recorder = std::make_unique<core::HistoryRecorder>(std::move(config));
  }

  // Events waiting in the channel, in order; every one must pass validation on the way out.
  std::vector<core::HistoryEventMessage> drain() {
    std::vector<core::HistoryEventMessage> out;
    while (auto message = channel->try_recv()) {
      auto* event = std::get_if<core::HistoryEventMessage>(&*message);
      EXPECT_NE(event, nullptr);
      if (event != nullptr) {
        EXPECT_TRUE(core::validate_history_event(event->event)) << event->event.type;
        out.push_back(std::move(*event));
      }
    }
    return out;
  }
};

TEST(HistoryRecorder, ActionEventsShareTheirIdentity) {
  Fixture f;
  auto pending = f.recorder->record_action_started(
      "click", Value{{"session", "s1"}, {"pid", 42}, {"window_id", 0}}, "ignored");
  ASSERT_TRUE(pending);
  f.recorder->record_action_completed(*pending, std::nullopt, true);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 2u);
  const auto& started = events[0].event;
  const auto& completed = events[1].event;
  EXPECT_EQ(started.type, core::kHistoryTypeActionStarted);
  EXPECT_EQ(started.subject, "action/" + pending->action_id);
  EXPECT_EQ(started.data.capability, "input.pointer.click");
  EXPECT_EQ(started.data.session_id, *f.recorder->pseudonymise_session_id("s1"));
  EXPECT_EQ(completed.data.action_id, started.data.action_id);
  EXPECT_EQ(completed.data.session_id, started.data.session_id);
  EXPECT_NE(completed.id, started.id);
  EXPECT_EQ(started.data.sequence + 1, completed.data.sequence);
  EXPECT_EQ(events[0].pid, 42);
  EXPECT_EQ(events[0].window_id, 0u);
  EXPECT_EQ(core::serialize_history_payload(completed.data.payload),
            (Value{{"kind", "action_completed"},
                   {"effect", "failed"},
                   {"route", "unknown"},
                   {"evidence_kinds", Value::array()}}));
}

TEST(HistoryRecorder, CompletedOutcomeFromTheRecord) {
  Fixture f;
  core::ActionRecord record;
  record.effect = core::ActionEffect::confirmed;
  record.transport = core::ActionTransport::windows_uia_invoke;
  record.actual_delivery = core::ActionDeliveryMode::background;
  record.delivered_count = 1;
  record.evidence = {{core::ActionRecordEvidenceKind::value_readback, "ok"},
                     {core::ActionRecordEvidenceKind::event_receipt, "x"}};
  record.escalation = core::ActionRecordEscalation{core::ActionEscalationKind::activate_target, std::nullopt};
  auto pending = f.recorder->record_action_started("type_text", Value::object(), std::nullopt);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->capability, "tool.type_text");
  EXPECT_FALSE(pending->session_id);
  f.recorder->record_action_completed(*pending, record, false);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(core::serialize_history_payload(events[1].event.data.payload),
            (Value{{"kind", "action_completed"},
                   {"effect", "confirmed"},
                   {"route", "accessibility"},
                   {"delivery", "background"},
                   {"delivered_count", 1},
                   {"evidence_kinds", {"value_readback"}},
                   {"escalation_kind", "activate_target"}}));
}

TEST(HistoryRecorder, ArgumentsThatGiveNoPid) {
  Fixture f;
  for (const Value& pid : {Value(0), Value(-5), Value(3.5), Value("12")}) {
    auto pending =
        f.recorder->record_action_started("click", Value{{"pid", pid}, {"window_id", -1}}, std::nullopt);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->pid) << pid.dump();
    EXPECT_FALSE(pending->window_id);
  }
}

TEST(HistoryRecorder, WhatIsNotRecorded) {
  Fixture f;
  EXPECT_FALSE(f.recorder->record_action_started("start_session", Value::object(), "s"));
  Fixture paused(16, [](auto& config) { config.paused = true; });
  EXPECT_FALSE(paused.recorder->record_action_started("click", Value::object(), "s"));
  paused.recorder->record_session_lifecycle("s", true);
  // A start recorded before the pause still gets its completion.
  paused.recorder->record_action_completed(
      core::PendingHistoryAction{std::nullopt, std::nullopt, core::history_action_id(), "tool.click"},
      std::nullopt, false);
  auto events = paused.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event.type, core::kHistoryTypeActionCompleted);

  Fixture disabled(16, [](auto& config) { config.enabled = false; });
  EXPECT_FALSE(disabled.recorder->record_action_started("click", Value::object(), "s"));
  disabled.recorder->record_action_completed(
      {std::nullopt, std::nullopt, core::history_action_id(), "tool.click"}, std::nullopt, false);
  EXPECT_TRUE(disabled.drain().empty());
  Fixture refused(16, [](auto& config) { config.admission = core::HistoryAdmission::not_admitted; });
  EXPECT_FALSE(refused.recorder->record_action_started("click", Value::object(), "s"));
}

TEST(HistoryRecorder, SessionEvents) {
  Fixture f;
  f.recorder->record_session_lifecycle("s", true);
  f.recorder->record_session_lifecycle("", false);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, core::kHistoryTypeSessionStarted);
  EXPECT_TRUE(events[0].event.data.session_id);
  EXPECT_EQ(events[1].event.type, core::kHistoryTypeSessionEnded);
  EXPECT_FALSE(events[1].event.data.session_id);
}

TEST(HistoryRecorder, AFullChannelDropsAndTheNextEventCarriesTheCount) {
  Fixture f(1);
  f.recorder->record_session_lifecycle("s", true);
  for (int i = 0; i < 3; ++i) {
    f.recorder->record_session_lifecycle("s", false);
  }
  EXPECT_EQ(f.recorder->dropped_total(), 3u);
  ASSERT_EQ(f.drain().size(), 1u);

  // The channel has room for one: the report goes through, the event itself is refused.
  f.recorder->record_session_lifecycle("s", false);
  auto first = f.drain();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(core::serialize_history_payload(first[0].event.data.payload),
            (Value{{"kind", "health"}, {"category", "events_dropped"}, {"count", 3}}));
  EXPECT_EQ(first[0].event.subject, "writer");
  EXPECT_EQ(f.recorder->dropped_total(), 4u);
  EXPECT_EQ(f.recorder->dropped_pending(), 1u);
  const auto report_sequence = first[0].event.data.sequence;

  f.recorder->record_session_lifecycle("s", false);
  auto health = f.drain();
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(std::get<core::HistoryHealthPayload>(health[0].event.data.payload).count, 1u);
  // The refused event kept its number, leaving a gap.
  EXPECT_EQ(health[0].event.data.sequence, report_sequence + 2);
}

TEST(HistoryRecorder, ReportImmediatelyPrecedesTheEventThatCarriedIt) {
  Fixture f(8);
  core::HistoryEvent bad = core::build_history_envelope(
      {"linux", "00112233445566778899aabbccddeeff"}, core::kHistoryTypeSessionStarted, "session",
      std::nullopt, std::nullopt, std::nullopt, core::HistorySessionPayload{"started"});
  bad.time = std::string(257, '2');  // a 257-byte text anywhere is refused
  f.recorder->emit_history_event(bad, std::nullopt, std::nullopt);
  EXPECT_EQ(f.recorder->dropped_total(), 1u);
  f.recorder->record_session_lifecycle("s", true);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event.type, core::kHistoryTypeHealth);
  EXPECT_EQ(std::get<core::HistoryHealthPayload>(events[0].event.data.payload).count, 1u);
  EXPECT_EQ(events[0].event.data.sequence + 1, events[1].event.data.sequence);
  EXPECT_EQ(events[0].event.data.sequence, 1u) << "the dropped event took no number";
}

TEST(HistoryRecorder, ClosedWriterCountsEverything) {
  Fixture f;
  f.recorder->close();  // nobody reads: the close gives up after its timeout
  f.recorder->record_session_lifecycle("s", true);
  f.recorder->record_session_lifecycle("s", false);
  EXPECT_EQ(f.recorder->dropped_total(), 2u);
  auto left = f.channel->try_recv();
  ASSERT_TRUE(left);
  EXPECT_TRUE(std::holds_alternative<core::HistoryShutdownRequest>(*left));
  EXPECT_FALSE(f.channel->try_recv());
}

TEST(HistoryRecorder, CloseIsBoundedWhenTheWriterNeverReads) {
  // A full channel and a writer thread stuck elsewhere: closing neither waits for room nor for the thread
  // beyond its timeout.
  auto stuck = std::make_shared<std::promise<void>>();
  auto released = stuck->get_future().share();
  Fixture f(1, [&](auto& config) {
    config.writer.thread = std::thread([released] { released.wait(); });
    config.close_timeout = std::chrono::milliseconds(100);
  });
  f.recorder->record_session_lifecycle("s", true);
  ASSERT_EQ(f.channel->size(), 1u);
  f.recorder.reset();
  EXPECT_EQ(f.channel->size(), 1u) << "the shutdown request found no room";
  stuck->set_value();
}

TEST(HistoryRecorder, CloseWaitsForTheWriterThatAcknowledges) {
  auto received = std::make_shared<std::vector<std::string>>();
  Fixture f(1, [&](auto& config) {
    config.writer.thread = std::thread([channel = config.writer.channel, received] {
      while (auto message = channel->recv({})) {
        if (auto* shutdown = std::get_if<core::HistoryShutdownRequest>(&*message)) {
          shutdown->acknowledge->try_send(true);
          return;
        }
        received->push_back(std::get<core::HistoryEventMessage>(*message).event.type);
      }
    });
    config.close_timeout = std::chrono::seconds(30);
  });
  f.recorder->record_session_lifecycle("s", true);
  f.recorder.reset();
  // The recorder's end joined the writer, so what it stored is complete.
  EXPECT_EQ(*received, std::vector<std::string>{std::string(core::kHistoryTypeSessionStarted)});
}

}  // namespace
