// The runtime names a caller's session by its own namespaced key inside the call; whatever a call
// answers, whichever kind of tool made it and in whichever field, reaches the caller with the label
// the caller gave and no trace of that namespace.

#include <gtest/gtest.h>

#include <functional>

#include "case_name.hpp"
#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/capture_scope.hpp"
#include "pipeline_doubles.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;

constexpr std::string_view kNamespaceTag = "__ovro_runtime_";

enum class Before { nothing, session_in_window_scope, session_ended };

struct OutputCase {
  std::string label;
  std::string tool;
  Json arguments;
  Before before = Before::nothing;
  // The tool's answer, given the session key the runtime handed it.
  std::function<ToolCallOutcome(const std::string& session)> answer;
  // The field under test, read from what the caller gets.
  std::function<std::string(const ToolCallOutcome&)> field;
  std::string expected;
};

ToolCallOutcome with_record(core::ActionRecord record, std::string text = "done") {
  ToolCallOutcome outcome;
  outcome.content.push_back(core::ContentItem::make_text(std::move(text)));
  outcome.execution_record = std::make_shared<const core::ActionRecord>(std::move(record));
  return outcome;
}

core::ActionRecord confirmed(std::string evidence_detail) {
  core::ActionRecord record;
  record.effect = core::ActionEffect::confirmed;
  record.requested_delivery = core::RequestedDelivery::foreground;
  record.evidence.push_back({core::ActionRecordEvidenceKind::window_change, std::move(evidence_detail)});
  return record;
}

ToolCallOutcome structured(Json value, bool is_error = false) {
  ToolCallOutcome outcome;
  outcome.content.push_back(core::ContentItem::make_text("answered"));
  outcome.structured_content = std::move(value);
  outcome.is_error = is_error;
  return outcome;
}

std::string text_at(const Json& value, const Json::json_pointer& pointer) {
  return value.contains(pointer) && value[pointer].is_string() ? value[pointer].get<std::string>()
                                                               : "<absent>";
}

std::function<std::string(const ToolCallOutcome&)> structured_at(std::string pointer) {
  return [pointer = Json::json_pointer(std::move(pointer))](const ToolCallOutcome& outcome) {
    return outcome.structured_content ? text_at(*outcome.structured_content, pointer) : "<none>";
  };
}

std::string first_text_of(const ToolCallOutcome& outcome) {
  return first_text(outcome);
}

// Every text the caller can be handed: the items, the structured content and the execution record.
std::string everything_of(const ToolCallOutcome& outcome) {
  std::string all;
  for (const auto& item : outcome.content) {
    all += item.text + "\n";
  }
  if (outcome.structured_content) {
    all += support::json::write_compact(*outcome.structured_content) + "\n";
  }
  if (outcome.execution_record) {
    all += support::json::write_compact(core::action_record_to_recording_value(*outcome.execution_record));
  }
  return all;
}

const Json kClick{{"x", 1}, {"y", 1}, {"delivery_mode", "foreground"}};

std::vector<OutputCase> output_cases() {
  std::vector<OutputCase> cases;
  cases.push_back(
      {"action tool refusal hint", "click", kClick, Before::nothing,
       [](const std::string& session) {
         core::ActionRecord record;
         record.effect = core::ActionEffect::refused;
         record.requested_delivery = core::RequestedDelivery::foreground;
         record.refusal = core::ActionRefusal{"target_unbound", "no window is bound to " + session};
         return with_record(std::move(record), "refused");
       },
       structured_at("/error/hint"), "no window is bound to desk"});
  cases.push_back({"action tool evidence detail", "click", kClick, Before::nothing,
                   [](const std::string& session) {
                     return with_record(confirmed("the window of " + session + " took the click"));
                   },
                   structured_at("/evidence/0/detail"), "the window of desk took the click"});
  cases.push_back(
      {"action tool summary", "click", kClick, Before::nothing,
       [](const std::string& session) { return with_record(confirmed("changed"), "clicked for " + session); },
       structured_at("/summary"), "clicked for desk"});
  const Json desktop_click{{"x", 1}, {"y", 1}, {"delivery_mode", "foreground"}, {"scope", "desktop"}};
  cases.push_back({"capture scope refusal details session", "click", desktop_click,
                   Before::session_in_window_scope, nullptr, structured_at("/session"), "desk"});
  cases.push_back({"capture scope refusal message", "click", desktop_click, Before::session_in_window_scope,
                   nullptr, first_text_of,
                   "desktop-scope tool 'click' is disabled for strict window session 'desk'"});
  cases.push_back({"host tool results", "probe", Json::object(), Before::nothing,
                   [](const std::string& session) {
                     return structured(Json{{"windows", Json::array({Json{{"owner", session}}})}});
                   },
                   structured_at("/windows/0/owner"), "desk"});
  cases.push_back({"host tool error details", "probe", Json::object(), Before::nothing,
                   [](const std::string& session) {
                     return structured(Json{{"detail", "nothing is bound to " + session}}, true);
                   },
                   structured_at("/detail"), "nothing is bound to desk"});
  cases.push_back({"host tool text", "probe", Json::object(), Before::nothing,
                   [](const std::string& session) {
                     ToolCallOutcome outcome;
                     outcome.content.push_back(core::ContentItem::make_text("bound to " + session + " now"));
                     return outcome;
                   },
                   first_text_of, "bound to desk now"});
  cases.push_back(
      {"ended session refusal", "probe", Json::object(), Before::session_ended, nullptr, first_text_of,
       "session 'desk' has ended; call start_session with session 'desk' to start it again, or use "
       "a new session label"});
  return cases;
}

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.label;
}

class NamespacedLabelsInOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(NamespacedLabelsInOutput, ReachTheCallerAsTheCallersOwnLabel) {
  const OutputCase& c = GetParam();
  PipelineFixture fixture;
  const std::string key = fixture.prefix() + "desk";
  auto tool = fixture.add(c.tool);
  if (c.answer) {
    tool->on_call = [&c](const Json& arguments, std::stop_token) {
      return c.answer(arguments.value("_session_id", ""));
    };
  }
  switch (c.before) {
    case Before::nothing:
      break;
    case Before::session_in_window_scope:
      core::capture_scope_table().set(key, {.capture_scope = core::CaptureScope::window});
      break;
    case Before::session_ended:
      fixture.sessions.end_driver_session(key, core::SessionEndReason::reason_2);
      break;
  }
  Json arguments = c.arguments;
  arguments["session"] = "desk";
  const ToolCallOutcome outcome = fixture.call(c.tool, arguments);
  core::forget_session_capture_scope(key);
  if (c.answer) {
    ASSERT_EQ(tool->calls.size(), 1U);
    EXPECT_EQ(tool->last_call().value("_session_id", ""), key);
  }
  EXPECT_EQ(c.field(outcome), c.expected) << everything_of(outcome);
  EXPECT_EQ(everything_of(outcome).find(kNamespaceTag), std::string::npos) << everything_of(outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, NamespacedLabelsInOutput, ::testing::ValuesIn(output_cases()),
                         velkor_test::case_name(&OutputCase::label));

}  // namespace
