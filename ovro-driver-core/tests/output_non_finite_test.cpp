// A tool output is passed on as the tool gave it, so it passes its check only as JSON can carry it: a
// NaN or an infinity in any floating-point field of any catalog tool's output, or in a member the
// output's type does not read, fails the check, and the call answers the typed-output mismatch instead
// of an output whose number would be written as something else. The table lists the fields; a test
// holds it to the published output schemas themselves, so a field added to the contract fails that
// test, naming the row to add, the day it is published.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/decode.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "pipeline_doubles.hpp"

namespace {

namespace core = ovro_driver_core;
namespace contract = ovro_driver_contract;
using core::Json;
using core::ToolCallOutcome;
using namespace core::testing;

// One instance of a schema per alternative it allows, each holding every property it declares (so
// optional fields are there too), every array holding one element.
std::vector<Json> instances(const Json& schema) {
  if (schema.contains("const")) {
    return {schema["const"]};
  }
  if (schema.contains("enum")) {
    return {schema["enum"].front()};
  }
  for (const char* union_key : {"anyOf", "oneOf"}) {
    if (schema.contains(union_key)) {
      std::vector<Json> all;
      for (const auto& branch : schema[union_key]) {
        for (auto& each : instances(branch)) {
          all.push_back(std::move(each));
        }
      }
      return all;
    }
  }
  std::string type;
  if (schema.contains("type") && schema["type"].is_string()) {
    type = schema["type"].get<std::string>();
  } else if (schema.contains("type")) {
    for (const auto& t : schema["type"]) {
      if (t != "null") {
        type = t.get<std::string>();
        break;
      }
    }
  }
  if (type == "object") {
    Json base = Json::object();
    std::vector<std::pair<std::string, std::vector<Json>>> choices;
    if (schema.contains("properties")) {
      for (const auto& [key, property] : schema["properties"].items()) {
        auto each = instances(property);
        base[key] = each.front();
        choices.emplace_back(key, std::move(each));
      }
    }
    std::vector<Json> all{base};
    for (const auto& [key, each] : choices) {
      for (std::size_t i = 1; i < each.size(); ++i) {
        Json other = base;
        other[key] = each[i];
        all.push_back(std::move(other));
      }
    }
    return all;
  }
  if (type == "array") {
    std::vector<Json> all;
    for (auto& each : instances(schema.value("items", Json::object()))) {
      all.push_back(Json::array({std::move(each)}));
    }
    return all;
  }
  if (type == "number") {
    // Always a fraction, so that the instance keeps its floating-point numbers apart from its integers.
    const double low = schema.contains("minimum") ? schema["minimum"].get<double>() : 1.0;
    const double high = schema.contains("maximum") ? schema["maximum"].get<double>() : low + 1.0;
    return {Json((low + high) / 2)};
  }
  if (type == "integer") {
    // Counts and identities must be positive in several outputs; none forbids 1 or more.
    return {Json(std::max<std::uint64_t>(schema.value("minimum", std::uint64_t{1}), 1))};
  }
  if (type == "string") {
    return {Json("a")};
  }
  if (type == "boolean") {
    return {Json(true)};
  }
  return {Json(nullptr)};
}

// Where the instance holds a floating-point number, as JSON pointers.
void float_pointers(const Json& value, const std::string& at, std::vector<std::string>& found) {
  if (value.is_number_float()) {
    found.push_back(at);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      float_pointers(value[i], at + "/" + std::to_string(i), found);
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      float_pointers(member, at + "/" + key, found);
    }
  }
}

// What the types' own checks ask beyond the schema, set where the instance holds the member: a value
// (or none, to remove the member) at a JSON pointer. Fields are not chosen here: only values
// that make the outputs valid.
struct Amendment {
  std::string_view tool;
  std::string_view pointer;
  std::optional<Json> value;
};
const std::vector<Amendment>& amendments() {
  static const std::vector<Amendment> all = {
      {"clipboard_write", "/written_type", Json("text")},
      {"end_session", "/active", Json(false)},
      {"parse_visual_regions", "/capture/screenshot/sha256", Json(nullptr)},
      {"parse_visual_regions", "/parser/fixture_sha256", Json(nullptr)},
      {"parse_visual_regions", "/parser/model_manifest_sha256", Json(nullptr)},
      {"parse_visual_regions", "/parser/onnx_runtime_library_sha256", Json(nullptr)},
      {"parse_visual_regions", "/timing/duration_ms", Json(2)},  // no less than its two parts
      // Room in the screenshot for the regions' bounds.
      {"parse_visual_regions", "/capture/screenshot/width", Json(4)},
      {"parse_visual_regions", "/capture/screenshot/height", Json(4)},
      // The one region has no parent or group but itself.
      {"parse_visual_regions", "/regions/0/parent_id", Json(nullptr)},
      {"parse_visual_regions", "/regions/0/group_id", Json(nullptr)},
      // An affine transform must be invertible.
      {"parse_visual_regions", "/capture/action_coordinate_space/m12", Json(0.5)},
      // The first status, excluded, names the method and gives no reason.
      {"get_desktop_state", "/agent_overlay_capture/reason", std::nullopt},
  };
  return all;
}

Json amended(std::string_view tool, Json instance) {
  for (const auto& amendment : amendments()) {
    if (amendment.tool != tool) {
      continue;
    }
    const Json::json_pointer at{std::string(amendment.pointer)};
    if (!instance.contains(at)) {
      continue;
    }
    if (amendment.value) {
      instance[at] = *amendment.value;
    } else {
      instance[at.parent_pointer()].erase(at.back());
    }
  }
  return instance;
}

struct NonFinite {
  std::string_view label;  // as the row names it
  double value;
  std::string_view name;  // as the error texts show it
};
constexpr NonFinite kNonFinite[] = {{"NaN", std::numeric_limits<double>::quiet_NaN(), "NaN"},
                                    {"plus infinity", std::numeric_limits<double>::infinity(), "inf"},
                                    {"minus infinity", -std::numeric_limits<double>::infinity(), "-inf"}};

// A member no output type declares: every output object takes it, reads past it, and passes it on.
constexpr std::string_view kUndeclared = "/zz_undeclared";

// Where a tool's output holds a floating-point number, each with the first valid output that holds
// it, as the tool's output schema gives them; and the undeclared member when the output takes members
// it does not declare.
std::map<std::string, Json> float_fields(const contract::ToolDescriptor& tool) {
  std::map<std::string, Json> fields;
  if (!tool.output_schema) {
    return fields;
  }
  for (auto instance : instances(*tool.output_schema)) {
    instance = amended(tool.name, std::move(instance));
    std::vector<std::string> found;
    float_pointers(instance, "", found);
    for (const auto& pointer : found) {
      fields.try_emplace(pointer, instance);
    }
  }
  // Outputs that take members they do not declare pass them on as they are.
  if (tool.output_schema->value("additionalProperties", false)) {
    fields.try_emplace(std::string(kUndeclared), amended(tool.name, instances(*tool.output_schema).front()));
  }
  return fields;
}

const contract::ToolCatalog& catalog() {
  static const contract::ToolCatalog built = contract::build_tool_catalog();
  return built;
}

struct Field {
  std::string_view tool;
  std::string_view pointer;  // where the number goes
};

// Every floating-point field of every catalog tool's output, and the undeclared member of every tool
// whose output takes one, in the catalog's order; EveryFloatFieldIsInTheTable holds it to what the
// output schemas publish.
constexpr Field kFields[] = {
    {"clipboard_read", "/zz_undeclared"},

    {"clipboard_write", "/zz_undeclared"},

    {"end_session", "/zz_undeclared"},

    {"escalate_session", "/zz_undeclared"},

    {"get_agent_cursor_state", "/motion/arc_flow"},
    {"get_agent_cursor_state", "/motion/arc_size"},
    {"get_agent_cursor_state", "/motion/dwell_after_click_ms"},
    {"get_agent_cursor_state", "/motion/end_handle"},
    {"get_agent_cursor_state", "/motion/glide_duration_ms"},
    {"get_agent_cursor_state", "/motion/idle_hide_ms"},
    {"get_agent_cursor_state", "/motion/spring"},
    {"get_agent_cursor_state", "/motion/start_handle"},
    {"get_agent_cursor_state", "/motion/turn_radius"},
    {"get_agent_cursor_state", "/position/x"},
    {"get_agent_cursor_state", "/position/y"},
    {"get_agent_cursor_state", "/zz_undeclared"},

    {"get_cursor_position", "/x"},
    {"get_cursor_position", "/y"},
    {"get_cursor_position", "/zz_undeclared"},

    {"get_desktop_state", "/scale_factor"},
    {"get_desktop_state", "/zz_undeclared"},

    {"get_screen_size", "/height"},
    {"get_screen_size", "/scale_factor"},
    {"get_screen_size", "/width"},
    {"get_screen_size", "/zz_undeclared"},

    {"get_session", "/zz_undeclared"},

    {"get_session_state", "/zz_undeclared"},

    {"get_window_state", "/elements/0/frame/h"},
    {"get_window_state", "/elements/0/frame/w"},
    {"get_window_state", "/elements/0/frame/x"},
    {"get_window_state", "/elements/0/frame/y"},
    {"get_window_state", "/elements/0/max"},
    {"get_window_state", "/elements/0/min"},
    {"get_window_state", "/screenshot_scale"},
    {"get_window_state", "/window_bounds/height"},
    {"get_window_state", "/window_bounds/width"},
    {"get_window_state", "/window_bounds/x"},
    {"get_window_state", "/window_bounds/y"},
    {"get_window_state", "/zz_undeclared"},

    {"list_apps", "/zz_undeclared"},

    {"list_sessions", "/zz_undeclared"},

    {"list_windows", "/windows/0/bounds/height"},
    {"list_windows", "/windows/0/bounds/width"},
    {"list_windows", "/windows/0/bounds/x"},
    {"list_windows", "/windows/0/bounds/y"},
    {"list_windows", "/zz_undeclared"},

    {"parse_visual_regions", "/capture/action_coordinate_space/m11"},
    {"parse_visual_regions", "/capture/action_coordinate_space/m12"},
    {"parse_visual_regions", "/capture/action_coordinate_space/m21"},
    {"parse_visual_regions", "/capture/action_coordinate_space/m22"},
    {"parse_visual_regions", "/capture/action_coordinate_space/tx"},
    {"parse_visual_regions", "/capture/action_coordinate_space/ty"},
    {"parse_visual_regions", "/regions/0/confidence"},
    {"parse_visual_regions", "/zz_undeclared"},

    {"set_agent_cursor_enabled", "/zz_undeclared"},

    {"set_agent_cursor_motion", "/motion/arc_flow"},
    {"set_agent_cursor_motion", "/motion/arc_size"},
    {"set_agent_cursor_motion", "/motion/dwell_after_click_ms"},
    {"set_agent_cursor_motion", "/motion/end_handle"},
    {"set_agent_cursor_motion", "/motion/glide_duration_ms"},
    {"set_agent_cursor_motion", "/motion/idle_hide_ms"},
    {"set_agent_cursor_motion", "/motion/spring"},
    {"set_agent_cursor_motion", "/motion/start_handle"},
    {"set_agent_cursor_motion", "/motion/turn_radius"},
    {"set_agent_cursor_motion", "/zz_undeclared"},

    {"set_agent_cursor_theme", "/zz_undeclared"},

    {"start_session", "/cursor_motion/arc_flow"},
    {"start_session", "/cursor_motion/arc_size"},
    {"start_session", "/cursor_motion/dwell_after_click_ms"},
    {"start_session", "/cursor_motion/end_handle"},
    {"start_session", "/cursor_motion/glide_duration_ms"},
    {"start_session", "/cursor_motion/idle_hide_ms"},
    {"start_session", "/cursor_motion/spring"},
    {"start_session", "/cursor_motion/start_handle"},
    {"start_session", "/cursor_motion/turn_radius"},
    {"start_session", "/zz_undeclared"},

    {"verify_state", "/zz_undeclared"},
};

struct Row {
  std::string_view tool;
  std::string_view pointer;
  std::string_view number;  // which non-finite number, by its label in kNonFinite
};

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const auto& field : kFields) {
    for (const auto& number : kNonFinite) {
      all.push_back(Row{field.tool, field.pointer, number.label});
    }
  }
  return all;
}

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.tool << row.pointer << ' ' << row.number;
}

const NonFinite& non_finite(std::string_view label) {
  return *std::ranges::find(kNonFinite, label, &NonFinite::label);
}

// A valid output of the row's tool holding the row's field: the first valid output that holds it.
Json valid_output(const Row& row) {
  const auto& tools = catalog().tools;
  const auto tool = std::ranges::find(tools, row.tool, &contract::ToolDescriptor::name);
  if (tool == tools.end()) {
    ADD_FAILURE() << "no tool " << row.tool << " in the catalog";
    return Json::object();
  }
  auto fields = float_fields(*tool);
  const auto field = fields.find(std::string(row.pointer));
  if (field == fields.end()) {
    ADD_FAILURE() << "no floating-point field " << row.pointer << " in " << row.tool << "'s output";
    return Json::object();
  }
  return std::move(field->second);
}

TEST(NonFiniteOutputTable, EveryFloatFieldIsInTheTable) {
  std::vector<std::string> published;
  for (const auto& tool : catalog().tools) {
    for (const auto& [pointer, valid] : float_fields(tool)) {
      published.push_back(tool.name + pointer);
    }
  }
  std::vector<std::string> listed;
  for (const auto& field : kFields) {
    listed.push_back(std::string(field.tool) + std::string(field.pointer));
  }
  for (const auto& field : published) {
    EXPECT_TRUE(std::ranges::find(listed, field) != listed.end())
        << field << " holds a floating-point number: add it to kFields";
  }
  for (const auto& field : listed) {
    EXPECT_TRUE(std::ranges::find(published, field) != published.end())
        << field << " is in kFields but in no catalog tool's output";
  }
  // In the catalog's order, so that the rows keep theirs.
  EXPECT_EQ(listed, published);
}

ToolCallOutcome answering(Json structured) {
  ToolCallOutcome outcome;
  outcome.content.push_back(core::ContentItem::make_text("done"));
  outcome.structured_content = std::move(structured);
  return outcome;
}

class NonFiniteOutput : public ::testing::TestWithParam<Row> {};

TEST_P(NonFiniteOutput, FailsTheCheckAndTheCallAnswersTheMismatch) {
  const Row& row = GetParam();
  const std::string tool_name(row.tool);
  const NonFinite& number = non_finite(row.number);
  const Json valid = valid_output(row);
  ASSERT_FALSE(HasFailure());
  // With its finite number the output passes and reaches the caller as the tool gave it, so the call
  // below fails for the non-finite number alone.
  {
    PipelineFixture f(core::SessionPermissionMode::unrestricted);
    f.add(tool_name)->on_call = [&](const Json&, std::stop_token) { return answering(valid); };
    const ToolCallOutcome outcome = f.call(tool_name, Json::object());
    ASSERT_FALSE(outcome.is_error) << first_text(outcome) << " for " << support::json::write_compact(valid);
    ASSERT_TRUE(outcome.structured_content);
    ASSERT_TRUE(support::json::typed_equal(*outcome.structured_content, valid));
  }

  Json output = valid;
  output[Json::json_pointer(std::string(row.pointer))] = number.value;
  const std::string expected = "invalid value: floating point `" + std::string(number.name) +
                               "`, expected a finite " + (row.pointer == kUndeclared ? "number" : "f64");
  const auto checked = contract::validate_tool_output(tool_name, output);
  EXPECT_EQ(checked.outcome, contract::ToolOutputValidation::Outcome::invalid);
  EXPECT_EQ(checked.failure, expected);

  // Through the pipeline: the tool runs once and the call answers the mismatch, written as it is.
  PipelineFixture f(core::SessionPermissionMode::unrestricted);
  auto tool = f.add(tool_name);
  tool->on_call = [&](const Json&, std::stop_token) { return answering(output); };
  const ToolCallOutcome outcome = f.call(tool_name, Json::object());
  EXPECT_EQ(tool->calls.size(), 1u) << first_text(outcome);
  EXPECT_TRUE(outcome.is_error);
  ASSERT_TRUE(outcome.structured_content) << first_text(outcome);
  EXPECT_EQ(outcome.structured_content->value("code", ""), "typed_output_mismatch") << first_text(outcome);
  EXPECT_EQ(outcome.structured_content->value("detail", ""), expected);
  const auto written = support::json::parse(support::json::write_compact(*outcome.structured_content));
  ASSERT_TRUE(written);
  EXPECT_TRUE(support::json::typed_equal(*written, *outcome.structured_content));
}

INSTANTIATE_TEST_SUITE_P(EveryFloatField, NonFiniteOutput, ::testing::ValuesIn(rows()),
                         velkor_test::case_name(&Row::tool, &Row::pointer, &Row::number));

}  // namespace
