// The tool catalog, its lookups, the output validation by tool name, and the published tool schemas.

#include "ovro_driver_contract/catalog.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <thread>

#include "case_name.hpp"
#include "ovro_driver_contract/tools.hpp"

namespace {

using namespace ovro_driver_contract;
using Outcome = ToolOutputValidation::Outcome;

TEST(ToolCatalog, TwentyNineToolsInByteOrderWithTheirFixedParts) {
  const ToolCatalog catalog = build_tool_catalog();
  EXPECT_EQ(catalog.contract_version, "0.8.0");
  EXPECT_EQ(catalog.mcp_protocol_version, "2025-06-18");
  ASSERT_EQ(catalog.tools.size(), 29u);
  EXPECT_EQ(catalog.tools.front().name, "click");
  EXPECT_EQ(catalog.tools.back().name, "verify_state");
  std::set<std::string> names;
  const std::set<std::string> no_cue = {"set_agent_cursor_enabled", "set_agent_cursor_motion",
                                        "set_agent_cursor_theme", "get_agent_cursor_state", "verify_state"};
  for (std::size_t i = 0; i < catalog.tools.size(); ++i) {
    const auto& tool = catalog.tools[i];
    names.insert(tool.name);
    if (i > 0) {
      EXPECT_LT(catalog.tools[i - 1].name, tool.name);
    }
    EXPECT_EQ(tool.platforms,
              (std::vector{outputs::Platform::macos, outputs::Platform::windows, outputs::Platform::linux_}));
    EXPECT_TRUE(tool.aliases.empty());
    EXPECT_FALSE(tool.capabilities.empty()) << tool.name;
    EXPECT_TRUE(tool.output_schema) << tool.name;
    EXPECT_EQ(tool.error_schema.has_value(), tool.name == "parse_visual_regions") << tool.name;
    EXPECT_NE(tool.validate_output, nullptr);
    EXPECT_EQ(tool.cursor_cue.has_value(), !no_cue.contains(tool.name)) << tool.name;
    if (tool.cursor_cue) {
      EXPECT_EQ(tool.cursor_cue->target, cursor::CursorCueTarget::unknown);
      EXPECT_EQ(tool.cursor_cue->delivery, cursor::CursorCueDelivery::unspecified);
    }
  }
  EXPECT_EQ(names.size(), 29u);
  const auto escalate = find_tool_descriptor("escalate_session").value();
  EXPECT_EQ(escalate.validate_output, find_tool_descriptor("get_session_state")->validate_output);
  const auto verify = find_tool_descriptor("verify_state").value();
  EXPECT_TRUE(verify.read_only && verify.desktop_bound && !verify.idempotent);
  const auto click = find_tool_descriptor("click").value();
  EXPECT_TRUE(click.destructive && click.open_world && !click.read_only);
  EXPECT_EQ(find_tool_descriptor("list_apps")->cursor_cue->action, cursor::CursorAction::observe);
}

TEST(ToolCatalog, GroupsTogetherMakeTheCatalogLessVerifyState) {
  EXPECT_EQ(session_tool_descriptors().size(), 6u);
  EXPECT_EQ(desktop_tool_descriptors().size(), 17u);
  EXPECT_EQ(agent_cursor_tool_descriptors().size(), 4u);
  ASSERT_EQ(visual_tool_descriptors().size(), 1u);
  EXPECT_EQ(visual_tool_descriptors()[0].name, "parse_visual_regions");
}

TEST(ToolLookups, ExactCaseSensitiveWholeNames) {
  EXPECT_TRUE(find_tool_descriptor("click"));
  for (std::string_view name : {"CLICK", "click ", "clic", "", "set_value"}) {
    EXPECT_FALSE(find_tool_descriptor(name)) << name;
    EXPECT_FALSE(cached_tool_capabilities(name)) << name;
  }
  const std::vector<std::string> window_state = {
      "accessibility.window_state", "accessibility.tree",           "accessibility.tree.structured",
      "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture",
      "screen.capture.window"};
  auto first = cached_tool_capabilities("get_window_state");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, window_state);
  first->clear();
  EXPECT_EQ(*cached_tool_capabilities("get_window_state"), window_state);
}

struct ValidateCase {
  std::string_view tool;
  std::string_view json;
  Outcome outcome;
  std::string_view failure;
};

void PrintTo(const ValidateCase& c, std::ostream* os) {
  *os << c.tool << ' ' << c.json;
}

class ValidateToolOutput : public testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateToolOutput, GivesTheOutcome) {
  const auto checked = validate_tool_output(GetParam().tool, Value::parse(GetParam().json));
  EXPECT_EQ(checked.outcome, GetParam().outcome);
  EXPECT_EQ(checked.failure, GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateToolOutput,
    testing::Values(
        ValidateCase{"set_value", R"({"effect":"unverifiable","route":"dom"})", Outcome::valid, ""},
        ValidateCase{"set_value", R"({"effect":"confirmed","route":"dom"})", Outcome::invalid,
                     "confirmed effect requires evidence"},
        ValidateCase{"click", R"({"effect":"refused","route":"dom","delivery":{"mode":"unknown"}})",
                     Outcome::invalid, "refused effect cannot include delivery"},
        ValidateCase{"drag", R"({"effect":"partial","route":"dom","extra":1})", Outcome::invalid,
                     "unknown field `extra`, expected one of `effect`, `route`, `delivery`, `evidence`, "
                     "`escalation`, `summary`, `error`"},
        ValidateCase{"zoom", R"({"anything":1})", Outcome::unknown_tool, ""},
        ValidateCase{"zoom", "17", Outcome::unknown_tool, ""},
        ValidateCase{"Click", R"({"effect":"unverifiable","route":"dom"})", Outcome::unknown_tool, ""},
        ValidateCase{"get_screen_size", "[1920,1080,1]", Outcome::invalid,
                     "invalid type: sequence, expected struct ScreenSizeOutput"},
        ValidateCase{"get_session", R"([null,true,"active","cli","cli",true,false,0,0])", Outcome::valid, ""},
        ValidateCase{"verify_state", R"({"status":"partial"})", Outcome::invalid,
                     "unknown variant `partial`, expected one of `satisfied`, `unsatisfied`, `unknown`"},
        ValidateCase{"list_apps", R"({"apps":[[1,"a",true,false]]})", Outcome::valid, ""},
        ValidateCase{"start_session", R"({"active":true})", Outcome::invalid, "missing field `revived`"}),
    velkor_test::case_name(&ValidateCase::tool, &ValidateCase::json));

TEST(ToolLookups, ThreadsRacingTheFirstLookupBuildTheMapOnce) {
  std::vector<std::optional<std::vector<std::string>>> seen(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&seen, i] { seen[i] = cached_tool_capabilities("click"); });
    }
  }
  EXPECT_EQ(tool_catalog_map_builds(), 1u);
  for (const auto& capabilities : seen) {
    ASSERT_TRUE(capabilities);
    EXPECT_EQ(*capabilities, seen[0].value());
  }
  std::size_t with_capabilities = 0;
  for (const auto& tool : tool_types()) {
    with_capabilities += cached_tool_capabilities(tool.tool) ? 1 : 0;
  }
  EXPECT_EQ(with_capabilities, 29u);
}

// Calls `visit` on every schema node, skipping the names under "properties": a property may be called
// "title" without being the keyword.
void each_schema_node(const Value& schema, const std::function<void(const Value&)>& visit) {
  if (!schema.is_object()) {
    if (schema.is_array()) {
      for (const auto& element : schema) {
        each_schema_node(element, visit);
      }
    }
    return;
  }
  visit(schema);
  for (const auto& [key, member] : schema.items()) {
    if (key == "properties" && member.is_object()) {
      for (const auto& [name, property] : member.items()) {
        (void)name;
        each_schema_node(property, visit);
      }
    } else if (key != "default" && key != "const" && key != "enum") {
      each_schema_node(member, visit);
    }
  }
}

TEST(ToolSchemas, SelfContainedWithoutTitlesOrNumericFormatsAndClosedExactlyForActionResults) {
  for (const auto& tool : build_tool_catalog().tools) {
    std::vector<const Value*> schemas = {&tool.input_schema, &*tool.output_schema};
    if (tool.error_schema) {
      schemas.push_back(&*tool.error_schema);
    }
    for (const Value* schema : schemas) {
      each_schema_node(*schema, [&](const Value& node) {
        for (const char* keyword : {"title", "$ref", "$defs", "$schema"}) {
          EXPECT_FALSE(node.contains(keyword)) << tool.name << " " << keyword;
        }
        if (auto format = node.find("format"); format != node.end()) {
          EXPECT_TRUE(*format != "uint32" && *format != "uint64" && *format != "double") << tool.name;
        }
      });
    }
    EXPECT_EQ((*tool.output_schema)["additionalProperties"], !is_action_result_tool(tool.name)) << tool.name;
    EXPECT_EQ(tool.input_schema["type"], "object") << tool.name;
  }
}

}  // namespace
