#include "recording_turn_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"

namespace ovro_driver_core {
namespace {

using support::json::Value;

constexpr std::array<std::string_view, 6> kSemanticTransports = {
    "macos_ax_action",     "windows_uia_invoke",    "windows_uia_toggle",
    "linux_at_spi_action", "windows_uia_selection", "windows_uia_expand_collapse"};

constexpr std::string_view kClickSourceImage = "click_source.png";

const Value kNull = nullptr;

// A missing member compares as null.
const Value& member(const Value& object, const char* name) {
  const Value* found = json_members::member(&object, name);
  return found == nullptr ? kNull : *found;
}

bool has(const Value& object, const char* name) {
  return json_members::member(&object, name) != nullptr;
}

bool is_text(const Value& value, std::string_view text) {
  return json_members::is_text(&value, text);
}

bool absent_or_one(const Value& arguments, const char* name) {
  if (!has(arguments, name)) {
    return true;
  }
  const Value& value = member(arguments, name);
  return value.is_number() && value.get<double>() == 1.0;
}

bool absent_or_empty_array(const Value& arguments, const char* name) {
  if (!has(arguments, name)) {
    return true;
  }
  const Value& value = member(arguments, name);
  return value.is_array() && value.empty();
}

bool semantic_arguments(const Value& arguments) {
  const Value& token = member(arguments, "element_token");
  const Value& raw = member(arguments, "raw");
  const Value& button = member(arguments, "button");
  return token.is_string() && !token.get_ref<const std::string&>().empty() && !has(arguments, "x") &&
         !has(arguments, "y") && (!has(arguments, "raw") || raw == false) &&
         (!has(arguments, "button") || is_text(button, "left")) && absent_or_one(arguments, "count") &&
         absent_or_one(arguments, "click_count") && absent_or_empty_array(arguments, "modifier") &&
         absent_or_empty_array(arguments, "modifiers");
}

bool semantic_truth(const Value& truth) {
  const Value& transport = member(truth, "transport");
  const Value& actual = member(truth, "actual_delivery");
  const bool known_transport =
      transport.is_string() &&
      std::ranges::find(kSemanticTransports, transport.get_ref<const std::string&>()) !=
          kSemanticTransports.end();
  const Value& effect = member(truth, "effect");
  const Value& count = member(truth, "delivered_count");
  const Value& fallbacks = member(truth, "fallbacks");
  const Value& attempts = member(truth, "attempts");
  if (!known_transport || !is_text(member(truth, "route"), "accessibility") ||
      !(is_text(effect, "confirmed") || is_text(effect, "unverifiable")) ||
      !(is_text(actual, "background") || is_text(actual, "foreground")) ||
      member(truth, "requested_delivery") != actual || !has(truth, "escalation") ||
      !member(truth, "escalation").is_null() || !fallbacks.is_array() || !fallbacks.empty() ||
      !has(truth, "delivered_count") || !(count.is_null() || (count.is_number() && count == 1)) ||
      !attempts.is_array() || attempts.size() > 1) {
    return false;
  }
  return std::ranges::all_of(attempts, [&](const Value& attempt) {
    return member(attempt, "transport") == transport && member(attempt, "delivery") == actual;
  });
}

std::string_view not_applicable_classification(const TurnFacts& facts) {
  if (facts.refused_before_target_resolution) {
    return "action_refused_before_target_resolution";
  }
  if (facts.refused_before_dispatch) {
    return "action_refused_before_dispatch";
  }
  if (facts.semantic_click) {
    return "semantic_action_without_point";
  }
  return "not_a_click_action";
}

Value observation_section(const TurnObservation& observation, bool target_known) {
  return {{"state", state_section_value(observation, target_known)},
          {"screenshot", screenshot_status_value(observation)}};
}

// The plain click, whose arguments and outcome a turn can describe as a semantic action.
bool is_left_click(std::string_view tool) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  return facts != nullptr && facts->input == ovro_driver_contract::InputForm::click;
}

std::uint64_t since(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

}  // namespace

bool is_semantic_click(const TurnFacts& facts) {
  if (facts.slot_failure || !is_left_click(facts.tool) || facts.result_error || facts.point_valid ||
      facts.slot_gave_something() || facts.arguments == nullptr || !facts.action_truth) {
    return false;
  }
  return semantic_arguments(*facts.arguments) && semantic_truth(*facts.action_truth);
}

bool marks_click(const TurnFacts& facts) {
  return facts.click && !facts.refused_before_target_resolution && !facts.refused_before_dispatch &&
         !facts.semantic_click;
}

Value action_file_value(const TurnFacts& facts, std::string_view result_summary, std::uint64_t now_ms,
                        std::uint64_t call_started_at_ms, std::uint64_t recording_started_at_ms) {
  Value action = {{"tool", facts.tool},
                  {"arguments", facts.arguments != nullptr ? *facts.arguments : Value::object()},
                  {"result_summary", std::string(result_summary)},
                  {"result_error", facts.result_error},
                  {"timestamp", fmt::format("{}.{:03}", now_ms / 1000, now_ms % 1000)},
                  {"t_ms_from_session_start", since(now_ms, recording_started_at_ms)},
                  {"t_start_ms_from_session_start", since(call_started_at_ms, recording_started_at_ms)}};
  if (facts.point_valid) {
    action["click_point"] = {{"x", facts.point->first}, {"y", facts.point->second}};
  }
  if (facts.slot_gave_something()) {
    action["click_point_image"] = kClickSourceImage;
  }
  if (facts.action_truth) {
    action["action_truth"] = *facts.action_truth;
  }
  return action;
}

Value evidence_file_value(const TurnFacts& facts, const TurnObservation& before, const TurnObservation& after,
                          bool target_known) {
  Value click = marks_click(facts) ? capture_status_value(facts.click_marked, true, std::nullopt)
                                   : Value{{"status", "not_applicable"},
                                           {"classification", not_applicable_classification(facts)}};
  click["source_image"] = facts.slot_gave_something() ? kClickSourceImage : "before.png";
  Value evidence = {{"schema", "ovro-turn-evidence/v1"},
                    {"before", observation_section(before, target_known)},
                    {"after", observation_section(after, target_known)},
                    {"click", std::move(click)}};
  if (facts.slot_gave_something()) {
    Value source = capture_status_value(facts.slot_image.has_value(), true, facts.slot_failure);
    if (facts.slot_image) {
      source["source_image"] = kClickSourceImage;
    }
    evidence["click_source"] = std::move(source);
  }
  return evidence;
}

}  // namespace ovro_driver_core
