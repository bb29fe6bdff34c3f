// Published tool schemas: the input and output procedures and the schemas of the shared types.

#include <gtest/gtest.h>

#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/cursor.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"
#include "ovro_driver_contract/tools.hpp"

namespace sample {

using ovro_driver_contract::field;
using ovro_driver_contract::FieldDesc;
using ovro_driver_contract::Presence;
using ovro_driver_contract::RecordDesc;
using ovro_driver_contract::UnknownMembers;

// A closed input with no fields, and an input that uses the shared fields.
struct EmptyInput {};
constexpr RecordDesc kEmptyInput{
    .name = "EmptyInput", .module = "windows", .unknown = UnknownMembers::reject};
const RecordDesc& contract_record(std::type_identity<EmptyInput>) {
  return kEmptyInput;
}

struct TargetedInput {
  std::optional<std::string> session;
  std::optional<ovro_driver_contract::inputs::ActionTarget> target;
  std::optional<std::string> scope;
  std::uint32_t count = 1;
};
constexpr FieldDesc kTargetedFields[] = {
    field<&TargetedInput::session>("session", Presence::defaulted,
                                   {.description = ovro_driver_contract::inputs::kSessionFieldDescription,
                                    .helper = &ovro_driver_contract::helpers::inputs::string_schema}),
    field<&TargetedInput::target>("target", Presence::defaulted,
                                  {.description = ovro_driver_contract::inputs::kTargetFieldDescription}),
    field<&TargetedInput::scope>("scope", Presence::defaulted,
                                 {.description = ovro_driver_contract::inputs::kScopeFieldDescription,
                                  .helper = &ovro_driver_contract::helpers::inputs::desktop_scope_schema}),
    field<&TargetedInput::count>(
        "count", Presence::defaulted,
        {.helper = &ovro_driver_contract::helpers::inputs::click_count_schema, .publish_default = true}),
};
constexpr RecordDesc kTargetedInput{.name = "TargetedInput", .module = "inputs", .fields = kTargetedFields};
const RecordDesc& contract_record(std::type_identity<TargetedInput>) {
  return kTargetedInput;
}

}  // namespace sample

namespace {

using namespace ovro_driver_contract;

TEST(InputProcedure, ClosedEmptyInputGetsExactlyFourMembers) {
  EXPECT_EQ(tool_input_schema<sample::EmptyInput>().dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

TEST(InputProcedure, SharedFieldsKeepTheirDescriptionsAndDefaults) {
  const Value schema = tool_input_schema<sample::TargetedInput>();
  const Value& properties = schema["properties"];
  EXPECT_EQ(schema["additionalProperties"], true);
  EXPECT_EQ(schema["required"], Value::array());
  EXPECT_FALSE(schema.contains("title"));
  EXPECT_EQ(
      properties["session"].dump(),
      R"({"description":"For multi-call work, prefer a short public session label and repeat it on every call )"
      R"(that\naccepts it. Omit it to use the authenticated transport's implicit lifecycle session.","type":"string"})");
  EXPECT_EQ(
      properties["scope"].dump(),
      R"({"const":"desktop","description":"Deprecated flat desktop target retained for wire compatibility."})");
  EXPECT_EQ(properties["count"].dump(), R"({"default":1,"maximum":3,"minimum":1,"type":"integer"})");
  // The nullable target carries its field description beside "anyOf", the type description inside.
  const Value& target = properties["target"];
  EXPECT_EQ(target["description"], std::string(inputs::kTargetFieldDescription));
  ASSERT_EQ(target["anyOf"].size(), 2u);
  const Value& union_schema = target["anyOf"][0];
  EXPECT_TRUE(union_schema["description"].get<std::string>().starts_with("Exact capture/input target"));
  // Every object node was completed, the union's variants included.
  for (const auto& variant : union_schema["oneOf"]) {
    EXPECT_EQ(variant["additionalProperties"], true);
  }
  EXPECT_EQ(union_schema["oneOf"][0]["required"].dump(), R"(["kind","pid","window_id"])");
  EXPECT_EQ(union_schema["oneOf"][0]["properties"]["pid"].dump(), R"({"minimum":0,"type":"integer"})");
  EXPECT_EQ(union_schema["oneOf"][0]["properties"]["window_id"].dump(), R"({"minimum":0,"type":"integer"})");
  EXPECT_EQ(union_schema["oneOf"][0]["properties"]["kind"].dump(), R"({"const":"window","type":"string"})");
  EXPECT_EQ(union_schema["oneOf"][1]["required"].dump(), R"(["kind","display_id"])");
}

TEST(InputProcedure, OnlyNodesTypedExactlyObjectAreCompleted) {
  Value schema = Value::parse(
      R"({"title":"T","type":["object","null"],"properties":{"inner":{"type":"object","title":"x"}}})");
  normalize_tool_input_schema(schema);
  EXPECT_EQ(
      schema.dump(),
      R"({"properties":{"inner":{"additionalProperties":true,"properties":{},"required":[],"type":"object"}},)"
      R"("type":["object","null"]})");
}

TEST(OutputProcedure, StripsAnnotationsButKeepsPropertiesNamedLikeThem) {
  Value schema = Value::parse(
      R"({"title":"T","description":"d","properties":{"title":{"type":"string","description":"x"},)"
      R"("description":{"type":"string"}},"items":[{"title":"i"}],"patternProperties":{"^t":{"title":"p"}}})");
  strip_output_schema_annotations(schema);
  finish_tool_output_schema(schema, true);
  EXPECT_EQ(schema.dump(), R"({"additionalProperties":true,"items":[{}],"patternProperties":{"^t":{}},)"
                           R"("properties":{"description":{"type":"string"},"title":{"type":"string"}}})");
  Value empty = Value::parse(R"({"type":"object","additionalProperties":false})");
  finish_tool_output_schema(empty, true);
  EXPECT_EQ(empty.dump(), R"({"additionalProperties":true,"properties":{},"type":"object"})");
}

constexpr std::string_view kActionResultSchema =
    R"({"additionalProperties":false,"properties":{"delivery":{"additionalProperties":false,"properties":{)"
    R"("delivered_count":{"minimum":0,"type":["integer","null"]},"mode":{"enum":["background","foreground",)"
    R"("not_applicable","unknown"],"type":"string"}},"required":["mode"],"type":["object","null"]},"effect":{)"
    R"("enum":["confirmed","partial","unverifiable","suspected_noop","refused"],"type":"string"},"error":{)"
    R"("additionalProperties":false,"properties":{"code":{"type":"string"},"hint":{"type":["string","null"]}},)"
    R"("required":["code"],"type":["object","null"]},"escalation":{"additionalProperties":false,"properties":{)"
    R"("reason":{"enum":["route_unavailable","delivery_failed","effect_unconfirmed","suspected_noop",)"
    R"("permission_required"],"type":"string"},"target":{"enum":["pixel","foreground","page","session"],)"
    R"("type":"string"}},"required":["target","reason"],"type":["object","null"]},"evidence":{"items":{)"
    R"("additionalProperties":false,"properties":{"detail":{"type":["string","null"]},"kind":{"enum":[)"
    R"("value_readback","window_change"],"type":"string"}},"required":["kind"],"type":"object"},"type":[)"
    R"("array","null"]},"route":{"enum":["accessibility","synthetic_events","global_input","system_api","dom",)"
    R"("trusted_input"],"type":"string"},"summary":{"type":["string","null"]}},"required":["effect","route"],)"
    R"("type":"object"})";

TEST(PublishedSchemas, ActionResultIsClosedAndCarriesNoAnnotations) {
  EXPECT_EQ(published_schema_by_name("ActionResult")->dump(), kActionResultSchema);
  EXPECT_EQ(tool_output_schema<outputs::ActionResult>(false).dump(), kActionResultSchema);
}

TEST(PublishedSchemas, BodiesKeepTheirDescriptionsBeforeThePublishingSteps) {
  ContractSchemaGenerator generator(ContractSchemaSettings::for_tool_schemas());
  const Value body = schema_for_use<outputs::ActionResult>(generator);
  EXPECT_EQ(body["properties"]["error"]["description"], "Present only with `effect: refused`.");
  EXPECT_EQ(body["properties"]["error"]["properties"].size(), 2u);
  EXPECT_TRUE(body["properties"]["summary"]["description"].get<std::string>().starts_with(
      "The producer's human summary of what happened (resolved points, the\nelement hit"));
  EXPECT_FALSE(body["properties"]["effect"].contains("description"));
  EXPECT_EQ(schema_for_use<outputs::ActionError>(generator)["description"],
            "Why a `refused` action sent no input, and what to do instead.");
}

TEST(PublishedSchemas, CursorTypes) {
  EXPECT_EQ(
      published_schema_by_name("CursorThemeSelection")->dump(),
      R"({"properties":{"reduced_motion":{"default":"auto","enum":["auto","on","off"],"type":"string"},)"
      R"("theme_id":{"type":"string"}},"required":["theme_id"],"title":"CursorThemeSelection","type":"object"})");
  EXPECT_EQ(
      published_schema_by_name("CursorMotionEffects")->dump(),
      R"({"additionalProperties":false,"description":"Per-effect overrides for the agent cursor. Unset fields )"
      R"(are omitted on the wire, so they\nkeep their current setting.","properties":{"glow":{"description":)"
      R"("Soft glow around the cursor that grows with speed.","type":["boolean","null"]},"magnet":{)"
      R"("description":"Target glow when the `magnetic` style locks on.","type":["boolean","null"]},"ripple":{)"
      R"("description":"Ring that expands from the hotspot on click.","type":["boolean","null"]},"squish":{)"
      R"("description":"Brief scale-down of the cursor on click.","type":["boolean","null"]},"trail":{)"
      R"("description":"Short fading trail behind the cursor.","type":["boolean","null"]}},)"
      R"("title":"CursorMotionEffects","type":"object"})");
  const Value output = *published_schema_by_name("CursorMotionEffectsOutput");
  EXPECT_EQ(output["required"].dump(), R"(["trail","glow","magnet","ripple","squish"])");
  EXPECT_EQ(output["properties"]["squish"].dump(), R"({"type":"boolean"})");
  EXPECT_FALSE(output.contains("additionalProperties"));
  EXPECT_EQ(
      published_schema_by_name("CursorAction")->dump(),
      R"({"enum":["idle","observe","click","drag","scroll","text","key","navigate","app","transfer","record",)"
      R"("system"],"title":"CursorAction","type":"string"})");
  EXPECT_EQ(published_schema_by_name("CursorMotionStyle"), std::nullopt);
}

TEST(PublishedSchemas, SharedInputEnumerations) {
  EXPECT_EQ(published_schema_by_name("CaptureScope")->dump(),
            R"({"enum":["auto","window","desktop"],"title":"CaptureScope","type":"string"})");
  EXPECT_EQ(published_schema_by_name("InputDeliveryMode")->dump(),
            R"({"enum":["background","foreground"],"title":"InputDeliveryMode","type":"string"})");
  EXPECT_EQ(published_schema_by_name("EscalationReason")->dump(),
            R"({"enum":["ax_tree_pixel_mismatch","background_delivery_failed","foreground_ineffective",)"
            R"("no_window_target","other"],"title":"EscalationReason","type":"string"})");
  EXPECT_EQ(
      published_schema_by_name("AgentOverlayCaptureStatus")->dump(),
      R"({"description":"How a Driver-owned desktop capture treated Driver-owned overlay pixels.","oneOf":[)"
      R"({"const":"excluded","description":"Overlay windows were on screen and were kept out of the pixels.",)"
      R"("type":"string"},{"const":"not_present","description":"No Driver overlay pixels were on screen, so )"
      R"(there was nothing to keep out.","type":"string"},{"const":"not_excluded","description":"Overlay )"
      R"(pixels may be in the capture; `reason` says why.","type":"string"}],)"
      R"("title":"AgentOverlayCaptureStatus"})");
}

TEST(PublishedSchemas, BuildingTwiceGivesIdenticalBytes) {
  for (const auto& entry : contract_types()) {
    if (entry.published_schema != nullptr) {
      EXPECT_EQ(entry.published_schema().dump(), entry.published_schema().dump()) << entry.name;
    }
  }
}

// The registry names each type as the type names itself, and publishes a tool's types in their tool roles.
TEST(PublishedSchemas, RegistryRowsAgreeWithTheTypesAndTheToolTable) {
  for (const auto& entry : contract_types()) {
    EXPECT_EQ(entry.identity().name, entry.name);
    SchemaRole expected = entry.role == SchemaRole::none ? SchemaRole::none : SchemaRole::nested;
    for (const auto& tool : tool_types()) {
      if (tool.input_type == entry.name) {
        expected = SchemaRole::input;
      }
      if (tool.output_type == entry.name || tool.error_type == entry.name) {
        expected = SchemaRole::output;
      }
    }
    EXPECT_EQ(entry.role, expected) << entry.name;
  }
}

TEST(PublishedSchemas, AToolPublishesItsInputOutputAndOnlyThenAnError) {
  EXPECT_EQ(published_schema_by_name("no_such_tool"), std::nullopt);
  const auto click = published_schema_by_name("click");
  ASSERT_TRUE(click);
  EXPECT_TRUE(click->contains("input"));
  EXPECT_TRUE(click->contains("output"));
  EXPECT_FALSE(click->contains("error"));
  const auto parse = published_schema_by_name("parse_visual_regions");
  ASSERT_TRUE(parse);
  EXPECT_EQ((*parse)["error"]["additionalProperties"], false);
  EXPECT_EQ((*parse)["output"]["additionalProperties"], true);
}

}  // namespace
