// The schema generator: registration of named types, references under self-containment, nullable and
// list wrappers, field-level helpers and the root build.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_contract/contract_type.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"

namespace sample {

using ovro_driver_contract::field;
using ovro_driver_contract::FieldDesc;
using ovro_driver_contract::Presence;
using ovro_driver_contract::RecordDesc;

// A type that contains itself through a list.
struct Node {
  std::string label;
  std::vector<Node> children;
};
constexpr FieldDesc kNodeFields[] = {field<&Node::label>("label", Presence::required),
                                     field<&Node::children>("children", Presence::required)};
constexpr RecordDesc kNode{.name = "Node", .module = "outputs", .fields = kNodeFields};
const RecordDesc& contract_record(std::type_identity<Node>) {
  return kNode;
}

// A root that holds the self-containing type twice.
struct Tree {
  Node left;
  Node right;
};
constexpr FieldDesc kTreeFields[] = {field<&Tree::left>("left", Presence::required),
                                     field<&Tree::right>("right", Presence::required)};
constexpr RecordDesc kTree{.name = "Tree", .module = "outputs", .fields = kTreeFields};
const RecordDesc& contract_record(std::type_identity<Tree>) {
  return kTree;
}

// Two types that share a schema name, and one whose name needs escaping in a reference.
struct Leaf {
  bool on = false;
};
constexpr FieldDesc kLeafFields[] = {field<&Leaf::on>("on", Presence::required)};
constexpr RecordDesc kLeafA{.name = "Leaf", .module = "inputs", .fields = kLeafFields};
const RecordDesc& contract_record(std::type_identity<Leaf>) {
  return kLeafA;
}
struct OtherLeaf {
  bool on = false;
};
constexpr FieldDesc kOtherLeafFields[] = {field<&OtherLeaf::on>("on", Presence::required)};
constexpr RecordDesc kLeafB{.name = "Leaf", .module = "windows", .fields = kOtherLeafFields};
const RecordDesc& contract_record(std::type_identity<OtherLeaf>) {
  return kLeafB;
}
struct Odd {
  bool on = false;
};
constexpr FieldDesc kOddFields[] = {field<&Odd::on>("on", Presence::required)};
constexpr RecordDesc kOdd{.name = "a/b~c d%", .module = "visual", .fields = kOddFields};
const RecordDesc& contract_record(std::type_identity<Odd>) {
  return kOdd;
}

}  // namespace sample

namespace {

using namespace ovro_driver_contract;
namespace outputs = ovro_driver_contract::outputs;

ContractSchemaSettings plain_settings(bool inline_subschemas) {
  ContractSchemaSettings settings;
  settings.inline_subschemas = inline_subschemas;
  return settings;
}

TEST(SchemaRegistration, SelfContainingTypeGetsOneDefinitionOnlyWhenMetInsideItself) {
  const Value tree =
      build_root_schema<sample::Tree>(ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
  const Value node_body = Value::parse(
      R"({"properties":{"children":{"items":{"$ref":"#/$defs/Node"},"type":"array"},"label":{"type":"string"}},)"
      R"("required":["label","children"],"type":"object"})");
  EXPECT_EQ(tree["$defs"].size(), 1u);
  EXPECT_EQ(tree["$defs"]["Node"], node_body);
  EXPECT_EQ(tree["properties"]["left"], node_body);
  EXPECT_EQ(tree["properties"]["right"], node_body);
  EXPECT_EQ(tree["title"], "Tree");

  const Value root =
      build_root_schema<sample::Node>(ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
  EXPECT_EQ(root.dump(),
            R"({"properties":{"children":{"items":{"$ref":"#"},"type":"array"},"label":{"type":"string"}},)"
            R"("required":["label","children"],"title":"Node","type":"object"})");
}

TEST(SchemaRegistration, ContractTypesAreInlinedAtEveryUse) {
  const Value result = build_root_schema<outputs::ActionResult>(
      ContractSchemaGenerator(ContractSchemaSettings::for_tool_schemas()));
  EXPECT_EQ(result.dump().find("$ref"), std::string::npos);
  EXPECT_FALSE(result.contains("$defs"));
}

TEST(SchemaRegistration, InlineOffReferencesEachTypeOnceAndNumbersSharedNames) {
  ContractSchemaGenerator generator(plain_settings(false));
  const Value first = schema_for_use<sample::Leaf>(generator);
  const Value again = schema_for_use<sample::Leaf>(generator);
  const Value other = schema_for_use<sample::OtherLeaf>(generator);
  EXPECT_EQ(first.dump(), R"({"$ref":"#/$defs/Leaf"})");
  EXPECT_EQ(again, first);
  EXPECT_EQ(other.dump(), R"({"$ref":"#/$defs/Leaf2"})");
  EXPECT_EQ(generator.definitions().size(), 2u);
  EXPECT_TRUE(generator.definitions().contains("Leaf2"));
}

TEST(SchemaRegistration, ReferencesEscapeTheDefinitionName) {
  ContractSchemaGenerator generator(plain_settings(false));
  EXPECT_EQ(schema_for_use<sample::Odd>(generator).dump(), R"({"$ref":"#/$defs/a~1b~0c%20d%25"})");
  EXPECT_TRUE(generator.definitions().contains("a/b~c d%"));
}

TEST(SchemaRegistration, DefinitionsPathShapesTheReference) {
  const std::pair<std::string, std::string> cases[] = {
      {"#/definitions/", R"({"$ref":"#/definitions/Leaf"})"},
      {"", R"({"$ref":"#/Leaf"})"},
      {"/$defs", R"({"$ref":"#/$defs/Leaf"})"},
  };
  for (const auto& [path, reference] : cases) {
    auto settings = plain_settings(false);
    settings.definitions_path = path;
    ContractSchemaGenerator generator(settings);
    EXPECT_EQ(schema_for_use<sample::Leaf>(generator).dump(), reference) << path;
  }
}

TEST(SchemaRegistration, RootBuildPlacesDefinitionsAtThePath) {
  auto settings = plain_settings(false);
  settings.definitions_path = "#/definitions/";
  const Value root = build_root_schema<sample::Tree>(ContractSchemaGenerator(settings));
  EXPECT_TRUE(root["definitions"].contains("Node"));
  EXPECT_FALSE(root.contains("$defs"));
  EXPECT_EQ(root["properties"]["left"].dump(), R"({"$ref":"#/definitions/Node"})");

  settings.definitions_path = "defs";  // not a pointer: the definitions are dropped
  const Value dropped = build_root_schema<sample::Tree>(ContractSchemaGenerator(settings));
  EXPECT_FALSE(dropped.contains("defs"));
  EXPECT_FALSE(dropped.contains("$defs"));
}

TEST(SchemaIdentities, WrappersComposeNamesAndIdentifiers) {
  using Wrapped = std::optional<std::vector<outputs::ActionEvidence>>;
  const auto identity = Codec<Wrapped>::identity();
  EXPECT_EQ(identity.name, "Nullable_Array_of_ActionEvidence");
  EXPECT_EQ(identity.id, "Option<[ovro_driver_contract::outputs::ActionEvidence]>");
  EXPECT_TRUE(identity.always_inline);
  EXPECT_EQ(Codec<inputs::ActionTarget>::identity().id, "ovro_driver_contract::inputs::ActionTarget");
  EXPECT_EQ(Codec<outputs::ActionEffect>::identity().id, "ovro_driver_contract::outputs::ActionEffect");
  EXPECT_EQ(Codec<std::optional<std::uint32_t>>::identity().name, "Nullable_uint32");
  const auto number_in = helper_identity(helpers::inputs::number_schema);
  const auto number_out = helper_identity(helpers::outputs::number_schema);
  EXPECT_EQ(number_in.name, number_out.name);
  EXPECT_NE(number_in.id, number_out.id);
  EXPECT_TRUE(number_in.always_inline);
}

// Helpers are written in place whatever the inline flag says, and print as their fixed fragments.
TEST(SchemaHelpers, PrintExactlyTheirFragments) {
  const std::pair<const SchemaHelper*, std::string_view> cases[] = {
      {&helpers::inputs::capture_scope_schema, R"({"enum":["auto","window","desktop"],"type":"string"})"},
      {&helpers::inputs::click_button_schema, R"({"enum":["left","right","middle"],"type":"string"})"},
      {&helpers::inputs::click_count_schema, R"({"maximum":3,"minimum":1,"type":"integer"})"},
      {&helpers::inputs::cursor_motion_style_schema,
       R"({"enum":["signature_arc","spring_settle","magnetic","comet_swoop","adaptive","classic"],"type":"string"})"},
      {&helpers::inputs::cursor_motion_timing_schema,
       R"({"enum":["native","fitts","fixed"],"type":"string"})"},
      {&helpers::inputs::cursor_theme_id_schema, R"({"maxLength":200,"minLength":1,"type":"string"})"},
      {&helpers::inputs::desktop_scope_schema, R"({"const":"desktop"})"},
      {&helpers::inputs::drag_duration_schema, R"({"maximum":10000,"minimum":0,"type":"integer"})"},
      {&helpers::inputs::drag_steps_schema, R"({"maximum":200,"minimum":1,"type":"integer"})"},
      {&helpers::inputs::element_token_schema, R"({"pattern":"^s[0-9a-f]{8}:[0-9]+$","type":"string"})"},
      {&helpers::inputs::escalation_detail_schema, R"({"maxLength":200,"type":"string"})"},
      {&helpers::inputs::menu_path_schema,
       R"({"items":{"maxLength":200,"minLength":1,"type":"string"},"maxItems":16,"minItems":1,"type":"array"})"},
      {&helpers::inputs::nonempty_string_schema, R"({"minLength":1,"type":"string"})"},
      {&helpers::inputs::nonnegative_integer_schema, R"({"minimum":0,"type":"integer"})"},
      {&helpers::inputs::number_schema, R"({"type":"number"})"},
      {&helpers::inputs::positive_integer_schema, R"({"minimum":1,"type":"integer"})"},
      {&helpers::inputs::positive_number_schema, R"({"minimum":1,"type":"number"})"},
      {&helpers::inputs::scroll_amount_schema, R"({"maximum":50,"minimum":1,"type":"integer"})"},
      {&helpers::inputs::scroll_by_schema, R"({"enum":["line","page"],"type":"string"})"},
      {&helpers::inputs::string_list_schema, R"({"items":{"type":"string"},"type":"array"})"},
      {&helpers::inputs::string_schema, R"({"type":"string"})"},
      {&helpers::outputs::boolean_schema, R"({"type":"boolean"})"},
      {&helpers::outputs::cursor_motion_style_output_schema,
       R"({"enum":["signature_arc","spring_settle","magnetic","comet_swoop","adaptive","classic"],"type":"string"})"},
      {&helpers::outputs::cursor_motion_timing_output_schema,
       R"({"enum":["native","fitts","fixed"],"type":"string"})"},
      {&helpers::outputs::inactive_schema, R"({"const":false})"},
      {&helpers::outputs::integer_schema, R"({"type":"integer"})"},
      {&helpers::outputs::nullable_escalation_reason_schema,
       R"({"anyOf":[{"enum":["ax_tree_pixel_mismatch","background_delivery_failed","foreground_ineffective",)"
       R"("no_window_target","other"],"type":"string"},{"type":"null"}]})"},
      {&helpers::outputs::nullable_string_schema, R"({"anyOf":[{"type":"string"},{"type":"null"}]})"},
      {&helpers::outputs::number_schema, R"({"type":"number"})"},
      {&helpers::outputs::platform_schema, R"({"enum":["macos","linux","windows"],"type":"string"})"},
      {&helpers::outputs::png_mime_schema, R"({"const":"image/png"})"},
      {&helpers::outputs::string_schema, R"({"type":"string"})"},
      {&helpers::verification::boolean_schema, R"({"type":"boolean"})"},
      {&helpers::verification::integer_schema, R"({"type":"integer"})"},
      {&helpers::verification::nonempty_string_schema, R"({"minLength":1,"type":"string"})"},
      {&helpers::verification::number_schema, R"({"type":"number"})"},
      {&helpers::verification::positive_integer_schema, R"({"minimum":1,"type":"integer"})"},
      {&helpers::verification::stable_samples_schema,
       R"({"default":2,"maximum":5,"minimum":1,"type":"integer"})"},
      {&helpers::verification::string_schema, R"({"type":"string"})"},
      {&helpers::verification::timeout_schema,
       R"({"default":5000,"maximum":10000,"minimum":0,"type":"integer"})"},
      {&helpers::verification::tolerance_schema, R"({"maximum":100,"minimum":0,"type":"number"})"},
      {&helpers::visual::confidence_schema, R"({"maximum":1,"minimum":0,"type":"number"})"},
      {&helpers::visual::pixel_integer_schema, R"({"minimum":0,"type":"integer"})"},
      {&helpers::visual::png_mime_schema, R"({"const":"image/png"})"},
      {&helpers::visual::positive_integer_schema, R"({"minimum":1,"type":"integer"})"},
      {&helpers::visual::primary_display_schema, R"({"const":"primary"})"},
      {&helpers::visual::region_kinds_schema,
       R"({"anyOf":[{"items":{"enum":["text","icon"]},"maxItems":2,"minItems":1,"type":"array","uniqueItems":true},{"type":"null"}]})"},
      {&helpers::visual::visual_regions_schema, R"({"const":"ovro.visual_regions_v1"})"},
      {&helpers::windows::bool_schema, R"({"type":"boolean"})"},
      {&helpers::windows::nonnegative_integer_schema, R"({"minimum":0,"type":"integer"})"},
      {&helpers::windows::nullable_integer_schema, R"({"type":["integer","null"]})"},
      {&helpers::windows::nullable_pid_schema,
       R"({"maximum":4294967295,"minimum":0,"type":["integer","null"]})"},
      {&helpers::windows::pid_schema, R"({"maximum":4294967295,"minimum":1,"type":"integer"})"},
      {&helpers::windows::positive_integer_schema, R"({"minimum":1,"type":"integer"})"},
      {&helpers::windows::string_schema, R"({"type":"string"})"},
      {&helpers::windows::timeout_ms_schema, R"({"maximum":120000,"minimum":100,"type":"integer"})"},
  };
  ASSERT_EQ(std::size(cases), helpers::all_schema_helpers().size());
  for (bool inline_subschemas : {true, false}) {
    ContractSchemaGenerator generator(plain_settings(inline_subschemas));
    for (const auto& [helper, fragment] : cases) {
      EXPECT_EQ(helper_schema(generator, *helper).dump(), fragment) << helper->module << "/" << helper->name;
      EXPECT_EQ(helper_schema(generator, *helper).dump(), fragment) << "second use of " << helper->name;
    }
    EXPECT_TRUE(generator.definitions().empty());
  }
}

struct NullCase {
  std::string_view schema;
  std::string_view nullable;
};

void PrintTo(const NullCase& c, std::ostream* os) {
  *os << c.schema;
}

class AddNullAlternative : public testing::TestWithParam<NullCase> {};

TEST_P(AddNullAlternative, AdmitsNull) {
  Value schema = Value::parse(GetParam().schema);
  add_null_alternative(schema);
  EXPECT_EQ(schema.dump(), GetParam().nullable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddNullAlternative,
    testing::Values(
        NullCase{R"({"type":"boolean"})", R"({"type":["boolean","null"]})"},
        NullCase{R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
        NullCase{R"({"type":["string"]})", R"({"type":["string","null"]})"},
        NullCase{R"({"type":"null"})", R"({"type":"null"})"},
        NullCase{R"({"enum":["a","b"],"type":"string"})",
                 R"({"enum":["a","b",null],"type":["string","null"]})"},
        NullCase{R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
        NullCase{R"({"const":"x"})", R"({"enum":["x",null]})"},
        NullCase{R"({"const":"x","enum":["y"]})", R"({"enum":["x",null]})"},
        NullCase{R"({"const":null})", R"({"const":null})"},
        NullCase{R"({"anyOf":[{"type":"integer"},{"type":"null"}]})",
                 R"({"anyOf":[{"type":"integer"},{"type":"null"}]})"},
        NullCase{R"({"anyOf":[{"type":"integer"},{"type":["string","null"]}]})",
                 R"({"anyOf":[{"type":"integer"},{"type":["string","null"]}]})"},
        NullCase{R"({"anyOf":[{"type":"integer"},{"type":"string"}]})",
                 R"({"anyOf":[{"anyOf":[{"type":"integer"},{"type":"string"}]},{"type":"null"}]})"},
        NullCase{R"({"$ref":"#/$defs/X","description":"d"})",
                 R"({"anyOf":[{"$ref":"#/$defs/X","description":"d"},{"type":"null"}]})"},
        NullCase{R"({"if":{},"then":{}})", R"({"anyOf":[{"if":{},"then":{}},{"type":"null"}]})"},
        NullCase{R"({"oneOf":[{"const":1}]})", R"({"anyOf":[{"oneOf":[{"const":1}]},{"type":"null"}]})"},
        NullCase{"true", "true"}, NullCase{"false", R"({"type":"null"})"}, NullCase{"{}", "{}"},
        NullCase{R"({"format":"uint32","minimum":0,"type":"integer"})",
                 R"({"format":"uint32","minimum":0,"type":["integer","null"]})"},
        NullCase{R"({"type":{"odd":1}})", R"({"type":{"odd":1}})"}),
    velkor_test::case_name(&NullCase::schema));

// The optional and list wrappers of the contract's own fields, after the root transform.
TEST(NullableAndListSchemas, ContractFieldsTakeTheirPublishedShapes) {
  const auto settings = ContractSchemaSettings::for_tool_schemas();
  auto wrapped = [&]<class T>(std::type_identity<T>) {
    ContractSchemaGenerator generator(settings);
    Value schema = schema_for_use<T>(generator);
    numeric_format_transform().run(schema);
    EXPECT_TRUE(generator.definitions().empty());
    return schema;
  };
  const Value delivery = wrapped(std::type_identity<std::optional<outputs::ActionDelivery>>{});
  EXPECT_EQ(
      delivery.dump(),
      R"({"additionalProperties":false,"properties":{"delivered_count":{"minimum":0,"type":["integer","null"]},)"
      R"("mode":{"enum":["background","foreground","not_applicable","unknown"],"type":"string"}},)"
      R"("required":["mode"],"type":["object","null"]})");
  const Value target = wrapped(std::type_identity<std::optional<inputs::ActionTarget>>{});
  ASSERT_EQ(target.size(), 1u);
  ASSERT_EQ(target["anyOf"].size(), 2u);
  EXPECT_TRUE(target["anyOf"][0].contains("oneOf"));
  EXPECT_EQ(target["anyOf"][1].dump(), R"({"type":"null"})");
  const Value evidence = wrapped(std::type_identity<std::optional<std::vector<outputs::ActionEvidence>>>{});
  EXPECT_EQ(evidence["type"].dump(), R"(["array","null"])");
  EXPECT_EQ(evidence["items"]["type"], "object");
  EXPECT_EQ(evidence.size(), 2u);
  const Value list = wrapped(std::type_identity<std::vector<outputs::ActionEvidence>>{});
  EXPECT_EQ(list["type"], "array");
  const std::pair<Value, std::string_view> primitives[] = {
      {wrapped(std::type_identity<std::optional<bool>>{}), R"({"type":["boolean","null"]})"},
      {wrapped(std::type_identity<std::optional<std::string>>{}), R"({"type":["string","null"]})"},
      {wrapped(std::type_identity<std::optional<std::uint32_t>>{}),
       R"({"minimum":0,"type":["integer","null"]})"},
      {wrapped(std::type_identity<std::optional<std::uint64_t>>{}),
       R"({"minimum":0,"type":["integer","null"]})"},
      {wrapped(std::type_identity<std::optional<std::int32_t>>{}),
       R"({"format":"int32","type":["integer","null"]})"},
      {wrapped(std::type_identity<std::optional<double>>{}), R"({"type":["number","null"]})"},
      {wrapped(std::type_identity<std::vector<std::string>>{}),
       R"({"items":{"type":"string"},"type":"array"})"},
      {wrapped(std::type_identity<std::optional<std::vector<std::uint64_t>>>{}),
       R"({"items":{"minimum":0,"type":"integer"},"type":["array","null"]})"},
      {wrapped(std::type_identity<Value>{}), "true"},
      {wrapped(std::type_identity<std::optional<Value>>{}), "true"},
  };
  for (const auto& [schema, text] : primitives) {
    EXPECT_EQ(schema.dump(), text);
  }
}

SchemaBody fixed_body(Value (*make)()) {
  return SchemaBody{[](ContractSchemaGenerator&, const void* context) {
                      return reinterpret_cast<Value (*)()>(const_cast<void*>(context))();
                    },
                    reinterpret_cast<const void*>(make)};
}

Value root_of(Value (*make)(), ContractSchemaSettings settings = ContractSchemaSettings::for_tool_schemas()) {
  return ContractSchemaGenerator(std::move(settings))
      .build_root_schema({"Sample", "ovro_driver_contract::outputs::Sample", false}, fixed_body(make));
}

TEST(RootSchema, BooleanBodiesBecomeObjectsAndTitlesStay) {
  EXPECT_EQ(root_of([] { return Value(true); }).dump(), R"({"title":"Sample"})");
  EXPECT_EQ(root_of([] { return Value(false); }).dump(), R"({"not":{},"title":"Sample"})");
  EXPECT_EQ(root_of([] {
              return Value{{"title", 5}, {"properties", {{"x", {{"title", "inner"}}}}}};
            }).dump(),
            R"({"properties":{"x":{"title":"inner"}},"title":5})");
}

TEST(RootSchema, MetaSchemaOnlyWhenTheSettingsCarryOne) {
  auto settings = ContractSchemaSettings::for_tool_schemas();
  EXPECT_FALSE(root_of([] { return Value::object(); }).contains("$schema"));
  EXPECT_EQ(root_of([] { return Value{{"$schema", "mine"}}; })["$schema"], "mine");
  settings.meta_schema = "https://json-schema.org/draft/2020-12/schema";
  EXPECT_EQ(root_of(
                [] {
                  return Value{{"$schema", "mine"}};
                },
                settings)["$schema"],
            "https://json-schema.org/draft/2020-12/schema");
}

TEST(RootSchema, NumericFormatTransformReachesEverySchemaKeyword) {
  const Value root = root_of([] {
    const Value u64 = Value{{"format", "uint64"}, {"type", "integer"}};
    return Value{
        {"format", "double"},
        {"properties", {{"p", u64}}},
        {"items", Value::array({u64, {{"format", "int32"}}})},
        {"anyOf", Value::array({u64})},
        {"oneOf", Value::array({u64})},
        {"allOf", Value::array({u64})},
        {"additionalProperties", u64},
        {"$defs", {{"D", u64}}},
        {"not", {{"items", u64}}},
        {"prefixItems", Value::array({u64, true})},
        {"dependentSchemas", {{"k", u64}}},
        {"default", u64},
        {"patternProperties", {{"^a", {{"format", "UINT64"}}}, {"^b", {{"format", 32}}}}},
    };
  });
  const std::string text = root.dump();
  EXPECT_EQ(
      text,
      R"({"$defs":{"D":{"type":"integer"}},"additionalProperties":{"type":"integer"},"allOf":[{"type":"integer"}],)"
      R"("anyOf":[{"type":"integer"}],"default":{"format":"uint64","type":"integer"},)"
      R"("dependentSchemas":{"k":{"format":"uint64","type":"integer"}},"items":[{"type":"integer"},{"format":"int32"}],)"
      R"("not":{"items":{"type":"integer"}},"oneOf":[{"type":"integer"}],)"
      R"("patternProperties":{"^a":{"format":"UINT64"},"^b":{"format":32}},)"
      R"("prefixItems":[{"type":"integer"},true],"properties":{"p":{"type":"integer"}},"title":"Sample"})");
}

}  // namespace

namespace {

using namespace ovro_driver_contract;

Value body_with_own_definitions(ContractSchemaGenerator& generator, const void*) {
  Value schema = Value{{"$defs", {{"Node", "written by the body"}, {"Kept", {{"format", "uint32"}}}}}};
  schema["properties"]["node"] = schema_for_use<sample::Node>(generator);
  return schema;
}

TEST(RootSchema, CollectedDefinitionsMergeIntoTheBodysOwn) {
  ContractSchemaSettings settings;
  settings.transforms = {numeric_format_transform()};
  const Value root = ContractSchemaGenerator(settings).build_root_schema(
      {"Holder", "ovro_driver_contract::outputs::Holder", false},
      SchemaBody{&body_with_own_definitions, nullptr});
  EXPECT_EQ(root["properties"]["node"].dump(), R"({"$ref":"#/$defs/Node"})");
  EXPECT_EQ(root["$defs"]["Node"]["properties"]["children"]["items"].dump(), R"({"$ref":"#/$defs/Node"})");
  EXPECT_EQ(root["$defs"]["Kept"].dump(), "{}");
  EXPECT_EQ(root["$defs"].size(), 2u);
}

}  // namespace

namespace {

using namespace ovro_driver_contract;

Value body_with_null_member(ContractSchemaGenerator& generator, const void*) {
  Value schema = Value{{"definitions", nullptr}};
  schema["properties"]["node"] = schema_for_use<sample::Node>(generator);
  return schema;
}

// A member on the definitions path that is not an object, null included, drops the definitions.
TEST(RootSchema, DefinitionsAreDroppedWhenThePathMeetsANonObject) {
  ContractSchemaSettings settings;
  settings.definitions_path = "/definitions";
  const Value root = ContractSchemaGenerator(settings).build_root_schema(
      {"Holder", "ovro_driver_contract::outputs::Holder", false},
      SchemaBody{&body_with_null_member, nullptr});
  EXPECT_EQ(root["properties"]["node"].dump(), R"({"$ref":"#/definitions/Node"})");
  EXPECT_TRUE(root["definitions"].is_null());
}

}  // namespace
