// The contract probe as a separate process: reading through standard input, and every published
// schema checked against the draft 2020-12 meta-schema by Debian's python3-jsonschema.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovro_driver_contract/registry.hpp"
#include "ovro_driver_contract/tools.hpp"
#include "ovro_driver_contract/schema_helpers.hpp"
#include "run_program.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace {

using velkor_test::ProcessRun;
using velkor_test::run;

const std::string kProbe = std::string(VELKOR_BINARY_DIR) + "/tools/contract-probe/contract-probe";
const std::string kPython = "/usr/bin/python3";

// One character per [schema, instance] pair, '1' when a draft 2020-12 validator accepts the instance.
ProcessRun validity_of(const ovro_driver_contract::Value& cases) {
  const std::string check =
      "import json, sys\n"
      "from jsonschema import Draft202012Validator\n"
      "for schema, instance in json.load(sys.stdin):\n"
      "    print('1' if Draft202012Validator(schema).is_valid(instance) else '0', end='')\n";
  return run({kPython, "-c", check}, support::json::write_compact(cases));
}

TEST(ContractProbe, ReadPrintsOkAndTheCanonicalValue) {
  const ProcessRun ok =
      run({kProbe, "read", "ActionResult"}, R"({"route":"dom","effect":{"confirmed":null}})");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "ok\n{\"effect\":\"confirmed\",\"route\":\"dom\"}\n");
}

TEST(ContractProbe, ReadPrintsTheErrorAlone) {
  const ProcessRun bad = run({kProbe, "read", "ActionResult"}, R"({"effect":"bogus","route":5})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(
      bad.out,
      "unknown variant `bogus`, expected one of `confirmed`, `partial`, `unverifiable`, `suspected_noop`, "
      "`refused`\n");
  const ProcessRun escaped = run({kProbe, "read", "CaptureScope"}, "\"a\\nb\"");
  EXPECT_EQ(escaped.exit_code, 1);
  EXPECT_EQ(escaped.out, "unknown variant `a\nb`, expected one of `auto`, `window`, `desktop`\n");
}

TEST(ContractProbe, RepeatedKeysAreNotContractValues) {
  const ProcessRun repeated = run({kProbe, "read", "ActionError"}, R"({"code":"a","code":"b"})");
  EXPECT_EQ(repeated.exit_code, 2);
  EXPECT_EQ(repeated.out, "");
}

TEST(ContractProbe, EveryPublishedSchemaPassesTheMetaSchemaAndIsStable) {
  const velkor_test::TempDir temp("contract-schemas");
  const std::filesystem::path& folder = temp.path();
  std::vector<std::string> names;
  for (const auto& entry : ovro_driver_contract::contract_types()) {
    if (entry.published_schema == nullptr) {
      continue;
    }
    const std::string name(entry.name);
    const ProcessRun first = run({kProbe, "schema", name}, "");
    const ProcessRun second = run({kProbe, "schema", name}, "");
    ASSERT_EQ(first.exit_code, 0) << name;
    EXPECT_EQ(first.out, second.out) << name;
    EXPECT_EQ(first.out, entry.published_schema().dump() + "\n") << name;
    std::ofstream(folder / (name + ".json")) << first.out;
    names.push_back(name);
  }
  // Every part of every tool's schema, written apart.
  for (const auto& tool : ovro_driver_contract::tool_types()) {
    const ProcessRun printed = run({kProbe, "schema", std::string(tool.tool)}, "");
    ASSERT_EQ(printed.exit_code, 0) << tool.tool;
    const auto schemas = ovro_driver_contract::Value::parse(printed.out);
    for (const auto& [part, schema] : schemas.items()) {
      const std::string name = std::string(tool.tool) + "." + part;
      std::ofstream(folder / (name + ".json")) << schema.dump();
      names.push_back(name);
    }
  }
  ASSERT_GE(names.size(), 20u + 59u);
  const std::string check =
      "import json, pathlib, sys\n"
      "from jsonschema import Draft202012Validator\n"
      "bad = []\n"
      "for path in sorted(pathlib.Path(sys.argv[1]).glob('*.json')):\n"
      "    try:\n"
      "        Draft202012Validator.check_schema(json.loads(path.read_text()))\n"
      "    except Exception as error:\n"
      "        bad.append(path.stem + ': ' + str(error).splitlines()[0])\n"
      "print(len(list(pathlib.Path(sys.argv[1]).glob('*.json'))))\n"
      "print('\\n'.join(bad))\n";
  const ProcessRun checked = run({kPython, "-c", check, folder.string()}, "");
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.out, std::to_string(names.size()) + "\n\n");
}

TEST(ContractProbe, ToolsListsTheCatalogInOrder) {
  const ProcessRun listed = run({kProbe, "tools"}, "");
  EXPECT_EQ(listed.exit_code, 0);
  std::string expected;
  for (const auto& tool : ovro_driver_contract::tool_types()) {
    expected += std::string(tool.tool) + "\n";
  }
  EXPECT_EQ(listed.out, expected);
  EXPECT_TRUE(listed.out.starts_with("click\nclipboard_read\n"));
}

TEST(ContractProbe, ValidatePrintsOkOrTheExactFailure) {
  const ProcessRun ok = run({kProbe, "validate", "end_session"}, R"({"session":"s","active":false})");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "ok\n");
  const ProcessRun active = run({kProbe, "validate", "end_session"}, R"({"session":"s","active":true})");
  EXPECT_EQ(active.exit_code, 1);
  EXPECT_EQ(active.out, "active must be false\n");
  const ProcessRun unread = run({kProbe, "validate", "get_screen_size"}, "[1,2,3]");
  EXPECT_EQ(unread.exit_code, 1);
  EXPECT_EQ(unread.out, "invalid type: sequence, expected struct ScreenSizeOutput\n");
  const ProcessRun unknown = run({kProbe, "validate", "zoom"}, "{}");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
}

// Tool inputs as a draft 2020-12 validator applies their published schemas.
TEST(ContractProbe, ToolInputSchemasAcceptAndRejectArguments) {
  struct Argument {
    std::string_view tool;
    std::string instance;
    bool valid;
  };
  constexpr std::string_view kTarget = R"("target":{"kind":"desktop","display_id":"primary"},"delivery_mode":"background")";
  const std::string point = "{" + std::string(kTarget) + R"(,"x":10,"y":20)";
  const std::vector<Argument> arguments = {
      {"click", point + "}", true},
      {"click", point + R"(,"capture_id":"c"})", true},
      {"click", point + R"(,"capture_id":""})", false},
      {"click", "{" + std::string(kTarget) + R"(,"element_token":"s0123abcd:7"})", true},
      {"click", "{" + std::string(kTarget) + R"(,"element_token":"s0123abcd:7","x":1})", false},
      {"click", "{" + std::string(kTarget) + R"(,"x":1})", false},
      {"click", "{" + std::string(kTarget) + "}", false},
      {"click", R"({"x":1,"y":2,"delivery_mode":"background"})", false},
      {"click", point + R"(,"scope":"desktop"})", false},
      {"click", point + R"(,"count":4})", false},
      {"click", "{" + std::string(kTarget) + R"(,"x":null,"y":2})", false},
      {"drag", R"({"from_x":0,"from_y":0,"to_x":1,"to_y":1,"modifier":["shift"],"duration_ms":0})", true},
      {"drag", R"({"from_x":0,"from_y":0,"to_x":1,"to_y":1,"modifiers":["shift"]})", false},
      {"drag", R"({"from_x":0,"from_y":0,"to_x":1})", false},
      {"scroll", R"({"x":0,"y":0,"direction":"up","scope":"desktop","amount":50})", true},
      {"scroll", R"({"x":0,"y":0,"direction":"Up"})", false},
      {"scroll", R"({"x":0,"y":0,"direction":"up","scope":"window"})", false},
      {"move_cursor", R"({"x":0,"y":0,"target":null})", true},
      {"hotkey", R"({"keys":["a"]})", false},
      {"hotkey", R"({"keys":["ctrl","a"]})", true},
      {"press_key", R"({"key":"a","modifiers":[]})", true},
      {"invoke_menu", R"({"pid":0,"window_id":1,"path":["File"]})", false},
      {"invoke_menu", R"({"pid":1,"window_id":1,"path":["File"],"target":null})", false},
      {"set_window_frame", R"({"pid":1,"window_id":1,"x":-5,"y":-5,"width":0.5,"height":1})", false},
      {"set_window_frame", R"({"pid":1,"window_id":1,"x":-5,"y":-5,"width":1,"height":1})", true},
      {"start_session", R"({"anything":1,"cursor_theme":null,"cursor_motion":null})", true},
      {"start_session", R"({"capture_scope":"Desktop"})", false},
      {"escalate_session", "{}", false},
      {"escalate_session", R"({"session":"s","reason":"other"})", true},
      {"escalate_session", R"({"session":"s","reason":"timeout"})", false},
      {"list_sessions", R"({"limit":500})", true},
      {"list_sessions", R"({"limit":-1})", false},
      {"get_desktop_state", R"({"extra":1})", false},
      {"get_desktop_state", R"({"max_image_dimension":0})", true},
      {"clipboard_read", R"({"include_text":"yes"})", false},
      {"clipboard_write", "{}", true},
      {"set_agent_cursor_theme", R"({"session":"s","theme_id":""})", false},
      {"set_agent_cursor_theme", R"({"session":"s","theme_id":"t","reduced_motion":"never"})", false},
      {"set_agent_cursor_motion", R"({"session":"s","spring":5})", true},
      {"set_agent_cursor_motion", R"({"session":"s","style":"dubins"})", false},
      {"get_agent_cursor_state", "{}", false},
      {"get_window_state", R"({"pid":1,"window_id":1,"timeout_ms":50})", false},
      {"get_window_state", R"({"pid":1,"window_id":1,"max_image_dimension":0})", true},
      {"list_windows", R"({"pid":4294967296})", false},
      {"list_apps", R"({"x":1})", false},
      {"verify_state", R"({"pid":1,"window_id":2,"expect":[]})", false},
      {"verify_state", R"({"pid":1,"window_id":2,"expect":[{"element":{"selector":{"role":"button"}}}]})", true},
      {"parse_visual_regions", R"({"capture_id":"c","options":{"kinds":["text","text"]}})", false},
      {"parse_visual_regions", R"({"capture_id":"c","options":{"kinds":null}})", true},
  };
  ovro_driver_contract::Value cases = ovro_driver_contract::Value::array();
  for (const auto& argument : arguments) {
    cases.push_back({(*ovro_driver_contract::published_schema_by_name(argument.tool))["input"],
                     ovro_driver_contract::Value::parse(argument.instance)});
  }
  const ProcessRun checked = validity_of(cases);
  ASSERT_EQ(checked.exit_code, 0);
  ASSERT_EQ(checked.out.size(), arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(checked.out[i] == '1', arguments[i].valid) << arguments[i].tool << " " << arguments[i].instance;
  }
}

// The oracle itself must reject a broken schema, or the check above proves nothing.
TEST(ContractProbe, TheMetaSchemaOracleRejectsABrokenSchema) {
  const ProcessRun checked = run({kPython, "-c",
                                  "import json, sys\n"
                                  "from jsonschema import Draft202012Validator\n"
                                  "Draft202012Validator.check_schema(json.loads(sys.stdin.read()))\n"},
                                 R"({"type":"object","required":"effect"})");
  EXPECT_NE(checked.exit_code, 0);
}

}  // namespace

namespace {

// The limits the helper fragments carry, as a draft 2020-12 validator applies them.
TEST(SchemaHelperLimits, ValidatorAcceptsAndRejectsAtTheEdges) {
  using ovro_driver_contract::Value;
  namespace helpers = ovro_driver_contract::helpers;
  const std::string label200(200, 'a');
  const std::string label201(201, 'a');
  Value menu16 = Value::array();
  for (int i = 0; i < 16; ++i) {
    menu16.push_back("File");
  }
  Value menu17 = menu16;
  menu17.push_back("Open");
  struct Limit {
    const ovro_driver_contract::SchemaHelper* helper;
    Value instance;
    bool valid;
  };
  const std::vector<Limit> limits = {
      {&helpers::inputs::desktop_scope_schema, "desktop", true},
      {&helpers::inputs::desktop_scope_schema, "window", false},
      {&helpers::inputs::desktop_scope_schema, "Desktop", false},
      {&helpers::inputs::desktop_scope_schema, nullptr, false},
      {&helpers::inputs::element_token_schema, "s0123abcd:7", true},
      {&helpers::inputs::element_token_schema, "s0123ABCD:7", false},
      {&helpers::inputs::element_token_schema, "s0123abc:7", false},
      {&helpers::inputs::element_token_schema, "s0123abcde:7", false},
      {&helpers::inputs::element_token_schema, "s0123abcd:", false},
      {&helpers::inputs::element_token_schema, "t0123abcd:7", false},
      {&helpers::inputs::menu_path_schema, Value::array(), false},
      {&helpers::inputs::menu_path_schema, menu16, true},
      {&helpers::inputs::menu_path_schema, menu17, false},
      {&helpers::inputs::menu_path_schema, Value::array({""}), false},
      {&helpers::inputs::menu_path_schema, Value::array({label200}), true},
      {&helpers::inputs::menu_path_schema, Value::array({label201}), false},
      {&helpers::inputs::click_count_schema, 0, false},
      {&helpers::inputs::click_count_schema, 1, true},
      {&helpers::inputs::click_count_schema, 3, true},
      {&helpers::inputs::click_count_schema, 4, false},
      {&helpers::inputs::drag_duration_schema, 0, true},
      {&helpers::inputs::drag_duration_schema, 10000, true},
      {&helpers::inputs::drag_duration_schema, 10001, false},
      {&helpers::inputs::drag_steps_schema, 0, false},
      {&helpers::inputs::drag_steps_schema, 200, true},
      {&helpers::inputs::drag_steps_schema, 201, false},
      {&helpers::inputs::scroll_amount_schema, 0, false},
      {&helpers::inputs::scroll_amount_schema, 50, true},
      {&helpers::inputs::scroll_amount_schema, 51, false},
      {&helpers::inputs::positive_number_schema, 0.5, false},
      {&helpers::inputs::positive_number_schema, 1, true},
      {&helpers::inputs::positive_integer_schema, 0, false},
      {&helpers::inputs::escalation_detail_schema, label200, true},
      {&helpers::inputs::escalation_detail_schema, label201, false},
      {&helpers::inputs::escalation_detail_schema, "", true},
      {&helpers::inputs::cursor_theme_id_schema, "", false},
      {&helpers::inputs::cursor_theme_id_schema, label200, true},
      {&helpers::windows::pid_schema, 4294967295u, true},
      {&helpers::windows::pid_schema, 4294967296u, false},
      {&helpers::windows::pid_schema, 0, false},
      {&helpers::visual::region_kinds_schema, nullptr, true},
      {&helpers::visual::region_kinds_schema, Value::array({"text", "icon"}), true},
      {&helpers::visual::region_kinds_schema, Value::array({"text", "text"}), false},
      {&helpers::visual::region_kinds_schema, Value::array({"image"}), false},
  };
  Value cases = Value::array();
  for (const auto& limit : limits) {
    ovro_driver_contract::ContractSchemaGenerator generator(ovro_driver_contract::ContractSchemaSettings{});
    cases.push_back({ovro_driver_contract::helper_schema(generator, *limit.helper), limit.instance});
  }
  const ProcessRun checked = validity_of(cases);
  ASSERT_EQ(checked.exit_code, 0);
  ASSERT_EQ(checked.out.size(), limits.size());
  for (std::size_t i = 0; i < limits.size(); ++i) {
    EXPECT_EQ(checked.out[i] == '1', limits[i].valid)
        << limits[i].helper->name << " " << support::json::write_compact(limits[i].instance);
  }
}

// The published ActionTarget union: each object matches exactly one alternative, extra members admitted.
TEST(SchemaHelperLimits, ActionTargetMatchesOneAlternative) {
  const auto schema = ovro_driver_contract::published_schema_by_name("ActionTarget");
  ASSERT_TRUE(schema);
  const std::string instances =
      R"([{"kind":"desktop","display_id":"primary"},{"kind":"window","pid":1,"window_id":2},)"
      R"({"kind":"window","pid":1},{"kind":"display","display_id":"primary"},)"
      R"({"kind":"desktop","display_id":"primary","note":1},{"kind":"window","pid":0,"window_id":0}])";
  const std::string check =
      "import json, sys\n"
      "from jsonschema import Draft202012Validator\n"
      "v = Draft202012Validator(json.loads(sys.argv[1]))\n"
      "print(''.join('1' if v.is_valid(i) else '0' for i in json.load(sys.stdin)), end='')\n";
  const ProcessRun checked = run({kPython, "-c", check, support::json::write_compact(*schema)}, instances);
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.out, "110011");
}

}  // namespace
