#include "ovro_driver_core/tool.hpp"

#include <gtest/gtest.h>

namespace ovro_driver_core {
namespace {

// A host tool whose every operation throws.
class ThrowingTool final : public DriverTool {
 public:
  ToolDefinition def;
  const ToolDefinition& definition() const override { return def; }
  bool supports_background_delivery(const Json&) const override { throw std::runtime_error("no idea"); }
  bool is_class_exempt(std::string_view, const Json&, std::stop_token) override { throw 42; }
  AttestationResult attest_protected_resource(std::string_view, const Json&, std::stop_token) override {
    throw std::runtime_error("attest broke");
  }
  std::optional<std::string> verify_protected_resource(std::string_view, const Json&, const Json&,
                                                       std::stop_token) override {
    throw std::logic_error("verify broke");
  }
  ToolCallOutcome call(const Json&, std::stop_token) override {
    // Text that is not UTF-8 must not break the outcome's JSON either.
    throw std::runtime_error("device \xff gone");
  }
};

TEST(ToolOutcomes, BuildersMakeTheirShapes) {
  const ToolCallOutcome error = error_outcome_from_text("went wrong");
  EXPECT_TRUE(error.is_error);
  ASSERT_EQ(error.content.size(), 1u);
  EXPECT_EQ(error.content[0].kind, ContentItem::Kind::text);
  EXPECT_EQ(error.content[0].text, "went wrong");
  EXPECT_FALSE(error.content[0].annotation);
  EXPECT_FALSE(error.structured_content);
  EXPECT_FALSE(error.execution_record);

  const ToolCallOutcome refused = scope_invalid_outcome("bad scope");
  EXPECT_EQ(
      support::json::write_compact(*refused.structured_content),
      R"({"refusal":{"code":"protected_resource_scope_invalid","message":"bad scope"},"status":"refused"})");
  EXPECT_EQ(refused.content[0].text, "bad scope");
  EXPECT_EQ((*permission_denied_outcome("no").structured_content)["refusal"]["code"], "permission_denied");

  const ToolCallOutcome replaced = tool_call_outcome_with_error(refused, Json{{"code", "x"}});
  EXPECT_EQ(*replaced.structured_content, (Json{{"code", "x"}}));
  EXPECT_TRUE(replaced.is_error);
}

TEST(ToolOutcomes, AThrowingHostToolBecomesValues) {
  ThrowingTool tool;
  const ToolCallOutcome outcome = call_tool_guarded(tool, "click", Json::object(), {});
  EXPECT_TRUE(outcome.is_error);
  EXPECT_EQ(outcome.content.at(0).text, "tool click failed: device \xff gone");
  EXPECT_EQ(
      support::json::write_compact(*outcome.structured_content),
      "{\"code\":\"tool_failed\",\"detail\":\"device \xEF\xBF\xBD gone\",\"execution_state\":\"unknown\","
      "\"tool\":\"click\"}");
  EXPECT_FALSE(is_class_exempt_guarded(tool, "private_observation", Json::object(), {}));
  EXPECT_EQ(attest_protected_resource_guarded(tool, "process_control", Json::object(), {}).error(),
            "attestation failed: attest broke");
  EXPECT_EQ(verify_protected_resource_guarded(tool, "process_control", Json::object(), Json::object(), {}),
            "verification failed: verify broke");
  EXPECT_FALSE(supports_background_delivery_guarded(tool, Json::object()));
}

TEST(ToolRegistryLookup, IsExactAndCaseSensitive) {
  ToolRegistry registry;
  auto tool = std::make_shared<ThrowingTool>();
  registry.insert("click", tool);
  EXPECT_EQ(registry.find("click"), tool);
  EXPECT_EQ(registry.find("Click"), nullptr);
  EXPECT_EQ(registry.find("click "), nullptr);
  registry.insert("click", std::make_shared<ThrowingTool>());
  EXPECT_NE(registry.find("click"), tool);
  EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
}  // namespace ovro_driver_core
