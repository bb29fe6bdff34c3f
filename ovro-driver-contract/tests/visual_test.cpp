// The visual parse contract: reading its records and tagged unions, and the ordered result checks.

#include "ovro_driver_contract/visual.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "read_case.hpp"

namespace {

using ovro_driver_contract::Value;
namespace visual = ovro_driver_contract::visual;

class VisualReading : public testing::TestWithParam<ReadCase> {};

TEST_P(VisualReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

#define REGION_BUT(extra) \
  R"({"id":"r","kind":"text","bounds":{"x":0,"y":0,"width":10,"height":5},"interactive":false)" extra "}"
#define PARSER R"({"extension_id":"e","extension_version":"1","model_id":"m","model_version":"2"})"
#define CAPTURE                                                                          \
  R"({"capture_id":"c","source":{"kind":"primary_desktop","display_id":"primary"},)"     \
  R"("screenshot":{"reference":"ref","width":100,"height":50,"mime_type":"image/png"},)" \
  R"("action_coordinate_space":{"kind":"screenshot_pixels"}})"

INSTANTIATE_TEST_SUITE_P(
    Records, VisualReading,
    testing::Values(
        ReadCase{"ParseVisualRegionsOutput", "{}", "missing field `schema`"},
        ReadCase{
            "ParseVisualRegionsOutput",
            R"({"schema":"","capture":)" CAPTURE R"(,"parser":)" PARSER
            R"(,"regions":[],"timing":[0],"x":1})",
            R"(ok {"capture":{"action_coordinate_space":{"kind":"screenshot_pixels"},"capture_id":"c",)"
            R"("screenshot":{"height":50,"mime_type":"image/png","reference":"ref","width":100},)"
            R"("source":{"display_id":"primary","kind":"primary_desktop"}},"parser":{"extension_id":"e",)"
            R"("extension_version":"1","model_id":"m","model_version":"2"},"regions":[],"schema":"",)"
            R"("timing":{"duration_ms":0},"warnings":[]})"},
        ReadCase{"ParseVisualRegionsOutput", R"({"warnings":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"ParseVisualRegionsOutput", R"({"regions":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"ParseVisualRegionsOutput", R"("x")",
                 R"(invalid type: string "x", expected struct ParseVisualRegionsOutput)"},
        ReadCase{"ParseVisualRegionsOutput", R"(["s",)" CAPTURE "," PARSER ",[]]",
                 "invalid length 5, expected struct ParseVisualRegionsOutput with 7 elements"},
        ReadCase{"ParseVisualRegionsOutput", R"({"schema":1,"capture":null})",
                 "invalid type: null, expected struct VisualCaptureProvenance"},
        ReadCase{"ParseVisualRegionsOutput", R"({"timing":{}})", "missing field `duration_ms`"},
        ReadCase{"VisualParseTiming", "[]",
                 "invalid length 0, expected struct VisualParseTiming with 3 elements"},
        ReadCase{"VisualParseTiming", "[18446744073709551615,null]",
                 R"(ok {"duration_ms":18446744073709551615})"},
        ReadCase{"VisualScreenshotReference", R"({"reference":"r","width":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"VisualScreenshotReference", R"({"reference":"r","width":1.0})",
                 "invalid type: floating point `1.0`, expected u32"},
        ReadCase{"VisualParserMetadata", R"({"extension_id":"e","extension_version":"1","model_id":"m"})",
                 "missing field `model_version`"},
        ReadCase{"VisualCaptureProvenance", R"({"capture_id":"c"})", "missing field `source`"},
        ReadCase{
            "VisualCaptureProvenance",
            R"({"capture_id":"c","source":["window",1,2],"screenshot":{"reference":"r","height":1,"mime_type":"m"},)"
            R"("action_coordinate_space":["screenshot_pixels"]})",
            "missing field `width`"},
        ReadCase{"VisualParseWarning", R"({"code":"anything","message":"m"})",
                 R"(ok {"code":"anything","message":"m"})"},
        ReadCase{
            "VisualRegion", REGION_BUT(R"(,"confidence":0.9)"),
            R"(ok {"bounds":{"height":5,"width":10,"x":0,"y":0},"confidence":0.9,"id":"r","interactive":false,)"
            R"("kind":"text"})"},
        ReadCase{
            "VisualRegion", REGION_BUT(R"(,"confidence":1,"text":null,"reading_order":null,"zz":{})"),
            R"(ok {"bounds":{"height":5,"width":10,"x":0,"y":0},"confidence":1.0,"id":"r","interactive":false,)"
            R"("kind":"text"})"},
        ReadCase{"VisualRegion", REGION_BUT(R"(,"confidence":null)"), "invalid type: null, expected f64"},
        ReadCase{"VisualRegion", REGION_BUT(R"(,"confidence":1,"text":4)"),
                 "invalid type: integer `4`, expected a string"},
        ReadCase{"VisualRegion", REGION_BUT(R"(,"confidence":1,"reading_order":4294967296)"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"VisualRegion", R"({"kind":"Text"})", "unknown variant `Text`, expected `text` or `icon`"},
        ReadCase{"VisualRegion", R"({"kind":{"icon":null}})", "missing field `id`"},
        ReadCase{"VisualRegion", R"({"bounds":1,"text":2})",
                 "invalid type: integer `1`, expected struct VisualRegionBounds"},
        ReadCase{
            "VisualRegion", R"(["r","icon",[0,0,10,5],null,"l",0.5,true])",
            R"(ok {"bounds":{"height":5,"width":10,"x":0,"y":0},"confidence":0.5,"id":"r","interactive":true,)"
            R"("kind":"icon","label":"l"})"},
        ReadCase{"VisualRegion", R"(["r","icon",[0,0,10,5]])",
                 "invalid length 5, expected struct VisualRegion with 10 elements"},
        ReadCase{"VisualRegion", R"(["r","icon",[0,0,10,5],null,null,0.5])",
                 "invalid length 6, expected struct VisualRegion with 10 elements"},
        ReadCase{"VisualRegion", R"(["r","icon",[0,0,10,5],null,null,0.5,true,null,null,null,1])",
                 "invalid length 11, expected fewer elements in array"},
        ReadCase{"VisualRegionBounds", R"({"x":-1})", "invalid value: integer `-1`, expected u32"},
        ReadCase{"VisualRegionBounds", R"({"x":0,"y":0,"w":1,"h":1})", "missing field `width`"},
        // Tagged unions.
        ReadCase{"VisualCaptureSource", R"({"kind":"window","pid":42,"window_id":7,"extra":1})",
                 R"(ok {"kind":"window","pid":42,"window_id":7})"},
        ReadCase{"VisualCaptureSource", R"(["window",42,7])",
                 R"(ok {"kind":"window","pid":42,"window_id":7})"},
        ReadCase{"VisualCaptureSource", R"(["primary_desktop","primary"])",
                 R"(ok {"display_id":"primary","kind":"primary_desktop"})"},
        ReadCase{"VisualCaptureSource", R"({"pid":1,"window_id":2})", "missing field `kind`"},
        ReadCase{"VisualCaptureSource", "[]", "missing field `kind`"},
        ReadCase{"VisualCaptureSource", R"({"kind":"Window"})",
                 "unknown variant `Window`, expected `window` or `primary_desktop`"},
        ReadCase{"VisualCaptureSource", R"({"kind":1})",
                 "invalid type: integer `1`, expected variant identifier"},
        ReadCase{"VisualCaptureSource", R"("window")",
                 R"(invalid type: string "window", expected internally tagged enum VisualCaptureSource)"},
        ReadCase{"VisualCaptureSource", R"({"kind":"window","pid":1})", "missing field `window_id`"},
        ReadCase{"VisualCaptureSource", R"({"kind":"window","window_id":1})", "missing field `pid`"},
        ReadCase{"VisualCaptureSource", R"({"kind":"window","pid":-1,"window_id":1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"VisualCaptureSource", R"({"kind":"window","pid":1,"window_id":1.0})",
                 "invalid type: floating point `1.0`, expected u64"},
        ReadCase{"VisualCaptureSource", R"({"kind":"primary_desktop"})", "missing field `display_id`"},
        ReadCase{"VisualCaptureSource", R"(["window",42])",
                 "invalid length 1, expected struct variant VisualCaptureSource::Window with 2 elements"},
        ReadCase{"VisualCaptureSource", R"(["window",42,7,8])",
                 "invalid length 3, expected 2 elements in sequence"},
        ReadCase{
            "VisualCaptureSource", R"(["primary_desktop"])",
            "invalid length 0, expected struct variant VisualCaptureSource::PrimaryDesktop with 1 element"},
        ReadCase{"VisualCaptureSource", R"(["primary_desktop","a","b"])",
                 "invalid length 2, expected 1 element in sequence"},
        ReadCase{"VisualActionCoordinateSpace", R"({"kind":"screenshot_pixels","m11":1})",
                 R"(ok {"kind":"screenshot_pixels"})"},
        ReadCase{"VisualActionCoordinateSpace", R"(["screenshot_pixels",1])",
                 "invalid length 1, expected 0 elements in sequence"},
        ReadCase{"VisualActionCoordinateSpace",
                 R"({"kind":"affine","m11":1,"m12":0,"m21":0,"m22":1,"tx":10,"ty":20.5})",
                 R"(ok {"kind":"affine","m11":1.0,"m12":0.0,"m21":0.0,"m22":1.0,"tx":10.0,"ty":20.5})"},
        ReadCase{"VisualActionCoordinateSpace", R"({"kind":"affine","m11":1,"m21":0,"m22":1,"tx":10})",
                 "missing field `m12`"},
        ReadCase{"VisualActionCoordinateSpace", R"({"kind":"affine","m11":"1"})",
                 R"(invalid type: string "1", expected f64)"},
        ReadCase{
            "VisualActionCoordinateSpace", R"(["affine",1,2,3,4,5])",
            "invalid length 5, expected struct variant VisualActionCoordinateSpace::Affine with 6 elements"},
        ReadCase{"VisualActionCoordinateSpace", R"(["affine",1,2,3,4,5,6,7])",
                 "invalid length 7, expected 6 elements in sequence"},
        ReadCase{"VisualActionCoordinateSpace", R"({"a":1,"kind":5})",
                 "invalid type: integer `5`, expected variant identifier"},
        ReadCase{"VisualActionCoordinateSpace", R"({"kind":"affine","zz":1})", "missing field `m11`"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

// A valid result, and one change per case: the message of the first rule the change breaks.
Value valid_output() {
  return Value::parse(
      R"({"schema":"ovro.visual_regions_v1","capture":)" CAPTURE R"(,"parser":)" PARSER
      R"(,"regions":[{"id":"a","kind":"text","text":"A","bounds":[0,0,10,5],"confidence":0.5,)"
      R"("interactive":false},{"id":"b","kind":"icon","label":"B","bounds":[90,45,10,5],)"
      R"("confidence":1,"interactive":true,"parent_id":"a"}],"timing":{"duration_ms":10}})");
}

struct CheckCase {
  const char* name;
  std::function<void(Value&)> change;
  std::string_view failure;  // empty: valid
};

void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

class VisualResultCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(VisualResultCheck, ReportsTheFirstBrokenRule) {
  Value output = valid_output();
  GetParam().change(output);
  const auto checked = ovro_driver_contract::validate_tool_output("parse_visual_regions", std::move(output));
  EXPECT_EQ(checked.failure, GetParam().failure);
}

Value& region(Value& output, std::size_t i) {
  return output["regions"][i];
}

const std::string kHex64(64, 'A');

INSTANTIATE_TEST_SUITE_P(
    Rules, VisualResultCheck,
    testing::Values(
        CheckCase{"valid", [](Value&) {}, ""},
        CheckCase{"schema_first",
                  [](Value& o) {
                    o["schema"] = "ovro.visual_regions_v2";
                    o["capture"]["capture_id"] = "";
                  },
                  "visual result schema is not ovro.visual_regions_v1"},
        CheckCase{"blank_capture_id", [](Value& o) { o["capture"]["capture_id"] = "   "; },
                  "capture_id must not be empty"},
        CheckCase{"window_pid_zero",
                  [](Value& o) { o["capture"]["source"] = Value::parse(R"(["window",0,7])"); },
                  "capture source must identify a positive window or the primary display"},
        CheckCase{"display_case", [](Value& o) { o["capture"]["source"]["display_id"] = "Primary"; },
                  "capture source must identify a positive window or the primary display"},
        CheckCase{"blank_reference",
                  [](Value& o) { o["capture"]["screenshot"]["reference"] = "\xE3\x80\x80"; },
                  "screenshot reference must not be empty"},
        CheckCase{"zero_height", [](Value& o) { o["capture"]["screenshot"]["height"] = 0; },
                  "screenshot dimensions must be positive"},
        CheckCase{"jpeg", [](Value& o) { o["capture"]["screenshot"]["mime_type"] = "image/jpeg"; },
                  "screenshot mime_type must be image/png"},
        CheckCase{"upper_hex_passes", [](Value& o) { o["capture"]["screenshot"]["sha256"] = kHex64; }, ""},
        CheckCase{"short_hex", [](Value& o) { o["capture"]["screenshot"]["sha256"] = std::string(63, 'a'); },
                  "screenshot sha256 must be a 64-character hex digest"},
        CheckCase{"bad_hex",
                  [](Value& o) { o["capture"]["screenshot"]["sha256"] = std::string(63, 'a') + "g"; },
                  "screenshot sha256 must be a 64-character hex digest"},
        CheckCase{"singular",
                  [](Value& o) {
                    o["capture"]["action_coordinate_space"] = Value::parse(R"(["affine",1,2,2,4,0,0])");
                  },
                  "action coordinate transform must be finite and invertible"},
        CheckCase{"identity",
                  [](Value& o) {
                    o["capture"]["action_coordinate_space"] = Value::parse(R"(["affine",1,0,0,1,0,0])");
                  },
                  ""},
        CheckCase{"tab_captured_at", [](Value& o) { o["capture"]["captured_at"] = "\t"; },
                  "optional capture metadata must not be empty"},
        CheckCase{"blank_runtime", [](Value& o) { o["parser"]["runtime"] = " "; },
                  "parser and model identifiers and versions must not be empty"},
        CheckCase{"bad_fixture_digest", [](Value& o) { o["parser"]["fixture_sha256"] = "abc"; },
                  "parser and model identifiers and versions must not be empty"},
        CheckCase{"blank_request", [](Value& o) { o["request_id"] = ""; },
                  "request_id must not be empty when present"},
        CheckCase{"blank_warning",
                  [](Value& o) { o["warnings"] = Value::parse(R"([{"code":"c","message":"\n"}])"); },
                  "warning code and message must not be empty"},
        CheckCase{"timing_over",
                  [](Value& o) {
                    o["timing"] = Value::parse(R"({"duration_ms":10,"preprocess_ms":6,"inference_ms":5})");
                  },
                  "timing components must not exceed total duration"},
        CheckCase{
            "timing_overflow",
            [](Value& o) {
              o["timing"] = Value::parse(
                  R"({"duration_ms":18446744073709551615,"preprocess_ms":18446744073709551615,"inference_ms":1})");
            },
            "timing components must not exceed total duration"},
        CheckCase{"timing_exact",
                  [](Value& o) { o["timing"] = Value::parse(R"({"duration_ms":10,"inference_ms":10})"); },
                  ""},
        CheckCase{"blank_id_before_duplicates",
                  [](Value& o) {
                    region(o, 1)["id"] = "a";
                    region(o, 1)["parent_id"] = nullptr;
                    o["regions"].push_back(region(o, 0));
                    o["regions"][2]["id"] = "";
                  },
                  "visual region id must not be empty"},
        CheckCase{"duplicate_before_zero_width",
                  [](Value& o) {
                    region(o, 0)["bounds"][2] = 0;
                    region(o, 1)["id"] = "a";
                  },
                  "visual region ids must be unique within a result"},
        CheckCase{"zero_width", [](Value& o) { region(o, 0)["bounds"][2] = 0; },
                  "visual region width and height must be positive"},
        CheckCase{"bounds_overflow",
                  [](Value& o) { region(o, 0)["bounds"] = Value::parse("[4294967290,0,10,5]"); },
                  "visual region bounds exceed the screenshot"},
        CheckCase{"one_past_edge", [](Value& o) { region(o, 1)["bounds"][0] = 91; },
                  "visual region bounds exceed the screenshot"},
        CheckCase{"confidence_above", [](Value& o) { region(o, 0)["confidence"] = 1.5; },
                  "region confidence must be finite and between 0 and 1"},
        CheckCase{"confidence_zero", [](Value& o) { region(o, 0)["confidence"] = 0; }, ""},
        CheckCase{"icon_with_text_only",
                  [](Value& o) {
                    region(o, 1).erase("label");
                    region(o, 1)["text"] = "B";
                  },
                  "text and icon regions require matching content"},
        CheckCase{"blank_label", [](Value& o) { region(o, 1)["label"] = ""; },
                  "text and icon regions require matching content"},
        CheckCase{"own_group", [](Value& o) { region(o, 0)["group_id"] = "a"; },
                  "a region cannot parent or group itself"},
        CheckCase{"dangling_parent", [](Value& o) { region(o, 0)["parent_id"] = "zz"; },
                  "parent_id and group_id must reference a result region"},
        CheckCase{"two_cycle", [](Value& o) { region(o, 0)["parent_id"] = "b"; },
                  "parent_id references must not form a cycle"},
        CheckCase{"chain_without_loop",
                  [](Value& o) {
                    o["regions"].push_back(region(o, 1));
                    o["regions"][2]["id"] = "c";
                    o["regions"][2]["parent_id"] = "b";
                  },
                  ""}),
    velkor_test::case_name(&CheckCase::name));

// A long chain is checked in one pass; a cycle at its far end is still found.
TEST(VisualParentChain, LongChainsAndAFarCycle) {
  visual::ParseVisualRegionsOutput output =
      *ovro_driver_contract::read<visual::ParseVisualRegionsOutput>(valid_output());
  const auto first = output.regions[0];
  output.regions.clear();
  constexpr std::size_t kCount = 20000;
  for (std::size_t i = 0; i < kCount; ++i) {
    auto next = first;
    next.id = "r" + std::to_string(i);
    if (i > 0) {
      next.parent_id = "r" + std::to_string(i - 1);
    }
    output.regions.push_back(std::move(next));
  }
  EXPECT_TRUE(visual::validate_parse_visual_regions_output(output));
  output.regions[0].parent_id = "r" + std::to_string(kCount - 1);
  const auto checked = visual::validate_parse_visual_regions_output(output);
  ASSERT_FALSE(checked);
  EXPECT_EQ(visual::visual_contract_error_message(checked.error()),
            "parent_id references must not form a cycle");
}

TEST(VisualSchemas, TaggedUnionsAndTheErrorRecord) {
  const auto source = ovro_driver_contract::published_schema_by_name("VisualCaptureSource");
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)["oneOf"][0]["required"].dump(), R"(["kind","pid","window_id"])");
  EXPECT_EQ((*source)["oneOf"][0]["properties"]["pid"].dump(), R"({"minimum":0,"type":"integer"})");
  EXPECT_EQ((*source)["oneOf"][1]["properties"]["display_id"].dump(), R"({"const":"primary"})");
  const auto space = ovro_driver_contract::published_schema_by_name("VisualActionCoordinateSpace");
  ASSERT_TRUE(space);
  EXPECT_EQ((*space)["oneOf"][0]["required"].dump(), R"(["kind"])");
  EXPECT_EQ((*space)["oneOf"][0]["type"], "object");
  EXPECT_EQ((*space)["oneOf"][1]["required"].dump(), R"(["kind","m11","m12","m21","m22","tx","ty"])");
  const auto tool = ovro_driver_contract::published_schema_by_name("parse_visual_regions");
  ASSERT_TRUE(tool);
  EXPECT_EQ((*tool)["input"]["required"].dump(), R"(["capture_id"])");
  EXPECT_EQ((*tool)["input"]["properties"]["capture_id"]["minLength"], 1);
  EXPECT_EQ((*tool)["input"]["properties"]["options"]["default"].dump(), "{}");
  EXPECT_EQ((*tool)["error"]["required"].dump(), R"(["code","message","retryable"])");
  EXPECT_EQ((*tool)["error"]["properties"]["code"]["enum"].size(), 16u);
  EXPECT_EQ((*tool)["output"]["required"].dump(), R"(["schema","capture","parser","regions","timing"])");
}

}  // namespace
