#include "ovro_driver_sdk/tool_result.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ovro_driver_sdk;
using support::json::Value;

Value parse(std::string_view text) {
  auto value = support::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

TEST(ToolResult, ReadsContentStructuredContentAndFlags) {
  auto result = tool_result_from_value(
      "list_apps",
      parse(R"({"content":[{"type":"text","text":"a"},{"type":"image","mimeType":"image/png","data":"AAAA"},
        {"type":"image","data":"BBBB"},{"type":"text"},7,{"type":"audio","data":"x"},{"type":"text","text":"b"}],
        "structuredContent":{"degraded":true,"code":5,"refusal":{"code":"permission_denied"}},"isError":"yes"})"));
  ASSERT_TRUE(result) << result.error().describe();
  EXPECT_EQ(result->text, "a\nb");
  ASSERT_EQ(result->images.size(), 1u);
  EXPECT_EQ(result->images[0], (ToolImage{"image/png", "AAAA"}));
  EXPECT_EQ(result->error_code, "permission_denied");
  EXPECT_TRUE(result->degraded);
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(result->structured_content,
            R"({"code":5,"degraded":true,"refusal":{"code":"permission_denied"}})");
}

TEST(ToolResult, WritesRawJsonCompactWithKeysInOrder) {
  auto result = tool_result_from_value("list_apps", parse(R"({"type": 3, "content": []})"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->raw_json, R"({"content":[],"type":3})");
  EXPECT_EQ(result->text, "");
  EXPECT_FALSE(result->structured_content);

  auto escaped = tool_result_from_value(
      "list_apps",
      parse(
          R"({"content":"none","z":"é/\u0001\n","a":1.5,"b":18446744073709551615,"c":-9223372036854775808,"d":1e300})"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->raw_json,
            "{\"a\":1.5,\"b\":18446744073709551615,\"c\":-9223372036854775808,\"content\":\"none\","
            "\"d\":1e300,\"z\":\"é/\\u0001\\n\"}");
}

TEST(ToolResult, AStructuredContentThatIsNotAnObjectCountsAsAbsent) {
  auto result = tool_result_from_value("list_apps", parse(R"({"content":[],"structuredContent":"code"})"));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->structured_content);
  EXPECT_FALSE(result->error_code);
  EXPECT_FALSE(result->degraded);
}

TEST(ToolResult, ChecksActionResultsByTheirRules) {
  struct Case {
    const char* tool;
    const char* result;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"list_apps", "[]", "tool result must be a JSON object"},
      {"click", R"({"content":[],"isError":true})", nullptr},
      {"click", R"({"content":[],"isError":false,"structuredContent":"done"})",
       "click response omitted ActionResult"},
      {"drag", R"({"content":[]})", "drag response omitted ActionResult"},
      {"click", R"({"structuredContent":{"effect":"refused","route":"accessibility","evidence":[]}})",
       "click returned an invalid ActionResult: refused effect cannot include evidence"},
      {"click",
       R"({"structuredContent":{"effect":"refused","route":"accessibility","delivery":{"mode":"background"}}})",
       "click returned an invalid ActionResult: refused effect cannot include delivery"},
      {"click", R"({"structuredContent":{"effect":"confirmed","route":"accessibility","evidence":[]}})",
       "click returned an invalid ActionResult: confirmed effect requires evidence"},
      {"click",
       R"({"structuredContent":{"effect":"partial","route":"dom","delivery":{"mode":"foreground"}}})",
       "click returned an invalid ActionResult: partial effect requires delivered_count"},
      {"scroll", R"({"structuredContent":{"effect":"unverifiable","route":"dom","error":{"code":"x"}}})",
       "scroll returned an invalid ActionResult: error is only reported with a refused effect"},
      {"type_text",
       R"({"structuredContent":{"effect":"confirmed","route":"dom","evidence":[{"kind":"value_readback"}],"error":{"code":"x"}}})",
       "type_text returned an invalid ActionResult: error is only reported with a refused effect"},
      {"click", R"({"structuredContent":{"effect":"bounced","route":"dom"}})",
       "click returned an invalid ActionResult: unknown variant `bounced`, expected one of `confirmed`, "
       "`partial`, "
       "`unverifiable`, `suspected_noop`, `refused`"},
      {"click", R"({"structuredContent":{"effect":"refused","route":"dom","error":{"code":"blocked"}}})",
       nullptr},
      {"click",
       R"({"structuredContent":{"effect":"partial","route":"dom","delivery":{"mode":"foreground","delivered_count":2}}})",
       nullptr},
      {"click", R"({"structuredContent":{"effect":"suspected_noop","route":"dom"}})", nullptr},
      // Not an action tool: its structured content is not an ActionResult.
      {"Click", R"({"structuredContent":{"effect":"bounced"}})", nullptr},
      {"list_windows", R"({"content":[]})", nullptr},
  };
  for (const auto& c : cases) {
    auto result = tool_result_from_value(c.tool, parse(c.result));
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.result << ": " << result.error().describe();
      continue;
    }
    ASSERT_FALSE(result) << c.result;
    EXPECT_EQ(result.error().kind, DriverErrorKind::failure);
    EXPECT_EQ(result.error().message, c.error) << c.result;
  }
}

TEST(ToolResult, KeepsTheActionResultOfAnAcceptedAction) {
  auto result = tool_result_from_value(
      "click",
      parse(
          R"({"structuredContent":{"effect":"confirmed","route":"dom","evidence":[{"kind":"window_change"}]}})"));
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->action_result);
  EXPECT_EQ(result->action_result->effect, ovro_driver_contract::outputs::ActionEffect::confirmed);
  ASSERT_TRUE(result->action_result->evidence);
  EXPECT_EQ(result->action_result->evidence->size(), 1u);
}

TEST(ToolResult, HoldsVerifyStateToItsOutputContract) {
  struct Case {
    const char* result;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"content":[]})", "verify_state response omitted VerifyStateOutput"},
      {R"({"structuredContent":[]})", "verify_state response omitted VerifyStateOutput"},
      {R"({"structuredContent":{"status":"satisfied","stable":true,"elapsed_ms":5,"samples":2}})",
       "verify_state returned an invalid VerifyStateOutput: missing field `predicates`"},
      {R"({"structuredContent":{"status":"maybe","stable":true,"elapsed_ms":5,"samples":2,"predicates":[]}})",
       "verify_state returned an invalid VerifyStateOutput: unknown variant `maybe`, expected one of "
       "`satisfied`, "
       "`unsatisfied`, `unknown`"},
      {R"({"isError":true})", nullptr},
  };
  for (const auto& c : cases) {
    auto result = tool_result_from_value("verify_state", parse(c.result));
    if (c.error == nullptr) {
      ASSERT_TRUE(result) << c.result;
      EXPECT_FALSE(result->verification);
      continue;
    }
    ASSERT_FALSE(result) << c.result;
    EXPECT_EQ(result.error().message, c.error);
  }
  auto accepted = tool_result_from_value(
      "verify_state",
      parse(R"({"structuredContent":{"status":"satisfied","stable":true,"elapsed_ms":5,"samples":2,
        "predicates":[{"index":0,"status":"satisfied"}]}})"));
  ASSERT_TRUE(accepted) << accepted.error().describe();
  ASSERT_TRUE(accepted->verification);
  EXPECT_EQ(accepted->verification->samples, 2u);
  ASSERT_EQ(accepted->verification->predicates.size(), 1u);
  // Only that exact name is checked.
  EXPECT_TRUE(tool_result_from_value("Verify_state", parse(R"({"content":[]})")));
}

TEST(ToolResult, ARefusalSkipsTheActionCheckAndGivesItsCode) {
  auto result =
      tool_result_from_value("click", parse(R"({"content":[{"type":"text","text":"refused"}],"isError":true,
        "structuredContent":{"status":"refused","refusal":{"code":"permission_denied"}}})"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_error);
  EXPECT_EQ(result->error_code, "permission_denied");
  EXPECT_FALSE(result->action_result);
}

TEST(ToolCallOutput, IsWrittenInTheProtocolsMemberOrderAndReadsBack) {
  ToolCallOutput output;
  output.content.push_back({ToolContentItem::Kind::text, "a \"b\"", "", std::nullopt});
  output.content.push_back({ToolContentItem::Kind::image, "AAAA", "image/png", Value{{"priority", 1}}});
  output.is_error = true;
  output.structured_content = Value{{"status", "refused"}, {"refusal", {{"code", "permission_denied"}}}};
  const std::string written = write_tool_call_result(output);
  EXPECT_EQ(
      written,
      R"({"content":[{"type":"text","text":"a \"b\""},{"type":"image","data":"AAAA","mimeType":"image/png",)"
      R"("annotations":{"priority":1}}],"isError":true,)"
      R"("structuredContent":{"refusal":{"code":"permission_denied"},"status":"refused"}})");
  auto read = tool_result_from_value("click", parse(written));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "a \"b\"");
  EXPECT_EQ(read->images, (std::vector<ToolImage>{{"image/png", "AAAA"}}));
  EXPECT_TRUE(read->is_error);
  EXPECT_EQ(read->error_code, "permission_denied");

  EXPECT_EQ(write_tool_call_result({}), R"({"content":[]})");
}

}  // namespace
