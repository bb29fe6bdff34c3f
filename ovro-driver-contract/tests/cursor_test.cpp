// Agent cursor types read back from JSON, and the cursor cue of a tool call.

#include "ovro_driver_contract/cursor.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "read_case.hpp"

namespace {

using namespace ovro_driver_contract::cursor;
using ovro_driver_contract::Value;

class CursorReading : public testing::TestWithParam<ReadCase> {};

TEST_P(CursorReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, CursorReading,
    testing::Values(
        ReadCase{"CursorMotionEffects", R"({"trail":null})", "ok {}"},
        ReadCase{"CursorMotionEffects", R"({"trail":true,"squish":false})",
                 R"(ok {"squish":false,"trail":true})"},
        ReadCase{"CursorMotionEffects", "[]", "ok {}"},
        ReadCase{"CursorMotionEffects", R"([true,null,false])", R"(ok {"magnet":false,"trail":true})"},
        ReadCase{"CursorMotionEffects", R"([true,true,true,true,true,true])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"CursorMotionEffects", R"({"trail":true,"sparkle":true})",
                 "unknown field `sparkle`, expected one of `trail`, `glow`, `magnet`, `ripple`, `squish`"},
        ReadCase{"CursorMotionEffects", R"({"glow":"yes"})",
                 R"(invalid type: string "yes", expected a boolean)"},
        ReadCase{"CursorMotionEffects", "7",
                 "invalid type: integer `7`, expected struct CursorMotionEffects"},
        ReadCase{"CursorMotionEffectsOutput",
                 R"({"trail":true,"glow":false,"magnet":false,"ripple":true,"squish":false,"x":1})",
                 R"(ok {"glow":false,"magnet":false,"ripple":true,"squish":false,"trail":true})"},
        ReadCase{"CursorMotionEffectsOutput", R"({"trail":true})", "missing field `glow`"},
        ReadCase{"CursorMotionEffectsOutput", R"([true,true,true,true])",
                 "invalid length 4, expected struct CursorMotionEffectsOutput with 5 elements"},
        ReadCase{"CursorThemeSelection", R"({"theme_id":"neon"})",
                 R"(ok {"reduced_motion":"auto","theme_id":"neon"})"},
        ReadCase{"CursorThemeSelection", R"({"theme_id":"neon","sparkle":1})",
                 R"(ok {"reduced_motion":"auto","theme_id":"neon"})"},
        ReadCase{"CursorThemeSelection", R"({"reduced_motion":"on"})", "missing field `theme_id`"},
        ReadCase{"CursorThemeSelection", R"({"theme_id":"neon","reduced_motion":null})",
                 "invalid type: null, expected string or map"},
        ReadCase{"CursorThemeSelection", R"(["neon"])", R"(ok {"reduced_motion":"auto","theme_id":"neon"})"},
        ReadCase{"CursorThemeSelection", R"(["neon",{"off":null}])",
                 R"(ok {"reduced_motion":"off","theme_id":"neon"})"},
        ReadCase{"CursorThemeSelection", "[]",
                 "invalid length 0, expected struct CursorThemeSelection with 2 elements"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

struct CueCase {
  std::string_view tool;
  std::string_view arguments;
  std::optional<CursorCue> cue;
};

void PrintTo(const CueCase& c, std::ostream* os) {
  *os << c.tool << ' ' << c.arguments;
}

class CursorCueOfTool : public testing::TestWithParam<CueCase> {};

TEST_P(CursorCueOfTool, FollowsTheNameAndArguments) {
  EXPECT_EQ(cursor_action_for_tool(GetParam().tool, Value::parse(GetParam().arguments)), GetParam().cue);
}

constexpr CursorCue cue(CursorAction action, CursorCueTarget target, CursorCueDelivery delivery) {
  return {action, target, delivery};
}
using A = CursorAction;
using T = CursorCueTarget;
using D = CursorCueDelivery;

INSTANTIATE_TEST_SUITE_P(
    Table, CursorCueOfTool,
    testing::Values(
        CueCase{"click", R"({"element_token":"s0000000a:1","x":3})",
                cue(A::click, T::element, D::unspecified)},
        CueCase{"click", R"({"element_token":null,"x":3})", cue(A::click, T::point, D::unspecified)},
        CueCase{"click", R"({"element_token":null})", cue(A::click, T::none, D::unspecified)},
        CueCase{"click", R"({"y":null})", cue(A::click, T::point, D::unspecified)},
        CueCase{"browser_click", R"({"element_token":"s0000000a:1"})",
                cue(A::click, T::browser, D::unspecified)},
        CueCase{"invoke_menu", R"({"element_token":"s0000000a:1"})", cue(A::app, T::none, D::unspecified)},
        CueCase{"set_window_frame", R"({"x":1})", cue(A::app, T::none, D::unspecified)},
        CueCase{"click", R"({"delivery_mode":null,"background":true})",
                cue(A::click, T::none, D::background)},
        CueCase{"click", R"({"delivery_mode":5,"delivery":"foreground"})",
                cue(A::click, T::none, D::unspecified)},
        CueCase{"click", R"({"delivery_mode":5,"delivery":"foreground","background":false})",
                cue(A::click, T::none, D::foreground)},
        CueCase{"click", R"({"delivery":"foreground"})", cue(A::click, T::none, D::foreground)},
        CueCase{"click", R"({"delivery_mode":"background_ax"})", cue(A::click, T::none, D::background)},
        CueCase{"scroll", R"({"delivery_mode":"background_pixel"})", cue(A::scroll, T::none, D::background)},
        CueCase{"drag", R"({"delivery_mode":"FOREGROUND","background":true})",
                cue(A::drag, T::none, D::background)},
        CueCase{"type_text", R"({"background":"yes"})", cue(A::text, T::none, D::unspecified)},
        CueCase{"list_apps", "{}", cue(A::app, T::none, D::unspecified)},
        CueCase{"list_windows", "{}", cue(A::app, T::none, D::unspecified)},
        CueCase{"get_screen_size", "null", cue(A::observe, T::none, D::unspecified)},
        CueCase{"move_cursor", R"([1,2])", cue(A::navigate, T::none, D::unspecified)},
        CueCase{"hotkey", "{}", cue(A::key, T::none, D::unspecified)},
        CueCase{"download_file", "{}", cue(A::transfer, T::none, D::unspecified)},
        CueCase{"get_recording_state", "{}", cue(A::record, T::none, D::unspecified)},
        CueCase{"install_extension", "{}", cue(A::system, T::none, D::unspecified)},
        CueCase{"browser_close", "{}", cue(A::system, T::browser, D::unspecified)},
        CueCase{"Click", "{}", std::nullopt}, CueCase{" click", "{}", std::nullopt},
        CueCase{"", "{}", std::nullopt}, CueCase{"verify_state", "{}", std::nullopt},
        CueCase{"clipboard_read", "{}", std::nullopt}, CueCase{"set_agent_cursor_theme", "{}", std::nullopt}),
    velkor_test::case_name(&CueCase::tool, &CueCase::arguments));

TEST(ActionTargetReading, ReadsEitherKindAndWritesItBack) {
  using ovro_driver_contract::inputs::ActionTarget;
  auto outcome = [](std::string_view json) {
    auto target = ovro_driver_contract::read<ActionTarget>(Value::parse(json));
    return target ? "ok " + ovro_driver_contract::write(*target).dump() : target.error().message;
  };
  EXPECT_EQ(outcome(R"({"kind":"window","pid":42,"window_id":7})"),
            R"(ok {"kind":"window","pid":42,"window_id":7})");
  EXPECT_EQ(outcome(R"({"kind":"desktop","display_id":"primary","note":1})"),
            R"(ok {"display_id":"primary","kind":"desktop"})");
  EXPECT_EQ(outcome(R"({"kind":"window","pid":1})"), "missing field `window_id`");
  EXPECT_EQ(outcome(R"({"kind":"display","display_id":"primary"})"),
            "unknown variant `display`, expected `window` or `desktop`");
  EXPECT_EQ(outcome(R"({"pid":1})"), "missing field `kind`");
  EXPECT_EQ(outcome(R"({"kind":"window","pid":-1,"window_id":1})"),
            "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(outcome("[]"), "invalid type: sequence, expected internally tagged enum ActionTarget");
}

}  // namespace
