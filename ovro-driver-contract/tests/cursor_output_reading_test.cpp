// Reading the agent-cursor results and the motion settings a session start carries: the same twelve
// keys in two orders, presences and unknown-member policies.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "read_case.hpp"

namespace {

using ovro_driver_contract::Value;

class CursorOutputReading : public testing::TestWithParam<ReadCase> {};

TEST_P(CursorOutputReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

#define NINE                                                                           \
  R"("start_handle":0.3,"end_handle":0.3,"arc_size":0.25,"arc_flow":0,"spring":0.72,)" \
  R"("glide_duration_ms":1430,"dwell_after_click_ms":80,"idle_hide_ms":15000,"turn_radius":80)"
#define NINE_CANONICAL                                                                     \
  R"("arc_flow":0.0,"arc_size":0.25,"dwell_after_click_ms":80.0,"end_handle":0.3,)"        \
  R"("glide_duration_ms":1430.0,"idle_hide_ms":15000.0,"spring":0.72,"start_handle":0.3,)" \
  R"("turn_radius":80.0)"
#define THEME R"({"id":"t","version":"1","profile":"p","reduced_motion":"auto"})"
#define VISUAL                                                                                    \
  R"({"requested_action":"click","resolved_action":"idle","modifiers":[],"phase":"p","frame":1,)" \
  R"("preempted_count":0})"

constexpr std::string_view kSelectionKeys =
    "one of `style`, `timing`, `effects`, `start_handle`, `end_handle`, `arc_size`, `arc_flow`, `spring`, "
    "`glide_duration_ms`, `dwell_after_click_ms`, `idle_hide_ms`, `turn_radius`";

INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorOutputReading,
    testing::Values(
        ReadCase{"CursorMotionOutput", "{" NINE "}", "ok {" NINE_CANONICAL "}"},
        ReadCase{"CursorMotionOutput", "{" NINE R"(,"style":null,"timing":null,"effects":null,"other":1})",
                 "ok {" NINE_CANONICAL "}"},
        // Parameters first in the output record; a short array may stop after them.
        ReadCase{"CursorMotionOutput", "[0.3,0.3,0.25,0,0.72,1430,80,15000,80]", "ok {" NINE_CANONICAL "}"},
        ReadCase{"CursorMotionOutput", R"([0.3,0.3,0.25,0,0.72,1430,80,15000,80,"dubins","fitts"])",
                 R"(ok {"arc_flow":0.0,"arc_size":0.25,"dwell_after_click_ms":80.0,"end_handle":0.3,)"
                 R"("glide_duration_ms":1430.0,"idle_hide_ms":15000.0,"spring":0.72,"start_handle":0.3,)"
                 R"("style":"classic","timing":"fitts","turn_radius":80.0})"},
        ReadCase{"CursorMotionOutput", "[0.3,0.3,0.25,0,0.72,1430,80,15000]",
                 "invalid length 8, expected struct CursorMotionOutput with 12 elements"},
        ReadCase{"CursorMotionOutput", "{}", "missing field `start_handle`"},
        ReadCase{"CursorMotionOutput", R"({"glide_duration_ms":"1430"})",
                 R"(invalid type: string "1430", expected f64)"},
        ReadCase{"CursorMotionOutput", "{" NINE R"(,"timing":"slow"})",
                 "unknown variant `slow`, expected one of `native`, `fitts`, `fixed`"},
        ReadCase{"CursorMotionOutput", "{" NINE R"(,"effects":{"trail":true,"glow":true}})",
                 "missing field `magnet`"},
        ReadCase{"CursorMotionOutput", "{" NINE R"(,"effects":true})",
                 "invalid type: boolean `true`, expected struct CursorMotionEffectsOutput"},
        // Style, timing and effects first in the selection; every field optional, unknown keys rejected.
        ReadCase{"CursorMotionSelection", R"(["classic"])", R"(ok {"style":"classic"})"},
        ReadCase{"CursorMotionSelection", R"(["dc-comet-swoop","fixed",null,0.5])",
                 R"(ok {"start_handle":0.5,"style":"comet_swoop","timing":"fixed"})"},
        ReadCase{"CursorMotionSelection", "[]", "ok {}"},
        ReadCase{"CursorMotionSelection", "[null,null,null,1,2,3,4,5,6,7,8,9,10]",
                 "invalid length 13, expected fewer elements in array"},
        ReadCase{"CursorMotionSelection", "{}", "ok {}"},
        ReadCase{"CursorMotionSelection", R"({"effects":null})", "ok {}"},
        ReadCase{"CursorMotionSelection", R"({"style":"classic","glow":true})",
                 "unknown field `glow`, expected " + std::string(kSelectionKeys)},
        ReadCase{"CursorMotionSelection", R"({"effects":{"trail":true,"glow":true}})",
                 R"(ok {"effects":{"glow":true,"trail":true}})"},
        ReadCase{"CursorMotionSelection", R"({"effects":true})",
                 "invalid type: boolean `true`, expected struct CursorMotionEffects"},
        ReadCase{"CursorMotionSelection", R"({"style":3})",
                 "invalid type: integer `3`, expected string or map"},
        ReadCase{"CursorMotionSelection", R"({"style":"swoop"})",
                 "unknown variant `swoop`, expected one of `dc-signature-arc`, `signature_arc`, "
                 "`dc-spring-settle`, `spring_settle`, `dc-magnetic`, `magnetic`, `comet_swoop`, "
                 "`dc-comet-swoop`, `adaptive`, `adaptive-auto`, `classic`, `dubins`, `dubins-glide`"},
        ReadCase{"CursorMotionSelection", R"("classic")",
                 R"(invalid type: string "classic", expected struct CursorMotionSelection)"},
        ReadCase{"CursorThemeOutput", R"({"id":"t","version":"1","profile":"p","reduced_motion":"on"})",
                 R"(ok {"id":"t","profile":"p","reduced_motion":"on","version":"1"})"},
        ReadCase{"CursorThemeOutput", R"({"id":"t","version":"1","reduced_motion":"on"})",
                 "missing field `profile`"},
        ReadCase{"CursorThemeOutput", R"(["t","1","p","off"])",
                 "invalid length 4, expected struct CursorThemeOutput with 5 elements"},
        ReadCase{"CursorThemeOutput", R"({"reduced_motion":null})",
                 "invalid type: null, expected string or map"},
        ReadCase{"CursorVisualOutput", R"({"frame":-1})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"CursorVisualOutput", R"({"frame":2.5})",
                 "invalid type: floating point `2.5`, expected u64"},
        ReadCase{"CursorVisualOutput", R"({"modifiers":"shift"})",
                 R"(invalid type: string "shift", expected a sequence)"},
        ReadCase{"GetAgentCursorStateOutput",
                 R"({"session":"s","enabled":true,"position":{"x":10,"y":20.5},"theme":)" THEME
                 R"(,"visual_state":)" VISUAL R"(,"motion":{)" NINE "}}",
                 R"(ok {"enabled":true,"motion":{)" NINE_CANONICAL R"(},"position":{"x":10.0,"y":20.5},)"
                 R"("session":"s","theme":{"id":"t","profile":"p","reduced_motion":"auto","version":"1"},)"
                 R"("visual_state":{"frame":1,"modifiers":[],"phase":"p","preempted_count":0,)"
                 R"("requested_action":"click","resolved_action":"idle"}})"},
        ReadCase{
            "GetAgentCursorStateOutput", R"(["s",false,null,)" THEME "," VISUAL R"(,[0,0,0,0,0,0,0,0,0]])",
            R"(ok {"enabled":false,"motion":{"arc_flow":0.0,"arc_size":0.0,"dwell_after_click_ms":0.0,)"
            R"("end_handle":0.0,"glide_duration_ms":0.0,"idle_hide_ms":0.0,"spring":0.0,"start_handle":0.0,)"
            R"("turn_radius":0.0},"session":"s","theme":{"id":"t","profile":"p","reduced_motion":"auto",)"
            R"("version":"1"},"visual_state":{"frame":1,"modifiers":[],"phase":"p","preempted_count":0,)"
            R"("requested_action":"click","resolved_action":"idle"}})"},
        ReadCase{"GetAgentCursorStateOutput", R"(["s",false,null,1,2])",
                 "invalid type: integer `1`, expected struct CursorThemeOutput"},
        ReadCase{"GetAgentCursorStateOutput", R"(["s",false])",
                 "invalid length 2, expected struct GetAgentCursorStateOutput with 6 elements"},
        ReadCase{"GetAgentCursorStateOutput", R"({"theme":null})",
                 "invalid type: null, expected struct CursorThemeOutput"},
        ReadCase{"GetAgentCursorStateOutput",
                 R"({"session":"s","enabled":true,"theme":)" THEME R"(,"visual_state":)" VISUAL "}",
                 "missing field `motion`"},
        ReadCase{"SetAgentCursorEnabledOutput", R"({"session":"s","enabled":"yes"})",
                 R"(invalid type: string "yes", expected a boolean)"},
        ReadCase{"SetAgentCursorEnabledOutput", R"({"session":"s","enabled":true,"x":[]})",
                 R"(ok {"enabled":true,"session":"s"})"},
        ReadCase{
            "SetAgentCursorThemeOutput", R"(["s",["t","1","p","on","fb"]])",
            R"(ok {"session":"s","theme":{"fallback":"fb","id":"t","profile":"p","reduced_motion":"on","version":"1"}})"},
        ReadCase{"CursorThemeSelection", R"(["night"])",
                 R"(ok {"reduced_motion":"auto","theme_id":"night"})"},
        ReadCase{"CursorThemeSelection", R"({"theme_id":"night","reduced_motion":null})",
                 "invalid type: null, expected string or map"},
        ReadCase{"CursorThemeSelection", R"({"theme_id":"night","reduced_motion":{"on":true}})",
                 "invalid type: boolean `true`, expected unit"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

TEST(CursorOutputSchemas, OptionalMotionFieldsAreNotRequired) {
  const auto motion = ovro_driver_contract::published_schema_by_name("set_agent_cursor_motion");
  ASSERT_TRUE(motion);
  const Value& output = (*motion)["output"]["properties"]["motion"];
  EXPECT_EQ(output["required"].dump(),
            R"(["start_handle","end_handle","arc_size","arc_flow","spring","glide_duration_ms",)"
            R"("dwell_after_click_ms","idle_hide_ms","turn_radius"])");
  EXPECT_EQ(output["properties"]["effects"]["type"].dump(), R"(["object","null"])");
  const Value& input = (*motion)["input"];
  EXPECT_EQ(input["required"].dump(), R"(["session"])");
  EXPECT_EQ(input["properties"]["spring"]["type"].dump(), R"(["number","null"])");
  EXPECT_FALSE(input["properties"]["spring"].contains("maximum"));
  const auto state = ovro_driver_contract::published_schema_by_name("get_agent_cursor_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["output"]["properties"]["position"]["anyOf"][1].dump(), R"({"type":"null"})");
  EXPECT_EQ((*state)["output"]["required"].dump(),
            R"(["session","enabled","position","theme","visual_state","motion"])");
  const auto theme = ovro_driver_contract::published_schema_by_name("set_agent_cursor_theme");
  ASSERT_TRUE(theme);
  EXPECT_EQ((*theme)["input"]["properties"]["reduced_motion"]["default"], "auto");
}

}  // namespace
