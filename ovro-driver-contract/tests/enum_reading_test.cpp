// Unit enumerations read from a name or from a single-key object whose value is null.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_contract/inputs.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "read_case.hpp"

namespace {

class EnumReading : public testing::TestWithParam<ReadCase> {};

TEST_P(EnumReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

constexpr std::string_view kStyleNames =
    "`dc-signature-arc`, `signature_arc`, `dc-spring-settle`, `spring_settle`, `dc-magnetic`, `magnetic`, "
    "`comet_swoop`, `dc-comet-swoop`, `adaptive`, `adaptive-auto`, `classic`, `dubins`, `dubins-glide`";

INSTANTIATE_TEST_SUITE_P(
    Forms, EnumReading,
    testing::Values(
        ReadCase{"CaptureScope", R"("auto")", R"(ok "auto")"},
        ReadCase{"CaptureScope", R"({"auto":null})", R"(ok "auto")"},
        ReadCase{"CaptureScope", R"("desktop")", R"(ok "desktop")"},
        ReadCase{"CaptureScope", R"({"window":null})", R"(ok "window")"},
        ReadCase{"CaptureScope", R"("Auto")",
                 "unknown variant `Auto`, expected one of `auto`, `window`, `desktop`"},
        ReadCase{"CaptureScope", R"("AUTO")",
                 "unknown variant `AUTO`, expected one of `auto`, `window`, `desktop`"},
        ReadCase{"CaptureScope", R"(" auto")",
                 "unknown variant ` auto`, expected one of `auto`, `window`, `desktop`"},
        ReadCase{"CaptureScope", R"("auto ")",
                 "unknown variant `auto `, expected one of `auto`, `window`, `desktop`"},
        ReadCase{"CaptureScope", "{}", "invalid value: map, expected map with a single key"},
        ReadCase{"CaptureScope", R"({"auto":null,"window":null})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"CaptureScope", R"({"nope":1,"window":null})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"CaptureScope", R"(["auto"])", "invalid type: sequence, expected string or map"},
        ReadCase{"CaptureScope", "0", "invalid type: integer `0`, expected string or map"},
        ReadCase{"CaptureScope", "1", "invalid type: integer `1`, expected string or map"},
        ReadCase{"CaptureScope", "true", "invalid type: boolean `true`, expected string or map"},
        ReadCase{"CaptureScope", "null", "invalid type: null, expected string or map"},
        // The name is matched before the value is looked at.
        ReadCase{"CaptureScope", R"({"Window":{"x":1}})",
                 "unknown variant `Window`, expected one of `auto`, `window`, `desktop`"},
        ReadCase{"CaptureScope", R"({"window":true})", "invalid type: boolean `true`, expected unit"},
        ReadCase{"CaptureScope", R"({"window":{}})", "invalid type: map, expected unit"},
        ReadCase{"CaptureScope", R"({"window":[]})", "invalid type: sequence, expected unit"},
        ReadCase{"EffectiveScope", R"("desktop")", R"(ok "desktop")"},
        ReadCase{"EffectiveScope", R"({"desktop":null})", R"(ok "desktop")"},
        ReadCase{"EffectiveScope", R"({"desktop":{}})", "invalid type: map, expected unit"},
        ReadCase{"EffectiveScope", R"("tab")", "unknown variant `tab`, expected `window` or `desktop`"},
        ReadCase{"EffectiveScope", R"("Window")", "unknown variant `Window`, expected `window` or `desktop`"},
        ReadCase{"EscalationReason", R"("other")", R"(ok "other")"},
        ReadCase{"EscalationReason", R"("Other")",
                 "unknown variant `Other`, expected one of `ax_tree_pixel_mismatch`, "
                 "`background_delivery_failed`, "
                 "`foreground_ineffective`, `no_window_target`, `other`"},
        ReadCase{"ActionEffect", R"({"partial":null})", R"(ok "partial")"},
        ReadCase{"ActionEffect", R"("Confirmed")",
                 "unknown variant `Confirmed`, expected one of `confirmed`, `partial`, `unverifiable`, "
                 "`suspected_noop`, `refused`"},
        ReadCase{"ActionEvidenceKind", R"("x")",
                 "unknown variant `x`, expected `value_readback` or `window_change`"},
        ReadCase{"CursorMotionStyle", R"("dc-magnetic")", R"(ok "magnetic")"},
        ReadCase{"CursorMotionStyle", R"("magnetic")", R"(ok "magnetic")"},
        ReadCase{"CursorMotionStyle", R"("dubins")", R"(ok "classic")"},
        ReadCase{"CursorMotionStyle", R"("dubins-glide")", R"(ok "classic")"},
        ReadCase{"CursorMotionStyle", R"("adaptive-auto")", R"(ok "adaptive")"},
        ReadCase{"CursorMotionStyle", R"({"classic":null})", R"(ok "classic")"},
        ReadCase{"CursorMotionStyle", R"({"classic":null,"magnetic":null})",
                 "invalid value: map, expected map with a single key"},
        ReadCase{"CursorAction", R"("idle")", R"(ok "idle")"},
        ReadCase{"CursorAction", R"("system")", R"(ok "system")"},
        ReadCase{
            "CursorAction", R"("background")",
            "unknown variant `background`, expected one of `idle`, `observe`, `click`, `drag`, `scroll`, "
            "`text`, `key`, `navigate`, `app`, `transfer`, `record`, `system`"},
        ReadCase{"CursorMotionTiming", R"("Fitts")",
                 "unknown variant `Fitts`, expected one of `native`, `fitts`, `fixed`"},
        ReadCase{"CursorReducedMotion", R"("auto")", R"(ok "auto")"},
        // One name, two enumerations: each reader knows only its own table.
        ReadCase{"ActionDeliveryMode", R"("foreground")", R"(ok "foreground")"},
        ReadCase{"ActionEscalationTarget", R"("foreground")", R"(ok "foreground")"},
        ReadCase{"SessionClientKindOutput", R"("cli")", R"(ok "cli")"},
        ReadCase{"SessionTransportOutput", R"("direct")",
                 "unknown variant `direct`, expected one of `cli`, `daemon`, `mcp_stdio`, `mcp_http`"},
        ReadCase{"VerificationStatus", R"("unknown")", R"(ok "unknown")"},
        ReadCase{"ActionDeliveryMode", R"("unknown")", R"(ok "unknown")"},
        ReadCase{"Platform", R"("linux")", R"(ok "linux")"},
        ReadCase{"Platform", R"("Linux")",
                 "unknown variant `Linux`, expected one of `macos`, `windows`, `linux`"},
        ReadCase{"AgentOverlayCaptureStatus", R"("not_present")", R"(ok "not_present")"},
        ReadCase{"SessionLifecycleState", R"("done")",
                 "unknown variant `done`, expected `active` or `ending`"},
        ReadCase{"UnknownReason", R"("multi_match")", R"(ok "multi_match")"},
        ReadCase{"VisualRegionKind", R"("image")", "unknown variant `image`, expected `text` or `icon`"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

TEST(EnumReading, CursorMotionStyleListsAllThirteenAcceptedNames) {
  EXPECT_EQ(read_by_name({"CursorMotionStyle", R"("Magnetic")", ""}),
            "unknown variant `Magnetic`, expected one of " + std::string(kStyleNames));
  EXPECT_EQ(read_by_name({"CursorMotionStyle", R"("Classic")", ""}),
            "unknown variant `Classic`, expected one of " + std::string(kStyleNames));
}

// Inside the flattened session part of a start-session reply an empty object also stands for unit.
TEST(EnumReading, BufferedSourceAcceptsAnEmptyObjectAsUnit) {
  using ovro_driver_contract::EnumSource;
  using ovro_driver_contract::Value;
  const auto& scope = contract_enum(std::type_identity<ovro_driver_contract::inputs::CaptureScope>{});
  auto read = [&](std::string_view json, EnumSource source) -> std::string {
    const ovro_driver_contract::Document document(Value::parse(json));
    auto index = ovro_driver_contract::read_enum_index(scope, document.root(), source);
    return index ? std::to_string(*index) : index.error().message;
  };
  EXPECT_EQ(read(R"({"window":{}})", EnumSource::buffered), "1");
  EXPECT_EQ(read(R"({"window":{}})", EnumSource::value), "invalid type: map, expected unit");
  EXPECT_EQ(read(R"({"window":{"a":1}})", EnumSource::buffered), "invalid type: map, expected unit");
  EXPECT_EQ(read(R"({})", EnumSource::buffered), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"(2)", EnumSource::buffered), "invalid type: integer `2`, expected string or map");
}

}  // namespace
