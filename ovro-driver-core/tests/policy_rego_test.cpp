// Rego permission policies: building from files and folders, the load-time check, decisions and their
// texts, and Rego policies in the process slots.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ovro_driver_core/policy.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

class RegoPolicyFiles : public testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view text) {
    return dir_.write(name, text).string();
  }

  // The load error's outer message and its cause, or "loaded".
  std::string load_error(const std::string& path) {
    auto loaded = core::load_permission_policy(path);
    if (loaded) {
      return "loaded";
    }
    return loaded.error().message + (loaded.error().cause.empty() ? "" : " | " + loaded.error().cause);
  }

  std::string decide(const std::string& path, std::string_view tool, std::string_view arguments) {
    auto loaded = core::load_permission_policy(path);
    if (!loaded) {
      return "load error: " + loaded.error().message;
    }
    auto decision = core::decide_permission_policy(*loaded, tool, Json::parse(arguments));
    if (std::holds_alternative<core::PolicyAllow>(decision)) {
      return "allow";
    }
    if (const auto* deny = std::get_if<core::PolicyDeny>(&decision)) {
      return "deny: " + deny->message;
    }
    return "error: " + std::get<core::PolicyFailure>(decision).message;
  }

  velkor_test::TempDir dir_{"rego-policy"};
};

constexpr std::string_view kClickOnly = R"(package ovro.policy
import rego.v1

default allow := false

allow if {
  input.server == "ovro-driver"
  input.tool == "click"
  input.arguments.x < 100
}
)";

TEST_F(RegoPolicyFiles, AllowsAndDeniesWithThePartsTexts) {
  const std::string path = write("policy.rego", kClickOnly);
  EXPECT_EQ(decide(path, "click", R"({"x":5})"), "allow");
  EXPECT_EQ(decide(path, "click", R"({"x":500})"), "deny: tool 'click' is not allowed by the Rego policy");
  EXPECT_EQ(decide(path, "scroll", R"({"x":5})"), "deny: tool 'scroll' is not allowed by the Rego policy");
}

TEST_F(RegoPolicyFiles, AFolderLoadsItsModulesInNameOrderAndMergesThem) {
  // B.rego comes first (upper case sorts first); its helper is used by a.rego, and each adds an allow.
  write("rules/B.rego",
        "package ovro.policy\nimport rego.v1\nreadonly := {\"screenshot\", \"get_app_state\"}\n"
        "allow if input.tool in readonly\n");
  write("rules/a.rego",
        "package ovro.policy\nimport rego.v1\nallow if {\n  input.tool == \"click\"\n"
        "  not input.arguments.button == \"right\"\n}\n");
  write("rules/notes.txt", "not a module");
  const std::string folder = (dir_ / "rules").string();
  EXPECT_EQ(decide(folder, "screenshot", "{}"), "allow");
  EXPECT_EQ(decide(folder, "click", R"({"button":"left"})"), "allow");
  EXPECT_EQ(decide(folder, "click", R"({"button":"right"})"),
            "deny: tool 'click' is not allowed by the Rego policy");
  EXPECT_EQ(decide(folder, "type_text", "{}"), "deny: tool 'type_text' is not allowed by the Rego policy");

  // With the second file broken, the error names it.
  write("rules/c.rego", "package ovro.policy\nallow { true }\n");
  const std::string message = load_error(folder);
  EXPECT_TRUE(
      message.starts_with("failed to load Rego policy " + folder + "/c.rego | " + folder + "/c.rego:2:7: "))
      << message;
  EXPECT_NE(message.find("rego v0 syntax"), std::string::npos) << message;
}

TEST_F(RegoPolicyFiles, NonBooleanAllowIsAnEvaluationErrorNamingItsKind) {
  const std::string path = write("kinds.rego", R"(package ovro.policy
import rego.v1
allow := true if input.tool == ""
allow := "yes" if input.tool == "click"
allow := {"a"} if input.tool == "scroll"
allow := null if input.tool == "drag"
)");
  EXPECT_EQ(decide(path, "click", "{}"),
            R"(error: data.ovro.policy.allow must evaluate to a boolean, got String("yes"))");
  EXPECT_EQ(decide(path, "scroll", "{}"),
            R"(error: data.ovro.policy.allow must evaluate to a boolean, got Set({"a"}))");
  EXPECT_EQ(decide(path, "drag", "{}"), "error: data.ovro.policy.allow must evaluate to a boolean, got Null");
  EXPECT_EQ(decide(path, "zoom", "{}"), "deny: tool 'zoom' is not allowed by the Rego policy");
}

TEST_F(RegoPolicyFiles, ConflictingCompleteRulesAreAnEvaluationErrorNotADenial) {
  write("split/a.rego", "package ovro.policy\nimport rego.v1\nallow := true if input.arguments.a\n");
  write("split/b.rego", "package ovro.policy\nimport rego.v1\nallow := false if input.arguments.b\n");
  const std::string folder = (dir_ / "split").string();
  EXPECT_EQ(decide(folder, "click", R"({"a":true})"), "allow");
  EXPECT_EQ(decide(folder, "click", R"({"b":true})"), "deny: tool 'click' is not allowed by the Rego policy");
  EXPECT_EQ(decide(folder, "click", R"({"a":true,"b":true})"),
            "error: complete rule data.ovro.policy.allow produced conflicting values");
}

TEST_F(RegoPolicyFiles, TheLoadTimeCheck) {
  struct Case {
    const char* module;
    const char* expected;
  };
  const Case cases[] = {
      {"package ovro.policy\nallow := \"yes\"\n",
       "data.ovro.policy.allow must evaluate to a boolean, got String(\"yes\")"},
      {"package ovro.policy\nallow := 1 / count(input.arguments)\n",
       "failed to validate data.ovro.policy.allow | divide by zero"},
      {"package ovro.policy\nallow if startswith(input.arguments, \"a\")\n",
       "failed to validate data.ovro.policy.allow | startswith: argument 1 must be a string, got object"},
      // Undefined for the empty call, boolean later: loads.
      {"package ovro.policy\nallow if input.arguments.x > 1\n", "loaded"},
      // No allow rule anywhere: loads, and refuses every call.
      {"package other\nallow := true\n", "loaded"},
      // Non-boolean only for real calls: loads, and only those calls fail.
      {"package ovro.policy\nallow := input.arguments.v if input.tool != \"\" else := false\n", "loaded"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = write("check" + std::to_string(++n) + ".rego", c.module);
    EXPECT_EQ(load_error(path), c.expected) << c.module;
  }
  const std::string other = write("other.rego", "package other\nallow := true\n");
  EXPECT_EQ(decide(other, "click", "{}"), "deny: tool 'click' is not allowed by the Rego policy");
  const std::string late = write(
      "late.rego", "package ovro.policy\nallow := input.arguments.v if input.tool != \"\" else := false\n");
  EXPECT_EQ(decide(late, "click", R"({"v":true})"), "allow");
  EXPECT_EQ(decide(late, "click", R"({"v":2})"),
            "error: data.ovro.policy.allow must evaluate to a boolean, got Number(2)");
}

TEST_F(RegoPolicyFiles, FilesThatAreNotModules) {
  const std::string empty = write("empty.rego", "");
  EXPECT_EQ(load_error(empty), "failed to load Rego policy " + empty + " | " + empty +
                                   ":1:1: a module must start with a package declaration");
  const std::string with = write("with.rego", "package ovro.policy\nallow if input.a with input as {}\n");
  EXPECT_TRUE(load_error(with).starts_with("failed to load Rego policy " + with + " | ")) << load_error(with);
}

TEST_F(RegoPolicyFiles, TheInputSeenByThePolicy) {
  const std::string path = write("echo.rego", R"(package ovro.policy
import rego.v1
allow if {
  input.server == "ovro-driver"
  input.tool == "type_text"
  object.keys(input) == {"arguments", "server", "tool"}
  object.keys(input.arguments) == {"text"}
}
)");
  EXPECT_EQ(decide(path, "type_text", R"({"text":"a","_meta":{"k":1},"_x":0})"), "allow");
  EXPECT_EQ(decide(path, "type_text_chars", R"({"text":"a"})"), "allow");
  EXPECT_EQ(decide(path, "type_text", R"({"text":"a","meta":1})"),
            "deny: tool 'type_text' is not allowed by the Rego policy");
  EXPECT_EQ(decide(path, "type_text_chars", "{}"),
            "deny: tool 'type_text' is not allowed by the Rego policy");
}

TEST_F(RegoPolicyFiles, ArgumentsNestedTooDeeplyFailClosed) {
  const std::string path = write("any.rego", "package ovro.policy\nallow := true\n");
  std::string deep = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(decide(path, "click", deep), "error: input is nested too deeply");
  EXPECT_EQ(decide(path, "click", "{\"a\":[[1]]}"), "allow");
}

TEST_F(RegoPolicyFiles, RegoPoliciesInTheSlots) {
  std::map<std::string, std::string> env;
  env[core::kManagedPolicyVariable] = write("managed.rego", kClickOnly);
  env[core::kUserPolicyVariable] = write("user.rego", "package ovro.policy\nallow := input.arguments.ok\n");
  const core::ConfiguredPermissionPolicies policies([&](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional(found->second);
  });
  auto verdict = [&](std::string_view tool, std::string_view arguments) {
    const core::PolicyVerdict v = policies.evaluate(tool, Json::parse(arguments));
    return std::holds_alternative<core::CallGateAllowed>(v) ? "allowed" : core::call_gate_decision_text(v);
  };
  EXPECT_EQ(verdict("click", R"({"x":1,"ok":true})"), "allowed");
  EXPECT_EQ(verdict("scroll", R"({"ok":true})"),
            "Permission denied: managed policy: tool 'scroll' is not allowed by the Rego policy");
  EXPECT_EQ(verdict("click", R"({"x":1,"ok":"yes"})"),
            "Policy evaluation error: user policy: data.ovro.policy.allow must evaluate to a boolean, got "
            "String(\"yes\")");
  EXPECT_EQ(verdict("click", R"({"x":1})"),
            "Permission denied: user policy: tool 'click' is not allowed by the Rego policy");
}

// A decision reads only its answer's truth: an answer of 100,000 members is not written out, in JSON
// or in text; the refusal shows its beginning and its size.
TEST_F(RegoPolicyFiles, ALargeAnswerThatIsNotABooleanIsDescribedByItsBeginning) {
  const std::string path = write("large.rego",
                                 "package ovro.policy\nimport rego.v1\ndefault allow := false\n"
                                 "allow := [x | some x in input.arguments.items] if count(input.arguments.items) > 0\n");
  Json items = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    items.push_back(i);
  }
  const std::string decided = decide(path, "click", Json{{"items", items}}.dump());
  const std::string start = "error: data.ovro.policy.allow must evaluate to a boolean, got Array([0, 1, 2, ";
  EXPECT_TRUE(decided.starts_with(start)) << decided.substr(0, 300);
  EXPECT_TRUE(decided.ends_with("… (an array of 100000 members))")) << decided.substr(0, 300);
  EXPECT_LE(decided.size(), start.size() + 300);
}

TEST_F(RegoPolicyFiles, ALoadFailureInASlotBlocksEveryCall) {
  std::map<std::string, std::string> env;
  env[core::kUserPolicyVariable] = write("bad.rego", "package ovro.policy\nallow := \"maybe\"\n");
  const core::ConfiguredPermissionPolicies policies([&](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    return found == env.end() ? std::nullopt : std::optional(found->second);
  });
  const core::PolicyVerdict v = policies.evaluate("click", Json::object());
  EXPECT_EQ(core::call_gate_decision_text(v),
            "Policy loading error: user policy: data.ovro.policy.allow must evaluate to a boolean, got "
            "String(\"maybe\")");
}

}  // namespace
