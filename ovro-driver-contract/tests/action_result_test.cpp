// Reading the action-outcome records and checking an ActionResult's consistency.

#include <gtest/gtest.h>

#include <ostream>

#include "case_name.hpp"
#include "ovro_driver_contract/outputs.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "read_case.hpp"

namespace {

namespace outputs = ovro_driver_contract::outputs;
using ovro_driver_contract::Value;

class ActionResultReading : public testing::TestWithParam<ReadCase> {};

TEST_P(ActionResultReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

constexpr std::string_view kResultKeys =
    "one of `effect`, `route`, `delivery`, `evidence`, `escalation`, `summary`, `error`";

INSTANTIATE_TEST_SUITE_P(
    Records, ActionResultReading,
    testing::Values(
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom"})",
                 R"(ok {"effect":"confirmed","route":"dom"})"},
        ReadCase{"ActionResult", R"(["confirmed","dom"])", R"(ok {"effect":"confirmed","route":"dom"})"},
        ReadCase{"ActionResult",
                 R"({"effect":"confirmed","route":"dom","delivery":null,"evidence":null,"escalation":null,)"
                 R"("summary":null,"error":null})",
                 R"(ok {"effect":"confirmed","route":"dom"})"},
        ReadCase{"ActionResult", R"({"effect":"refused","route":"dom","evidence":[]})",
                 R"(ok {"effect":"refused","evidence":[],"route":"dom"})"},
        ReadCase{
            "ActionResult",
            R"({"effect":{"partial":null},"route":"global_input","delivery":{"mode":"background",)"
            R"("delivered_count":4294967295},"evidence":[["window_change"],{"kind":"value_readback",)"
            R"("detail":"d"}],"escalation":["page","suspected_noop"],"summary":"s","error":["c","h"]})",
            R"(ok {"delivery":{"delivered_count":4294967295,"mode":"background"},"effect":"partial",)"
            R"("error":{"code":"c","hint":"h"},"escalation":{"reason":"suspected_noop","target":"page"},)"
            R"("evidence":[{"kind":"window_change"},{"detail":"d","kind":"value_readback"}],)"
            R"("route":"global_input","summary":"s"})"},
        ReadCase{"ActionResult", R"(["confirmed","dom",null,null,null,null,null])",
                 R"(ok {"effect":"confirmed","route":"dom"})"},
        ReadCase{"ActionResult", "[]", "invalid length 0, expected struct ActionResult with 7 elements"},
        ReadCase{"ActionResult", R"(["confirmed"])",
                 "invalid length 1, expected struct ActionResult with 7 elements"},
        ReadCase{"ActionResult", R"(["confirmed","dom",null,null,null,null,null,null,null])",
                 "invalid length 9, expected fewer elements in array"},
        ReadCase{"ActionResult", R"({"colour":1})",
                 "unknown field `colour`, expected " + std::string(kResultKeys)},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","Extra":1})",
                 "unknown field `Extra`, expected " + std::string(kResultKeys)},
        ReadCase{"ActionResult", R"({"Effect":"confirmed","route":"dom"})",
                 "unknown field `Effect`, expected " + std::string(kResultKeys)},
        ReadCase{"ActionResult", "{}", "missing field `effect`"},
        ReadCase{"ActionResult", R"({"summary":"s"})", "missing field `effect`"},
        ReadCase{"ActionResult", R"({"effect":"confirmed"})", "missing field `route`"},
        ReadCase{"ActionResult", R"({"effect":"bogus","route":5})",
                 "unknown variant `bogus`, expected one of `confirmed`, `partial`, `unverifiable`, "
                 "`suspected_noop`, "
                 "`refused`"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":5})",
                 "invalid type: integer `5`, expected string or map"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","delivery":{}})",
                 "missing field `mode`"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","delivery":"background"})",
                 R"(invalid type: string "background", expected struct ActionDelivery)"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","delivery":{"mode":"sideways"}})",
                 "unknown variant `sideways`, expected one of `background`, `foreground`, `not_applicable`, "
                 "`unknown`"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","evidence":{}})",
                 "invalid type: map, expected a sequence"},
        ReadCase{"ActionResult",
                 R"({"effect":"confirmed","route":"dom","evidence":[{"kind":"window_change"},{"x":1}]})",
                 "unknown field `x`, expected `kind` or `detail`"},
        ReadCase{"ActionResult", R"({"effect":"confirmed","route":"dom","summary":3})",
                 "invalid type: integer `3`, expected a string"},
        ReadCase{"ActionResult", "null", "invalid type: null, expected struct ActionResult"},
        ReadCase{"ActionDelivery", R"({"mode":"background","delivered_count":4294967295})",
                 R"(ok {"delivered_count":4294967295,"mode":"background"})"},
        ReadCase{"ActionDelivery", R"({"mode":"background","delivered_count":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"ActionDelivery", R"({"mode":"background","delivered_count":3.0})",
                 "invalid type: floating point `3.0`, expected u32"},
        ReadCase{"ActionDelivery", R"({"mode":"background","delivered_count":1e16})",
                 "invalid type: floating point `1e16`, expected u32"},
        ReadCase{"ActionDelivery", R"({"mode":"background","delivered_count":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"ActionDelivery", R"({"mode":"background","kind":"x"})",
                 "unknown field `kind`, expected `mode` or `delivered_count`"},
        ReadCase{"ActionDelivery", "[]", "invalid length 0, expected struct ActionDelivery with 2 elements"},
        ReadCase{"ActionDelivery", R"(["foreground"])", R"(ok {"mode":"foreground"})"},
        ReadCase{"ActionDelivery", R"(["foreground",1,2])",
                 "invalid length 3, expected fewer elements in array"},
        ReadCase{"ActionDelivery", "null", "invalid type: null, expected struct ActionDelivery"},
        ReadCase{"ActionEvidence", R"({"kind":"window_change","x":1})",
                 "unknown field `x`, expected `kind` or `detail`"},
        ReadCase{"ActionEvidence", R"({"detail":"d"})", "missing field `kind`"},
        ReadCase{"ActionEscalation", R"(["pixel"])",
                 "invalid length 1, expected struct ActionEscalation with 2 elements"},
        ReadCase{"ActionEscalation", R"({"reason":"delivery_failed"})", "missing field `target`"},
        ReadCase{"ActionEscalation", R"({"target":"session"})", "missing field `reason`"},
        ReadCase{"ActionEscalation", R"(["session","permission_required"])",
                 R"(ok {"reason":"permission_required","target":"session"})"},
        ReadCase{"ActionError", R"({"code":7})", "invalid type: integer `7`, expected a string"},
        ReadCase{"ActionError", R"({"code":"busy"})", R"(ok {"code":"busy"})"},
        ReadCase{"ActionError", R"(["busy"])", R"(ok {"code":"busy"})"},
        ReadCase{"ActionError", R"(["busy",null])", R"(ok {"code":"busy"})"},
        ReadCase{"ActionError", R"({"code":"busy","hint":"wait","note":1})",
                 "unknown field `note`, expected `code` or `hint`"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

// A field error inside a nested record reads exactly as the nested reader alone gives it.
TEST(ActionResultReading, NestedErrorsSurfaceUnchanged) {
  auto alone = outputs::read_action_delivery(Value::parse(R"({"mode":5})"));
  auto nested = outputs::read_action_result(
      Value::parse(R"({"effect":"confirmed","route":"dom","delivery":{"mode":5}})"));
  ASSERT_FALSE(alone);
  ASSERT_FALSE(nested);
  EXPECT_EQ(alone.error(), nested.error());
}

TEST(ActionResultReading, AbsentAndEmptyEvidenceStayDistinct) {
  auto absent = outputs::read_action_result(Value::parse(R"({"effect":"refused","route":"dom"})"));
  auto empty =
      outputs::read_action_result(Value::parse(R"({"effect":"refused","route":"dom","evidence":[]})"));
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->evidence.has_value());
  ASSERT_TRUE(empty->evidence.has_value());
  EXPECT_TRUE(empty->evidence->empty());
}

TEST(ActionResultReading, WrittenRecordsReadBackEqual) {
  outputs::ActionResult result;
  result.effect = outputs::ActionEffect::partial;
  result.route = outputs::ActionRoute::trusted_input;
  result.delivery = outputs::ActionDelivery{outputs::ActionDeliveryMode::foreground, 0};
  result.evidence =
      std::vector<outputs::ActionEvidence>{{outputs::ActionEvidenceKind::value_readback, std::nullopt}};
  result.summary = "clicked \"OK\"\n";
  const Value written = ovro_driver_contract::write(result);
  EXPECT_FALSE(written["evidence"][0].contains("detail"));
  EXPECT_FALSE(written.contains("error"));
  auto back = outputs::action_result_from_value(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, result);
}

struct ValidateCase {
  std::string_view json;
  std::string_view expected;  // empty when the record passes
};

void PrintTo(const ValidateCase& c, std::ostream* os) {
  *os << c.json;
}

class ValidateActionResult : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateActionResult, ReportsTheFirstFailingRule) {
  auto result = outputs::read_action_result(Value::parse(GetParam().json));
  ASSERT_TRUE(result) << result.error().message;
  auto checked = outputs::validate_action_result(*result);
  EXPECT_EQ(checked ? std::string() : checked.error(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateActionResult,
    testing::Values(
        ValidateCase{R"({"effect":"confirmed","route":"accessibility","evidence":[]})",
                     "confirmed effect requires evidence"},
        ValidateCase{R"({"effect":"confirmed","route":"accessibility"})",
                     "confirmed effect requires evidence"},
        ValidateCase{R"({"effect":"confirmed","route":"dom","evidence":[{"kind":"window_change"}]})", ""},
        ValidateCase{
            R"({"effect":"confirmed","route":"dom","evidence":[{"kind":"window_change"}],"error":{"code":"x"}})",
            "error is only reported with a refused effect"},
        ValidateCase{R"({"effect":"confirmed","route":"dom","error":{"code":"x"}})",
                     "confirmed effect requires evidence"},
        ValidateCase{R"({"effect":"partial","route":"dom","delivery":{"mode":"background"}})",
                     "partial effect requires delivered_count"},
        ValidateCase{R"({"effect":"partial","route":"dom"})", "partial effect requires delivered_count"},
        ValidateCase{
            R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":0}})", ""},
        ValidateCase{
            R"({"effect":"partial","route":"dom","delivery":{"mode":"unknown","delivered_count":2},"error":{"code":"x"}})",
            "error is only reported with a refused effect"},
        ValidateCase{R"({"effect":"refused","route":"dom","delivery":{"mode":"background"},"evidence":[]})",
                     "refused effect cannot include delivery"},
        ValidateCase{R"({"effect":"refused","route":"global_input","evidence":[]})",
                     "refused effect cannot include evidence"},
        ValidateCase{
            R"({"effect":"refused","route":"dom","error":{"code":"busy"},"escalation":["session","permission_required"],"summary":"s"})",
            ""},
        ValidateCase{R"({"effect":"refused","route":"dom"})", ""},
        ValidateCase{R"({"effect":"unverifiable","route":"system_api"})", ""},
        ValidateCase{R"({"effect":"unverifiable","route":"system_api","error":{"code":"x"}})",
                     "error is only reported with a refused effect"},
        ValidateCase{R"({"effect":"suspected_noop","route":"dom","error":{"code":"x"}})",
                     "error is only reported with a refused effect"},
        ValidateCase{
            R"({"effect":"suspected_noop","route":"dom","evidence":[],"delivery":{"mode":"background"}})",
            ""}),
    velkor_test::case_name(&ValidateCase::json));

TEST(ActionResultTools, ExactlyTheTwentyNamesWhoseOutputIsAnActionResult) {
  const std::string_view yes[] = {"drag",
                                  "click",
                                  "scroll",
                                  "hotkey",
                                  "type_text",
                                  "press_key",
                                  "set_value",
                                  "mouse_drag",
                                  "right_click",
                                  "move_cursor",
                                  "invoke_menu",
                                  "double_click",
                                  "browser_type",
                                  "browser_click",
                                  "mouse_button_up",
                                  "type_text_chars",
                                  "browser_pointer",
                                  "set_window_frame",
                                  "mouse_button_down",
                                  "parallel_mouse_drag"};
  for (auto name : yes) {
    EXPECT_TRUE(ovro_driver_contract::is_action_result_tool(name)) << name;
  }
  for (std::string_view name :
       {"", "Click", "click ", "get_session", "verify_state", "list_apps", "browser_drag"}) {
    EXPECT_FALSE(ovro_driver_contract::is_action_result_tool(name)) << name;
  }
}

}  // namespace
