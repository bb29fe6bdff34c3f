// The JSON form of action outcomes and process fingerprints, both directions.

#include "ovro_driver_core/action_outcome.hpp"

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "support/json.hpp"

namespace {

namespace core = ovro_driver_core;
using core::Value;

template <class T>
std::string outcome_text(const core::Read<T>& read, Value (*write)(const T&)) {
  return read ? "ok " + support::json::write_compact(write(*read)) : read.error().message;
}

struct Case {
  std::string_view json;
  std::string expected;  // "ok " + the value written back, or the exact error
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.json;
}

class FingerprintReading : public testing::TestWithParam<Case> {};

TEST_P(FingerprintReading, ReadsAndWritesBack) {
  auto value = ovro_driver_contract::parse_contract_json(GetParam().json);
  ASSERT_TRUE(value);
  EXPECT_EQ(outcome_text(core::process_fingerprint_from_value(std::move(*value)),
                         &core::process_fingerprint_to_value),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FingerprintReading,
    testing::Values(Case{R"({"pid":7})", R"(ok {"executable":null,"pid":7,"start_time":null})"},
                    Case{R"({"pid":-5,"start_time":9,"executable":"/usr/bin/x"})",
                         R"(ok {"executable":"/usr/bin/x","pid":-5,"start_time":9})"},
                    Case{R"({"pid":-9223372036854775808})",
                         R"(ok {"executable":null,"pid":-9223372036854775808,"start_time":null})"},
                    Case{R"({"pid":9223372036854775808})",
                         "invalid value: integer `9223372036854775808`, expected i64"},
                    Case{R"({"pid":7,"start_time":-5})", "invalid value: integer `-5`, expected u64"},
                    Case{R"({"pid":7,"start_time":1.5})", "invalid type: floating point `1.5`, expected u64"},
                    Case{R"({"pid":7.0})", "invalid type: floating point `7.0`, expected i64"},
                    Case{R"({"pid":null})", "invalid type: null, expected i64"},
                    Case{R"({"pid":7,"start_time":null,"executable":null})",
                         R"(ok {"executable":null,"pid":7,"start_time":null})"},
                    Case{R"({"pid":7,"host":"elsewhere","ppid":1})",
                         R"(ok {"executable":null,"pid":7,"start_time":null})"},
                    Case{R"({"start_time":1})", "missing field `pid`"},
                    Case{R"([7,null,null])", R"(ok {"executable":null,"pid":7,"start_time":null})"},
                    Case{R"([7,3,"x"])", R"(ok {"executable":"x","pid":7,"start_time":3})"},
                    Case{R"([7,3])", "invalid length 2, expected struct ProcessFingerprint with 3 elements"},
                    Case{R"([7])", "invalid length 1, expected struct ProcessFingerprint with 3 elements"},
                    Case{R"([7,3,"x",1])", "invalid length 4, expected fewer elements in array"},
                    Case{R"("7")", R"(invalid type: string "7", expected struct ProcessFingerprint)"}),
    velkor_test::case_name(&Case::json));

class ActionResultJson : public testing::TestWithParam<Case> {};

TEST_P(ActionResultJson, ReadsAndWritesBack) {
  auto value = ovro_driver_contract::parse_contract_json(GetParam().json);
  ASSERT_TRUE(value);
  EXPECT_EQ(outcome_text(core::action_result_from_value(std::move(*value)), &core::action_result_to_value),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ActionResultJson,
    testing::Values(
        Case{R"({"effect":"confirmed","route":"dom"})", R"(ok {"effect":"confirmed","route":"dom"})"},
        Case{
            R"({"effect":"confirmed","route":"dom","trace":1})",
            "unknown field `trace`, expected one of `effect`, `route`, `delivery`, `evidence`, `escalation`, "
            "`summary`, `error`"},
        Case{R"({"route":"dom"})", "missing field `effect`"}, Case{"{}", "missing field `effect`"},
        Case{R"({"effect":"Confirmed","route":"dom"})",
             "unknown variant `Confirmed`, expected one of `confirmed`, `partial`, `unverifiable`, "
             "`suspected_noop`, "
             "`refused`"},
        Case{R"({"effect":null,"route":"dom"})", "invalid type: null, expected string or map"},
        Case{R"({"effect":{"refused":null},"route":"dom"})", R"(ok {"effect":"refused","route":"dom"})"},
        Case{R"({"effect":{"refused":1},"route":"dom"})", "invalid type: integer `1`, expected unit"},
        Case{R"({"effect":{"refused":null,"partial":null},"route":"dom"})",
             "invalid value: map, expected map with a single key"},
        Case{R"({"effect":"refused","route":"dom","delivery":null,"evidence":null,"escalation":null,)"
             R"("summary":null,"error":null})",
             R"(ok {"effect":"refused","route":"dom"})"},
        Case{R"({"effect":"refused","route":"dom","evidence":[]})",
             R"(ok {"effect":"refused","evidence":[],"route":"dom"})"},
        Case{
            R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":4294967296}})",
            "invalid value: integer `4294967296`, expected u32"},
        Case{R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":-1}})",
             "invalid value: integer `-1`, expected u32"},
        Case{R"({"effect":"partial","route":"dom","delivery":{"mode":"background","delivered_count":2.0}})",
             "invalid type: floating point `2.0`, expected u32"},
        Case{R"(["confirmed","dom"])", R"(ok {"effect":"confirmed","route":"dom"})"},
        Case{R"(["confirmed"])", "invalid length 1, expected struct ActionResult with 7 elements"},
        Case{R"(["confirmed","dom",null,null,null,null,null,null])",
             "invalid length 8, expected fewer elements in array"},
        Case{R"({"effect":"confirmed","route":"dom","evidence":[{"kind":"effective_scope"}]})",
             "unknown variant `effective_scope`, expected `value_readback` or `window_change`"}),
    velkor_test::case_name(&Case::json));

TEST(ActionOutcomeJson, EnumerationsAndVariants) {
  EXPECT_EQ(core::action_route_to_value(core::ActionRoute::trusted_input), Value("trusted_input"));
  EXPECT_EQ(core::action_escalation_reason_to_value(core::ActionEscalationReason::permission_required),
            Value("permission_required"));
  auto kind = core::action_evidence_kind_from_value(Value::parse(R"({"window_change":null})"));
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, core::ActionEvidenceKind::window_change);
  EXPECT_EQ(core::action_escalation_target_from_value(Value::parse("[]")).error().message,
            "invalid type: sequence, expected string or map");
  auto seen = core::serialize_action_route_variant(
      core::ActionRoute::dom, [](std::string_view type, std::uint32_t index, std::string_view name) {
        return std::string(type) + "/" + std::to_string(index) + "/" + std::string(name);
      });
  EXPECT_EQ(seen, "ActionRoute/4/dom");
}

TEST(ActionOutcomeJson, ListReaderStopsAtTheFirstBadElement) {
  auto list = core::action_evidence_list_from_value(
      Value::parse(R"([{"kind":"window_change"},{"kind":"value_readback","extra":1},{"kind":5}])"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "unknown field `extra`, expected `kind` or `detail`");
  EXPECT_EQ(core::read_json_unsigned_integer(Value(-1)).error().message,
            "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(core::invalid_action_result_message("click", "missing field `effect`"),
            "click returned an invalid ActionResult: missing field `effect`");
}

}  // namespace
