// Reading the session tools' results: the lenient records, the flattened start result, and their schemas.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "ovro_driver_contract/session_outputs.hpp"
#include "read_case.hpp"

namespace {

using ovro_driver_contract::Value;

class SessionOutputReading : public testing::TestWithParam<ReadCase> {};

TEST_P(SessionOutputReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

#define SESSION_OK                                                                                       \
  R"("implicit":false,"state":"active","client_kind":"mcp","transport":"daemon","cursor_visible":true,)" \
  R"("recording_active":false,"idle_seconds":3,"expires_in_seconds":60)"
#define SESSION_CANONICAL                                                                                   \
  R"("client_kind":"mcp","cursor_visible":true,"expires_in_seconds":60,"idle_seconds":3,"implicit":false,)" \
  R"("recording_active":false,"state":"active","transport":"daemon")"
#define STATE_OK                                                                                             \
  R"("session":"s","capture_scope":"window","effective_scope":"desktop","desktop_capture_authorized":true,)" \
  R"("desktop_unlocked":false)"
#define STATE_CANONICAL                                                                     \
  R"("capture_scope":"window","desktop_capture_authorized":true,"desktop_unlocked":false,)" \
  R"("effective_scope":"desktop","session":"s")"

INSTANTIATE_TEST_SUITE_P(
    Session, SessionOutputReading,
    testing::Values(
        ReadCase{"SessionOutput", "{" SESSION_OK "}", "ok {" SESSION_CANONICAL "}"},
        ReadCase{"SessionOutput", R"({"session":null,)" SESSION_OK "}", "ok {" SESSION_CANONICAL "}"},
        ReadCase{
            "SessionOutput", R"({"session":"run-1","Extra":[1],)" SESSION_OK "}",
            R"(ok {"client_kind":"mcp","cursor_visible":true,"expires_in_seconds":60,"idle_seconds":3,)"
            R"("implicit":false,"recording_active":false,"session":"run-1","state":"active","transport":"daemon"})"},
        ReadCase{"SessionOutput", R"({"state":"paused","implicit":true})",
                 "unknown variant `paused`, expected `active` or `ending`"},
        ReadCase{"SessionOutput", R"({"implicit":true,"transport":"cli"})", "missing field `state`"},
        ReadCase{"SessionOutput",
                 R"({"State":"active","implicit":true,"client_kind":"cli","transport":"cli",)"
                 R"("cursor_visible":true,"recording_active":true,"idle_seconds":0,)"
                 R"("expires_in_seconds":0})",
                 "missing field `state`"},
        ReadCase{"SessionOutput", R"({"state":1,"client_kind":2})",
                 "invalid type: integer `2`, expected string or map"},
        ReadCase{"SessionOutput", R"({"idle_seconds":1.5})",
                 "invalid type: floating point `1.5`, expected u64"},
        ReadCase{"SessionOutput", R"({"idle_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        ReadCase{"SessionOutput", R"([null,true,"ending","cli","mcp_http",false,false,0,1])",
                 R"(ok {"client_kind":"cli","cursor_visible":false,"expires_in_seconds":1,"idle_seconds":0,)"
                 R"("implicit":true,"recording_active":false,"state":"ending","transport":"mcp_http"})"},
        ReadCase{"SessionOutput", R"([null,true,"ending","cli","mcp_http",false,false,0])",
                 "invalid length 8, expected struct SessionOutput with 9 elements"},
        ReadCase{"SessionOutput", R"([null,true,"ending","cli","mcp_http",false,false,0,1,2])",
                 "invalid length 10, expected fewer elements in array"},
        ReadCase{"SessionOutput", "true", "invalid type: boolean `true`, expected struct SessionOutput"},
        ReadCase{"ListSessionsOutput", R"({"sessions":[],"next_cursor":null})", R"(ok {"sessions":[]})"},
        ReadCase{"ListSessionsOutput", R"({"sessions":[]})", R"(ok {"sessions":[]})"},
        ReadCase{"ListSessionsOutput", R"({"next_cursor":"c"})", "missing field `sessions`"},
        ReadCase{"ListSessionsOutput", R"({"sessions":{}})", "invalid type: map, expected a sequence"},
        ReadCase{"ListSessionsOutput", R"({"sessions":[7]})",
                 "invalid type: integer `7`, expected struct SessionOutput"},
        ReadCase{"ListSessionsOutput", R"({"sessions":[],"next_cursor":4})",
                 "invalid type: integer `4`, expected a string"},
        ReadCase{"ListSessionsOutput", R"([[]])",
                 "invalid length 1, expected struct ListSessionsOutput with 2 elements"},
        ReadCase{"ListSessionsOutput", R"([[["a",false,"active","cli","cli",true,true,1,2]],"next"])",
                 R"(ok {"next_cursor":"next","sessions":[{"client_kind":"cli","cursor_visible":true,)"
                 R"("expires_in_seconds":2,"idle_seconds":1,"implicit":false,"recording_active":true,)"
                 R"("session":"a","state":"active","transport":"cli"}]})"},
        ReadCase{"SessionStateOutput", "{" STATE_OK R"(,"escalation_reason":"other"})",
                 R"(ok {"capture_scope":"window","desktop_capture_authorized":true,"desktop_unlocked":false,)"
                 R"("effective_scope":"desktop","escalation_reason":"other","session":"s"})"},
        ReadCase{"SessionStateOutput", "{" STATE_OK R"(,"escalation_reason":"timeout"})",
                 "unknown variant `timeout`, expected one of `ax_tree_pixel_mismatch`, "
                 "`background_delivery_failed`, `foreground_ineffective`, `no_window_target`, `other`"},
        ReadCase{"SessionStateOutput", "{" STATE_OK R"(,"escalation_reason":null})",
                 "ok {" STATE_CANONICAL "}"},
        ReadCase{"SessionStateOutput", R"({"session":null})", "invalid type: null, expected a string"},
        ReadCase{"SessionStateOutput", R"(["s","auto","window",true,true,null,null])",
                 R"(ok {"capture_scope":"auto","desktop_capture_authorized":true,"desktop_unlocked":true,)"
                 R"("effective_scope":"window","session":"s"})"},
        ReadCase{"SessionStateOutput", R"(["s","auto","window",true,true,null])",
                 "invalid length 6, expected struct SessionStateOutput with 7 elements"},
        ReadCase{"SessionStateOutput", R"({"capture_scope":{"window":{}}})",
                 "invalid type: map, expected unit"},
        ReadCase{"EndSessionOutput", R"({"session":"s","active":true,"other":1})",
                 R"(ok {"active":true,"session":"s"})"},
        ReadCase{"EndSessionOutput", R"({"session":null,"active":false})",
                 "invalid type: null, expected a string"},
        // The flattened start result: own members first, then the session state read from the rest.
        ReadCase{"StartSessionOutput", "{" STATE_OK R"(,"active":true,"revived":false,"zz":1})",
                 R"(ok {"active":true,"capture_scope":"window","desktop_capture_authorized":true,)"
                 R"("desktop_unlocked":false,"effective_scope":"desktop","revived":false,"session":"s"})"},
        ReadCase{"StartSessionOutput", R"(["s","auto","window",true,true,null,null,true,false])",
                 "invalid type: sequence, expected struct StartSessionOutput"},
        ReadCase{"StartSessionOutput", R"({"capture_scope":"bogus","revived":true})",
                 "missing field `active`"},
        ReadCase{
            "StartSessionOutput",
            R"({"capture_scope":"bogus","active":true,"revived":true,"cursor_motion":{"glow":true}})",
            "unknown field `glow`, expected one of `style`, `timing`, `effects`, `start_handle`, "
            "`end_handle`, `arc_size`, `arc_flow`, `spring`, `glide_duration_ms`, `dwell_after_click_ms`, "
            "`idle_hide_ms`, `turn_radius`"},
        ReadCase{"StartSessionOutput", R"({"active":true,"revived":false})", "missing field `session`"},
        ReadCase{"StartSessionOutput",
                 R"({"session":"s","capture_scope":{"desktop":{}},"effective_scope":{"window":null},)"
                 R"("desktop_capture_authorized":true,"desktop_unlocked":true,"active":true,"revived":true,)"
                 R"("cursor_motion":{"style":"dubins","effects":null}})",
                 R"(ok {"active":true,"capture_scope":"desktop","cursor_motion":{"style":"classic"},)"
                 R"("desktop_capture_authorized":true,"desktop_unlocked":true,"effective_scope":"window",)"
                 R"("revived":true,"session":"s"})"},
        ReadCase{"StartSessionOutput", R"({"session":"s","capture_scope":{},"active":true,"revived":true})",
                 "invalid value: map, expected map with a single key"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

TEST(SessionOutputSchemas, RequiredListsAndTheFlattenedStartResult) {
  const auto start = ovro_driver_contract::published_schema_by_name("start_session");
  ASSERT_TRUE(start);
  const Value& output = (*start)["output"];
  EXPECT_EQ(output["properties"].size(), 10u);
  EXPECT_EQ(output["required"].dump(),
            R"(["session","capture_scope","effective_scope","desktop_capture_authorized","desktop_unlocked",)"
            R"("escalation_reason","escalation_detail","active","revived"])");
  EXPECT_EQ(output["properties"]["cursor_motion"]["type"].dump(), R"(["object","null"])");
  EXPECT_EQ(output["additionalProperties"], true);

  const auto session = ovro_driver_contract::published_schema_by_name("get_session");
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["output"]["required"].dump(),
            R"(["session","implicit","state","client_kind","transport","cursor_visible","recording_active",)"
            R"("idle_seconds","expires_in_seconds"])");
  EXPECT_EQ((*session)["output"]["properties"]["session"].dump(),
            R"({"anyOf":[{"type":"string"},{"type":"null"}]})");
  const auto end = ovro_driver_contract::published_schema_by_name("end_session");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["output"]["properties"]["active"].dump(), R"({"const":false})");
}

TEST(SessionOutputChecks, EndSessionMustBeInactiveAndBothStateToolsShareOneCheck) {
  using ovro_driver_contract::ToolOutputValidation;
  using ovro_driver_contract::validate_tool_output;
  EXPECT_EQ(validate_tool_output("end_session", Value::parse(R"({"session":"s","active":true})")),
            (ToolOutputValidation{ToolOutputValidation::Outcome::invalid, "active must be false"}));
  EXPECT_EQ(validate_tool_output("end_session", Value::parse(R"({"session":"s","active":false})")).outcome,
            ToolOutputValidation::Outcome::valid);
  for (const char* text : {"{" STATE_OK "}", R"({"session":"s"})", "[]"}) {
    EXPECT_EQ(validate_tool_output("escalate_session", Value::parse(text)),
              validate_tool_output("get_session_state", Value::parse(text)))
        << text;
  }
}

}  // namespace
