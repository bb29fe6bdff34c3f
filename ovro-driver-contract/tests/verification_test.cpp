// Reading a driver's verify_state result, and the published verify_state schemas.

#include "ovro_driver_contract/verification.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "read_case.hpp"

namespace {

namespace verification = ovro_driver_contract::verification;
using ovro_driver_contract::Value;

class VerificationReading : public testing::TestWithParam<ReadCase> {};

TEST_P(VerificationReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

constexpr std::string_view kReasons =
    "one of `invalid_predicate`, `unsupported_predicate`, `untrusted_source`, `multi_match`, "
    "`target_missing`, `observation_unavailable`, `stability_unproven`";

INSTANTIATE_TEST_SUITE_P(
    Outputs, VerificationReading,
    testing::Values(
        ReadCase{"VerifyStateOutput",
                 R"({"status":"unknown","stable":false,"elapsed_ms":0,"samples":1,"predicates":[{"index":0,)"
                 R"("status":"unknown","unknown_reason":"target_missing","observed_json":null}]})",
                 R"(ok {"elapsed_ms":0,"predicates":[{"index":0,"status":"unknown",)"
                 R"("unknown_reason":"target_missing"}],"samples":1,"stable":false,"status":"unknown"})"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"unknown","stable":false,"elapsed_ms":0,"samples":1,)"
                 R"("predicates":[{"index":0,"status":"unknown"}]})",
                 R"(ok {"elapsed_ms":0,"predicates":[{"index":0,"status":"unknown"}],"samples":1,)"
                 R"("stable":false,"status":"unknown"})"},
        ReadCase{"VerifyStateOutput", R"(["satisfied",true,12,3,[]])",
                 R"(ok {"elapsed_ms":12,"predicates":[],"samples":3,"stable":true,"status":"satisfied"})"},
        // Undeclared members of any kind are skipped unread.
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":[],)"
                 R"("zz":{"deep":[1,null]},"aa":"x"})",
                 R"(ok {"elapsed_ms":1,"predicates":[],"samples":1,"stable":true,"status":"satisfied"})"},
        ReadCase{"VerifyStateOutput", R"({"elapsed_ms":1,"samples":1,"predicates":[]})",
                 "missing field `status`"},
        ReadCase{"VerifyStateOutput", R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1})",
                 "missing field `predicates`"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":1,"samples":1,"predicates":null})",
                 "invalid type: null, expected a sequence"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":"true","elapsed_ms":1,"samples":1,"predicates":[]})",
                 R"(invalid type: string "true", expected a boolean)"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":-1,"samples":1,"predicates":[]})",
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":2.0,"samples":1,"predicates":[]})",
                 "invalid type: floating point `2.0`, expected u64"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":1.5,"samples":1,"predicates":[]})",
                 "invalid type: floating point `1.5`, expected u64"},
        ReadCase{"VerifyStateOutput",
                 R"({"status":"satisfied","stable":true,"elapsed_ms":18446744073709551615,"samples":1,)"
                 R"("predicates":[]})",
                 R"(ok {"elapsed_ms":18446744073709551615,"predicates":[],"samples":1,"stable":true,)"
                 R"("status":"satisfied"})"},
        ReadCase{"VerifyStateOutput", R"({"status":"partial"})",
                 "unknown variant `partial`, expected one of `satisfied`, `unsatisfied`, `unknown`"},
        ReadCase{"VerifyStateOutput", R"(["satisfied",true,12,3])",
                 "invalid length 4, expected struct VerifyStateOutput with 5 elements"},
        ReadCase{"VerifyStateOutput", R"(["satisfied",true,12,3,[],0])",
                 "invalid length 6, expected fewer elements in array"},
        ReadCase{"VerifyStateOutput", "null", "invalid type: null, expected struct VerifyStateOutput"},
        // The second predicate's error is the whole output's error, without its index.
        ReadCase{"VerifyStateOutput",
                 R"(["satisfied",true,1,1,[[0,"satisfied",null,null],[1,"done",null,null]]])",
                 "unknown variant `done`, expected one of `satisfied`, `unsatisfied`, `unknown`"},
        ReadCase{"PredicateOutcome", R"({"index":0,"status":"unknown"})",
                 R"(ok {"index":0,"status":"unknown"})"},
        ReadCase{"PredicateOutcome", R"([0,"unknown"])",
                 "invalid length 2, expected struct PredicateOutcome with 4 elements"},
        ReadCase{"PredicateOutcome", R"([0,"unknown",null,null])", R"(ok {"index":0,"status":"unknown"})"},
        ReadCase{"PredicateOutcome", R"({"status":"unknown"})", "missing field `index`"},
        ReadCase{"PredicateOutcome", R"({})", "missing field `index`"},
        ReadCase{"PredicateOutcome",
                 R"({"index":0,"status":"unknown","unknown_reason":{"multi_match":null}})",
                 R"(ok {"index":0,"status":"unknown","unknown_reason":"multi_match"})"},
        ReadCase{
            "PredicateOutcome",
            R"({"index":0,"status":"unknown","unknown_reason":{"multi_match":null,"target_missing":null}})",
            "invalid value: map, expected map with a single key"},
        ReadCase{"PredicateOutcome", R"({"index":0,"status":"unknown","unknown_reason":3})",
                 "invalid type: integer `3`, expected string or map"},
        ReadCase{"PredicateOutcome", R"({"index":0,"status":"unknown","unknown_reason":"timeout"})",
                 "unknown variant `timeout`, expected " + std::string(kReasons)},
        ReadCase{"PredicateOutcome", R"({"index":0,"status":"unknown","observed_json":{"a":1}})",
                 "invalid type: map, expected a string"},
        ReadCase{"PredicateOutcome", R"({"index":0,"status":"unknown","observed_json":"{\"a\":1}"})",
                 R"(ok {"index":0,"observed_json":"{\"a\":1}","status":"unknown"})"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

TEST(VerificationReaders, BothEntryPathsGiveTheSameRecord) {
  const Value value =
      Value::parse(R"({"status":"unsatisfied","stable":true,"elapsed_ms":40,"samples":2,)"
                   R"("predicates":[{"index":1,"status":"unsatisfied","observed_json":"[]"}]})");
  auto through_decode = verification::read_verify_state_output(Value(value));
  auto through_kit = verification::verify_state_output_from_value(value);
  ASSERT_TRUE(through_decode);
  ASSERT_TRUE(through_kit);
  EXPECT_EQ(*through_decode, *through_kit);
  ASSERT_EQ(through_kit->predicates.size(), 1u);
  EXPECT_EQ(through_kit->predicates[0].status, verification::VerificationStatus::unsatisfied);
  EXPECT_EQ(through_kit->predicates[0].observed_json, "[]");
  EXPECT_FALSE(through_kit->predicates[0].unknown_reason);
  EXPECT_EQ(verification::deserialize_unknown_reason(Value("stability_unproven")),
            verification::UnknownReason::stability_unproven);
  EXPECT_EQ(
      verification::predicate_outcome_from_value(Value::array({1, "satisfied", nullptr})).error().message,
      "invalid length 3, expected struct PredicateOutcome with 4 elements");
}

Value tool_schema(std::string_view part) {
  auto schemas = ovro_driver_contract::published_schema_by_name("verify_state");
  EXPECT_TRUE(schemas);
  return schemas ? (*schemas)[std::string(part)] : Value();
}

TEST(VerifyStateSchema, InputCarriesItsLimits) {
  const Value input = tool_schema("input");
  EXPECT_EQ(input["required"].dump(), R"(["pid","window_id","expect"])");
  EXPECT_EQ(input["additionalProperties"], false);
  const Value& properties = input["properties"];
  EXPECT_EQ(properties["expect"]["minItems"], 1);
  EXPECT_EQ(properties["expect"]["maxItems"], 8);
  EXPECT_FALSE(properties["expect"].contains("minLength"));
  EXPECT_FALSE(properties["expect"].contains("maxLength"));
  EXPECT_EQ(properties["timeout_ms"]["default"], 5000);
  EXPECT_EQ(properties["timeout_ms"]["minimum"], 0);
  EXPECT_EQ(properties["timeout_ms"]["maximum"], 10000);
  EXPECT_EQ(properties["stable_samples"]["default"], 2);
  EXPECT_EQ(properties["stable_samples"]["minimum"], 1);
  EXPECT_EQ(properties["stable_samples"]["maximum"], 5);
  EXPECT_FALSE(properties["window_id"].contains("minimum"));
  EXPECT_EQ(properties["pid"]["minimum"], 1);
  const Value& predicate = properties["expect"]["items"]["properties"];
  const Value& bounds = predicate["window"]["properties"]["bounds"];
  EXPECT_EQ(bounds["required"].dump(), R"(["x","y","width","height"])");
  EXPECT_EQ(bounds["properties"]["tolerance_px"].dump(), R"({"maximum":100,"minimum":0,"type":"number"})");
  // The element predicate's `exists` refuses null; the window predicate's admits it.
  EXPECT_EQ(predicate["element"]["properties"]["exists"]["type"], "boolean");
  EXPECT_EQ(predicate["window"]["properties"]["exists"]["type"].dump(), R"(["boolean","null"])");
  EXPECT_EQ(predicate["element"]["required"].dump(), R"(["selector"])");
}

TEST(VerifyStateSchema, OutputListsTheNullableOutcomeFieldsAsRequired) {
  const Value output = tool_schema("output");
  EXPECT_EQ(output["additionalProperties"], true);
  EXPECT_EQ(output["required"].dump(), R"(["status","stable","elapsed_ms","samples","predicates"])");
  const Value& outcome = output["properties"]["predicates"]["items"];
  EXPECT_EQ(outcome["required"].dump(), R"(["index","status","unknown_reason","observed_json"])");
  EXPECT_EQ(outcome["properties"]["observed_json"].dump(),
            R"({"anyOf":[{"type":"string"},{"type":"null"}]})");
  EXPECT_FALSE(output.dump().find("description") != std::string::npos);
  EXPECT_FALSE(output.dump().find("uint64") != std::string::npos);
}

}  // namespace
