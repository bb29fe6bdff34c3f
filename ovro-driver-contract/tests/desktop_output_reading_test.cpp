// Reading the screen, desktop-state and clipboard results, their remainder maps, and the checks run
// after reading.

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/desktop_outputs.hpp"
#include "read_case.hpp"

namespace {

using ovro_driver_contract::Value;

class DesktopOutputReading : public testing::TestWithParam<ReadCase> {};

TEST_P(DesktopOutputReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

#define DESKTOP_REQUIRED                                                                             \
  R"("platform":"linux","display":"d","screenshot_width":4,"screenshot_height":3,"screen_width":4,)" \
  R"("screen_height":3,"scale_factor":1,"screenshot_mime_type":"image/png")"

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopOutputReading,
    testing::Values(
        ReadCase{"ScreenSizeOutput", R"({"width":1920,"height":1080,"scale_factor":1.5,"display_id":7})",
                 R"(ok {"display_id":7,"height":1080.0,"scale_factor":1.5,"width":1920.0})"},
        ReadCase{"ScreenSizeOutput", R"({"width":1,"height":2,"scale_factor":1,"b":null,"a":[true]})",
                 R"(ok {"a":[true],"b":null,"height":2.0,"scale_factor":1.0,"width":1.0})"},
        ReadCase{"ScreenSizeOutput", R"({"a":1,"b":2})", "missing field `width`"},
        ReadCase{"ScreenSizeOutput", R"({"Width":1,"height":2,"scale_factor":1})", "missing field `width`"},
        ReadCase{"ScreenSizeOutput", "[1,2,3]", "invalid type: sequence, expected struct ScreenSizeOutput"},
        ReadCase{"CursorPositionOutput", "{}", "ok {}"},
        ReadCase{"CursorPositionOutput", R"({"x":null,"X":3})", R"(ok {"X":3})"},
        ReadCase{"CursorPositionOutput", "[]",
                 "invalid type: sequence, expected struct CursorPositionOutput"},
        ReadCase{
            "DesktopStateOutput", "{" DESKTOP_REQUIRED R"(,"monitor":{"id":2},"zeta":"z"})",
            R"(ok {"display":"d","monitor":{"id":2},"platform":"linux","scale_factor":1.0,)"
            R"("screen_height":3,"screen_width":4,"screenshot_height":3,"screenshot_mime_type":"image/png",)"
            R"("screenshot_width":4,"zeta":"z"})"},
        ReadCase{"DesktopStateOutput", R"({"screen_width":1})", "missing field `platform`"},
        ReadCase{"DesktopStateOutput", R"({"display":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"DesktopStateOutput", R"({"screen_width":-1})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"DesktopStateOutput", R"({"screen_width":1.5})",
                 "invalid type: floating point `1.5`, expected u64"},
        ReadCase{"DesktopStateOutput", R"({"scale_factor":"2"})",
                 R"(invalid type: string "2", expected f64)"},
        ReadCase{"DesktopStateOutput", R"({"platform":"Linux"})",
                 "unknown variant `Linux`, expected one of `macos`, `windows`, `linux`"},
        ReadCase{
            "DesktopStateOutput",
            "{" DESKTOP_REQUIRED R"(,"screenshot_file_path":null,"agent_overlay_capture":null})",
            R"(ok {"display":"d","platform":"linux","scale_factor":1.0,"screen_height":3,"screen_width":4,)"
            R"("screenshot_height":3,"screenshot_mime_type":"image/png","screenshot_width":4})"},
        ReadCase{"DesktopStateOutput",
                 "{" DESKTOP_REQUIRED
                 R"(,"agent_overlay_capture":{"status":"excluded","method":"m","note":1}})",
                 "unknown field `note`, expected one of `status`, `method`, `reason`"},
        ReadCase{"AgentOverlayCapture", R"(["not_present"])", R"(ok {"status":"not_present"})"},
        ReadCase{"AgentOverlayCapture", "[]",
                 "invalid length 0, expected struct AgentOverlayCapture with 3 elements"},
        ReadCase{"AgentOverlayCapture", R"(["excluded","m",null,1])",
                 "invalid length 4, expected fewer elements in array"},
        ReadCase{"AgentOverlayCapture", R"("excluded")",
                 R"(invalid type: string "excluded", expected struct AgentOverlayCapture)"},
        ReadCase{
            "ClipboardReadOutput",
            R"({"supported":true,"types":[],"privacy_sensitive":true,)"
            R"("content_redacted_from_telemetry":true,"other":{}})",
            R"(ok {"content_redacted_from_telemetry":true,"privacy_sensitive":true,"supported":true,"types":[]})"},
        ReadCase{"ClipboardReadOutput", R"([true,["text/plain"],null,true,true])",
                 R"(ok {"content_redacted_from_telemetry":true,"privacy_sensitive":true,"supported":true,)"
                 R"("types":["text/plain"]})"},
        ReadCase{"ClipboardReadOutput", R"([true,[]])",
                 "invalid length 2, expected struct ClipboardReadOutput with 5 elements"},
        ReadCase{"ClipboardReadOutput", R"([true,[],null,true,true,1])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"ClipboardWriteOutput", R"({"supported":true,"types":[]})", "missing field `written_type`"},
        ReadCase{"ClipboardWriteOutput", R"({"supported":null})", "invalid type: null, expected a boolean"},
        ReadCase{"ClipboardWriteOutput", R"({"types":["a",1]})",
                 "invalid type: integer `1`, expected a string"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

struct CheckCase {
  std::string_view tool;
  std::string_view json;
  std::string_view failure;  // empty: valid
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.tool << ' ' << c.json;
}

class DesktopOutputCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(DesktopOutputCheck, ReportsTheFirstBrokenRule) {
  const auto checked =
      ovro_driver_contract::validate_tool_output(GetParam().tool, Value::parse(GetParam().json));
  EXPECT_EQ(checked.failure, GetParam().failure);
  EXPECT_EQ(checked.outcome, GetParam().failure.empty()
                                 ? ovro_driver_contract::ToolOutputValidation::Outcome::valid
                                 : ovro_driver_contract::ToolOutputValidation::Outcome::invalid);
}

#define DESKTOP_PNG_WITH(overlay) "{" DESKTOP_REQUIRED R"(,"agent_overlay_capture":)" overlay "}"
constexpr std::string_view kOverlayRule =
    "agent_overlay_capture: excluded requires only method, not_excluded requires only reason, not_present "
    "carries "
    "neither";

INSTANTIATE_TEST_SUITE_P(
    Checks, DesktopOutputCheck,
    testing::Values(
        CheckCase{"get_desktop_state", "{" DESKTOP_REQUIRED "}", ""},
        CheckCase{
            "get_desktop_state",
            R"({"platform":"linux","display":"d","screenshot_width":4,"screenshot_height":3,"screen_width":4,)"
            R"("screen_height":3,"scale_factor":1,"screenshot_mime_type":"image/PNG"})",
            "screenshot_mime_type must be image/png"},
        CheckCase{
            "get_desktop_state",
            R"({"platform":"linux","display":"d","screenshot_width":4,"screenshot_height":3,"screen_width":4,)"
            R"("screen_height":3,"scale_factor":1,"screenshot_mime_type":"image/jpeg"})",
            "screenshot_mime_type must be image/png"},
        CheckCase{"get_desktop_state", DESKTOP_PNG_WITH(R"({"status":"excluded","method":""})"), ""},
        CheckCase{"get_desktop_state", DESKTOP_PNG_WITH(R"({"status":"excluded"})"), kOverlayRule},
        CheckCase{"get_desktop_state", DESKTOP_PNG_WITH(R"({"status":"not_present","reason":"r"})"),
                  kOverlayRule},
        CheckCase{"get_desktop_state", DESKTOP_PNG_WITH(R"({"status":"not_excluded","reason":"r"})"), ""},
        CheckCase{"get_desktop_state",
                  DESKTOP_PNG_WITH(R"({"status":"not_excluded","reason":"r","method":"m"})"), kOverlayRule},
        CheckCase{"get_desktop_state", DESKTOP_PNG_WITH("null"), ""},
        CheckCase{"get_desktop_state", "[]", "invalid type: sequence, expected struct DesktopStateOutput"},
        CheckCase{"clipboard_read",
                  R"({"supported":false,"types":[],"privacy_sensitive":false,)"
                  R"("content_redacted_from_telemetry":false})",
                  "successful clipboard reads must be supported"},
        CheckCase{"clipboard_read",
                  R"({"supported":true,"types":[],"text":null,"privacy_sensitive":true,)"
                  R"("content_redacted_from_telemetry":true})",
                  ""},
        CheckCase{"clipboard_read",
                  R"({"supported":true,"types":[],"privacy_sensitive":true,)"
                  R"("content_redacted_from_telemetry":false})",
                  "clipboard privacy metadata must remain enabled"},
        CheckCase{"clipboard_write",
                  R"({"supported":true,"written_type":"TEXT","types":[],"privacy_sensitive":true,)"
                  R"("content_redacted_from_telemetry":true})",
                  "written_type must be text, image, or file_url"},
        CheckCase{"clipboard_write",
                  R"({"supported":true,"written_type":"file_url","types":[],)"
                  R"("privacy_sensitive":true,"content_redacted_from_telemetry":false})",
                  "clipboard privacy metadata must remain enabled"},
        CheckCase{"clipboard_write",
                  R"({"supported":false,"written_type":"image","types":[],)"
                  R"("privacy_sensitive":true,"content_redacted_from_telemetry":true})",
                  "successful clipboard writes must be supported"},
        CheckCase{"get_screen_size", "[1,2,3]", "invalid type: sequence, expected struct ScreenSizeOutput"},
        CheckCase{"get_cursor_position", R"({"x":1,"y":2,"available":true,"source":"os"})", ""}),
    velkor_test::case_name(&CheckCase::tool, &CheckCase::json));

TEST(DesktopOutputSchemas, RemainderTypesAdmitEveryOtherMember) {
  const auto desktop = ovro_driver_contract::published_schema_by_name("DesktopStateOutput");
  ASSERT_TRUE(desktop);
  EXPECT_EQ((*desktop)["additionalProperties"], true);
  EXPECT_EQ((*desktop)["required"].dump(),
            R"(["platform","display","screenshot_width","screenshot_height","screen_width","screen_height",)"
            R"("scale_factor","screenshot_mime_type"])");
  EXPECT_EQ((*desktop)["properties"]["agent_overlay_capture"]["additionalProperties"], false);
  EXPECT_EQ((*desktop)["properties"]["platform"]["enum"].dump(), R"(["macos","linux","windows"])");
  const auto cursor = ovro_driver_contract::published_schema_by_name("CursorPositionOutput");
  ASSERT_TRUE(cursor);
  EXPECT_FALSE(cursor->contains("required"));
}

}  // namespace
