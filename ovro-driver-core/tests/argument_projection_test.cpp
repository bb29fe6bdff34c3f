#include <gtest/gtest.h>

#include "ovro_driver_core/action_record.hpp"
#include "ovro_driver_core/argument_scope.hpp"
#include "ovro_driver_core/output_projection.hpp"
#include "pipeline_doubles.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Json;
using namespace core::testing;

TEST(EffectiveSchema, ClosedSchemasAcceptASessionAndReportTheFirstUnknownKey) {
  const Json closed{
      {"type", "object"}, {"properties", {{"x", {{"type", "number"}}}}}, {"additionalProperties", false}};
  const Json effective = core::effective_input_schema("probe", closed);
  EXPECT_EQ(effective["properties"]["session"], core::session_label_property_schema());
  EXPECT_FALSE(core::first_undeclared_argument(effective, Json{{"x", 1}, {"session", "s"}}));
  EXPECT_EQ(core::first_undeclared_argument(effective, Json{{"zz", 1}, {"b", 2}, {"x", 1}}), "b");
  const Json open{{"type", "object"}, {"properties", {{"x", {{"type", "number"}}}}}};
  EXPECT_FALSE(core::effective_input_schema("probe", open)["properties"].contains("session"));
  EXPECT_FALSE(core::first_undeclared_argument(core::effective_input_schema("probe", open), Json{{"zz", 1}}));
  EXPECT_TRUE(core::effective_input_schema("click", closed)["properties"].contains("target"));
}

// The pipeline reads a tool's input schema in place; it answers as the effective schema does.
TEST(EffectiveSchema, UndeclaredArgumentsAreFoundWithoutTheEffectiveSchema) {
  const Json closed{{"properties", {{"x", Json::object()}}}, {"additionalProperties", false}};
  struct Case {
    std::string_view label;
    std::string_view tool;
    Json schema;
    Json arguments;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"declared", "probe", closed, {{"x", 1}}, std::nullopt},
      {"session_label", "probe", closed, {{"session", "s"}, {"x", 1}}, std::nullopt},
      {"first_unknown_in_byte_order", "probe", closed, {{"zz", 1}, {"b", 2}}, "b"},
      {"target_of_a_target_tool", "click", closed, {{"target", Json::object()}}, std::nullopt},
      {"target_of_another_tool", "probe", closed, {{"target", Json::object()}}, "target"},
      {"open_schema", "probe", {{"properties", Json::object()}}, {{"zz", 1}}, std::nullopt},
      {"additional_allowed", "probe", {{"additionalProperties", true}}, {{"zz", 1}}, std::nullopt},
      {"no_properties", "probe", {{"additionalProperties", false}}, {{"session", "s"}}, "session"},
      {"properties_not_an_object",
       "probe",
       {{"properties", 1}, {"additionalProperties", false}},
       {{"a", 1}},
       std::nullopt},
      {"schema_not_an_object", "probe", Json::array(), {{"a", 1}}, std::nullopt},
      {"arguments_not_an_object", "probe", closed, Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(core::first_undeclared_argument(c.tool, c.schema, c.arguments), c.expected);
    EXPECT_EQ(core::first_undeclared_argument(core::effective_input_schema(c.tool, c.schema), c.arguments),
              c.expected);
  }
}

TEST(DeliveryMode, ForegroundIgnoringCaseElseBackground) {
  const Json schema{{"properties", {{"delivery_mode", Json::object()}}}};
  struct Case {
    Json in;
    Json out;
  };
  const Case cases[] = {
      {{{"delivery_mode", "FOREGROUND"}}, {{"delivery_mode", "foreground"}}},
      {{{"delivery_mode", "fore"}}, {{"delivery_mode", "background"}}},
      {{{"delivery_mode", 3}}, {{"delivery_mode", "background"}}},
      {{{"dispatch", "foreground"}}, {{"delivery_mode", "foreground"}}},
      {{{"x", 1}}, {{"x", 1}}},
  };
  for (const auto& c : cases) {
    Json args = c.in;
    core::normalize_delivery_mode(schema, args);
    EXPECT_EQ(args, c.out) << c.in.dump();
  }
  Json untouched{{"dispatch", "foreground"}};
  core::normalize_delivery_mode(Json::object(), untouched);
  EXPECT_EQ(untouched, (Json{{"dispatch", "foreground"}}));
}

TEST(RuntimeArguments, LabelsAreNamespacedOnceAndDefaultIsLeftAlone) {
  PipelineFixture fixture;
  const auto& context = *fixture.bound->context;
  Json args{{"session", "L"}, {"cursor_id", "default"}};
  const std::string prefix = core::inject_runtime_arguments(args, context, {});
  EXPECT_EQ(args["session"], prefix + "L");
  EXPECT_EQ(args["_session_id"], prefix + "L");
  EXPECT_EQ(args["_public_session_label"], "L");
  EXPECT_EQ(args["cursor_id"], "default");
  EXPECT_EQ(args["_session_idle_ttl_ms"], 600000U);
  Json again = args;
  core::inject_runtime_arguments(again, context, {});
  EXPECT_EQ(again, args);
  Json plain{{"session", "default"}};
  core::inject_runtime_arguments(plain, context, {});
  EXPECT_FALSE(plain.contains("_public_session_label"));
  EXPECT_EQ(plain["session"], "default");
}

TEST(InputPermit, BackgroundWindowInputRunsWithoutIt) {
  const Json window{{"pid", 5}, {"window_id", 9}, {"delivery_mode", "background"}};
  EXPECT_FALSE(core::needs_input_permit("click", window, true));
  EXPECT_TRUE(core::needs_input_permit("click", window, false));
  Json desktop = window;
  desktop["scope"] = "desktop";
  EXPECT_TRUE(core::needs_input_permit("click", desktop, true));
  EXPECT_FALSE(core::needs_input_permit("get_window_state", Json::object(), false));
}

TEST(Projection, ActionResultsAreRebuiltFromTheRecord) {
  core::ToolCallOutcome outcome;
  outcome.content.push_back(core::ContentItem::make_text("  "));
  outcome.content.push_back(core::ContentItem::make_text("typed it"));
  EXPECT_EQ(core::project_execution_record(outcome),
            "successful action omitted its internal execution record");
  auto record = core::build_action_record(
      "type_text", Json{{"pid", 3}, {"text", "hi"}},
      Json{{"effect", "confirmed"},
           {"transport", "linux_at_spi_value"},
           {"delivered_count", 2},
           {"evidence", Json::array({{{"kind", "value_readback"}, {"detail", "reads hi"}}})}});
  ASSERT_TRUE(record);
  outcome.execution_record = std::make_shared<const core::ActionRecord>(*record);
  EXPECT_EQ(core::project_execution_record(outcome), std::nullopt);
  ASSERT_TRUE(outcome.structured_content);
  EXPECT_EQ((*outcome.structured_content)["summary"], "typed it");
}

TEST(CallDescriptions, RedactionLabelsAndCapabilities) {
  EXPECT_EQ(core::redacted_arguments("clipboard_write", Json{{"text", "secret"}}),
            (Json{{"text", "[redacted]"}}));
  EXPECT_EQ(core::redacted_arguments("browser_set_input_files", Json{{"files", {"a", "b", "c"}}}),
            (Json{{"files", {{"count", 3}}}}));
  struct Case {
    const char* tool;
    Json args;
    std::string label;
  };
  const Case cases[] = {
      {"click", {{"x", 10.9}, {"y", -3.7}}, "click: (11, -4)"},
      {"click", {{"element_token", "s0123abcd:17"}, {"x", 1}, {"y", 1}}, "click: element_index=17"},
      {"scroll", Json::object(), "scroll: dx=0 dy=0"},
      {"drag", Json::object(), "drag: drag"},
      {"type_text", {{"text", std::string(40, 'a')}}, "type_text: \"" + std::string(40, 'a') + "\""},
      {"type_text", {{"text", std::string(41, 'a')}}, "type_text: \"" + std::string(40, 'a') + "\u2026\""},
      {"hotkey", {{"keys", {"ctrl", "c"}}}, "hotkey: [\"ctrl\",\"c\"]"},
      {"get_window_state", {{"x", 1}}, "get_window_state"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::action_label(c.tool, c.args), c.label);
  }
  EXPECT_EQ(core::tool_capability_ids("kill_app"), (std::vector<std::string>{"app.kill"}));
  EXPECT_TRUE(core::tool_capability_ids("no_such_tool").empty());
}

}  // namespace
