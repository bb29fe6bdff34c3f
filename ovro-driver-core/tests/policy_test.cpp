// Permission policies: reading YAML policies, deciding calls, and the two process slots with their
// load-once, fail-closed behaviour (each test has its own slots and environment).

#include "ovro_driver_core/policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "ovro_driver_contract/call_arguments.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
namespace fs = std::filesystem;
using Json = support::json::Value;

constexpr std::string_view kTwoClickRules =
    "allow:\n"
    "  rules:\n"
    "    - tool: click\n"
    "      constraints:\n"
    "        x: {max: 10}\n"
    "    - tool: click\n"
    "      constraints:\n"
    "        y: {max_length: 100}\n";

core::YamlPolicy policy_of(std::string_view text) {
  auto raw = core::parse_raw_yaml_policy(text);
  EXPECT_TRUE(raw.has_value()) << (raw ? "" : raw.error().to_string());
  auto policy = raw ? core::convert_yaml_policy(*raw) : std::unexpected(core::PolicyError{"unread", {}});
  EXPECT_TRUE(policy.has_value()) << (policy ? "" : policy.error().message);
  return policy ? *policy : core::YamlPolicy{};
}

// Arguments are read as the driver reads a call's: integers past 64 bits keep their value.
Json arguments_of(std::string_view text) {
  auto arguments = ovro_driver_contract::parse_call_arguments(text);
  EXPECT_TRUE(arguments.has_value()) << text;
  return arguments ? *arguments : Json();
}

std::string decide(const core::YamlPolicy& policy, std::string_view tool, std::string_view arguments) {
  const core::PolicyDecision decision = core::decide_permission_policy(policy, tool, arguments_of(arguments));
  if (std::holds_alternative<core::PolicyAllow>(decision)) {
    return "allow";
  }
  if (const auto* deny = std::get_if<core::PolicyDeny>(&decision)) {
    return "deny: " + deny->message;
  }
  return "error: " + std::get<core::PolicyFailure>(decision).message;
}

TEST(YamlPolicy, Decisions) {
  struct Case {
    std::string_view policy;
    std::string_view tool;
    std::string_view arguments;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "click", "{}", "deny: tool 'click' is not allowed by the YAML policy"},
      {"# only a comment\n", "click", "{}", "deny: tool 'click' is not allowed by the YAML policy"},
      {"allow: [click]\ndeny: [click]\n", "click", "{}", "deny: tool 'click' is explicitly denied"},
      {"allow: {tools: [click]}\ndeny: {tools: [click]}\n", "click", "{}",
       "deny: tool 'click' is explicitly denied"},
      {"allow: [type_text]\n", "type_text_chars", "{}", "allow"},
      {"deny: [type_text]\n", "type_text_chars", "{}", "deny: tool 'type_text' is explicitly denied"},
      {"allow: [type_text_chars]\n", "type_text_chars", "{}",
       "deny: tool 'type_text' is not allowed by the YAML policy"},
      {"allow: [' click']\n", "click", "{}", "deny: tool 'click' is not allowed by the YAML policy"},
      {kTwoClickRules, "click", R"({"x":20,"y":"short"})", "allow"},
      {kTwoClickRules, "click", R"({"x":5})", "allow"},
      {kTwoClickRules, "click", R"({"x":20})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' must be <= 10; "
       "missing required argument 'y'"},
      {kTwoClickRules, "click", R"([1])",
       "deny: tool 'click' argument constraints were not satisfied: arguments must be a JSON object; "
       "arguments must be a JSON object"},
      {"allow:\n  - tool: click\n    constraints: {_meta: {max: 1}}\n", "click", R"({"_meta":0})",
       "deny: tool 'click' argument constraints were not satisfied: missing required argument '_meta'"},
      {"allow:\n  - tool: click\n", "click", R"({"_session_id":"s"})", "allow"},
      {"allow:\n  - scroll\n  - tool: click\n    constraints: {b: {min: 1}, a: {min: 1}}\n", "click",
       R"({"a":0,"b":0})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'a' must be >= 1"},
      // Digits with a leading zero are text, as they are everywhere else in these files.
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [012]}}\n", "click", R"({"x":"012"})",
       "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [012]}}\n", "click", R"({"x":12.0})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      // Integers are compared by their exact value, in any base and past 64 bits, and never equal a float.
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [-0xFFFFFFFFFFFFFFFF]}}\n", "click",
       R"({"x":1})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [-0x8000000000000001]}}\n", "click",
       R"({"x":9223372036854775807})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [-0x8000000000000000]}}\n", "click",
       R"({"x":-9223372036854775808})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [18446744073709551616]}}\n", "click",
       R"({"x":18446744073709551616.0})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [0x10000000000000000]}}\n", "click",
       R"({"x":1.8446744073709552e19})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [1.8446744073709552e19]}}\n", "click",
       R"({"x":1.8446744073709552e19})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [18446744073709551616]}}\n", "click",
       R"({"x":18446744073709551617})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' is not in the allowed "
       "values"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [18446744073709551616]}}\n", "click",
       R"({"x":18446744073709551616})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [0x10000000000000000]}}\n", "click",
       R"({"x":18446744073709551616})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [-0xFFFFFFFFFFFFFFFF]}}\n", "click",
       R"({"x":-18446744073709551615})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {allowed: [[-0o1000000000000000000001]]}}\n", "click",
       R"({"x":[-9223372036854775809]})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {max: 10}}\n", "click", R"({"x":18446744073709551617})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' must be <= 10"},
      {"allow:\n  - tool: click\n    constraints: {x: {min: 0x10000000000000000}}\n", "click",
       R"({"x":18446744073709551616})", "allow"},
      {"allow:\n  - tool: click\n    constraints: {x: {max_length: 3}}\n", "click",
       R"({"x":18446744073709551616})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' must be a string"},
      {"allow:\n  - tool: click\n    constraints: {x: {max: 0x10000000000000000}}\n", "click",
       R"({"x":1e20})",
       "deny: tool 'click' argument constraints were not satisfied: argument 'x' must be <= "
       "18446744073709551616"},
      // A byte-order mark left by an editor is not part of the document.
      {"\xEF\xBB\xBF"
       "allow:\n  - click\ndeny: [scroll]\n",
       "click", "{}", "allow"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(policy_of(c.policy), c.tool, c.arguments), c.expected)
        << c.policy << " / " << c.arguments;
  }
}

class PolicyFiles : public testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view text) {
    return dir_.write(name, text).string();
  }
  std::string cause_of(std::string_view text) {
    const std::string path = write("p" + std::to_string(++count_) + ".yaml", text);
    auto loaded = core::load_permission_policy(path);
    if (loaded) {
      return "loaded";
    }
    EXPECT_EQ(loaded.error().message, "failed to parse YAML policy " + path);
    return loaded.error().cause;
  }

  velkor_test::TempDir dir_{"policy"};
  int count_ = 0;
};

TEST_F(PolicyFiles, YamlLoadErrorsKeepTheirCause) {
  struct Case {
    std::string_view yaml;
    std::string_view cause_prefix;
  };
  const Case cases[] = {
      {"allow:\n", "allow: data did not match any variant of untagged enum RawAllow"},
      {"deny:\n", "deny: data did not match any variant of untagged enum RawDeny"},
      {"deny: {rules: []}\n", "deny: data did not match any variant of untagged enum RawDeny"},
      {"alow: [click]\n", "unknown field `alow`, expected `allow` or `deny`"},
      {"allow: []\nallow: []\n", "duplicate field `allow`"},
      {"[click]\n", "invalid type: sequence, expected struct RawYamlPolicy"},
      {"allow:\n  - 5\n", "allow[0]: data did not match any variant of untagged enum RawAllowEntry"},
      {"allow:\n  - constraints: {}\n",
       "allow[0]: data did not match any variant of untagged enum RawAllowEntry"},
      {"allow:\n  tools:\n", "allow: data did not match any variant of untagged enum RawAllow"},
      {"allow:\n  - tool: click\n    constraints:\n",
       "allow[0]: data did not match any variant of untagged enum RawAllowEntry"},
      {"allow:\n  - tool: click\n    constraints: {x: {}}\n",
       "invalid constraint for 'click.x': constraint must define at least one check"},
      {"allow:\n  - tool: click\n    constraints: {x: {min: ~, max: null}}\n",
       "invalid constraint for 'click.x': constraint must define at least one check"},
      {"allow:\n  - tool: click\n    constraints: {x: {min: 2, max: 1}}\n",
       "invalid constraint for 'click.x': min cannot be greater than max"},
      {"allow:\n  - tool: click\n    constraints: {x: {pattern: '(a)\\1'}}\n",
       "invalid constraint for 'click.x': invalid regex pattern: "},
      {"allow: ['  ']\n", "YAML tool lists cannot contain an empty tool name"},
      {"deny: ['']\n", "YAML tool lists cannot contain an empty tool name"},
      {"allow:\n  - tool: ' '\n", "YAML allow rule has an empty tool name"},
      {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
  };
  for (const Case& c : cases) {
    const std::string cause = cause_of(c.yaml);
    EXPECT_EQ(cause.substr(0, c.cause_prefix.size()), c.cause_prefix) << c.yaml << " => " << cause;
  }
  EXPECT_EQ(cause_of("\xEF\xBB\xBF"
                     "allow:\n  - tool: click\ndeny: [scroll]\n"),
            "loaded");
  EXPECT_EQ(cause_of("allow: {}\ndeny: []\n"), "loaded");
  EXPECT_EQ(cause_of("allow:\n  - tool: click\n"), "loaded");
}

// An argument named twice under one rule's constraints would let the later entry drop the earlier one's
// checks; like every other repeated key it fails the load, at its second occurrence, in block and in
// JSON form.
TEST_F(PolicyFiles, RepeatedConstraintNamesAreRefusedWhereTheyRepeat) {
  struct Case {
    std::string_view yaml;
    std::string_view cause;
  };
  const Case cases[] = {
      {"allow:\n  - tool: click\n    constraints:\n      x: {max: 10}\n      x: {min: 0}\n",
       "allow[0].constraints: duplicate field `x` at line 5 column 7"},
      {"allow:\n  - tool: click\n    constraints:\n      x: {pattern: '^[a-z]+$'}\n      x: {max_length: "
       "100}\n",
       "allow[0].constraints: duplicate field `x` at line 5 column 7"},
      {"allow:\n  - tool: click\n    constraints: {x: {max: 1}, x: {max: 5}}\n",
       "allow[0].constraints: duplicate field `x` at line 3 column 32"},
      {"allow:\n  - tool: click\n    constraints: {x: {pattern: '^[a-z]+$'}, 'x': {max_length: 100}}\n",
       "allow[0].constraints: duplicate field `x` at line 3 column 45"},
      {"allow:\n  rules:\n    - tool: click\n      constraints:\n        x: {max: 10}\n        x: {min: 0}\n",
       "allow.rules[0].constraints: duplicate field `x` at line 6 column 9"},
      {"allow:\n  - scroll\n  - tool: click\n    constraints: {y: {max: 1}}\n  - tool: click\n"
       "    constraints:\n      a: {min: 0}\n      b: {min: 0}\n      a: {max: 1}\n",
       "allow[2].constraints: duplicate field `a` at line 9 column 7"},
      {R"({"allow": [{"tool": "click", "constraints": {"x": {"max": 10}, "x": {"min": 0}}}]})",
       "allow[0].constraints: duplicate field `x` at line 1 column 64"},
      {R"({"allow": {"rules": [{"tool": "click", "constraints": {"x": {"pattern": "^[a-z]+$"}, )"
       R"("x": {"max_length": 100}}}]}})",
       "allow.rules[0].constraints: duplicate field `x` at line 1 column 86"},
      // The other repeated keys of a rule fail the same way.
      {"allow:\n  rules:\n    - tool: click\n      constraints: {x: {max: 1, max: 2}}\n",
       "allow: data did not match any variant of untagged enum RawAllow at line 2 column 3"},
      {R"({"allow": [], "allow": []})", "duplicate field `allow` at line 1 column 15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cause_of(c.yaml), c.cause) << c.yaml;
  }
  // Different names, and the same name in two rules, load.
  EXPECT_EQ(cause_of("allow:\n  - tool: click\n    constraints: {x: {max: 10}, X: {min: 0}}\n"
                     "  - tool: click\n    constraints: {x: {min: 0}}\n"),
            "loaded");
}

TEST_F(PolicyFiles, ExtensionsFoldersAndRego) {
  const std::string upper = write("policy.YAML", "allow: [click]\n");
  EXPECT_TRUE(core::load_permission_policy(upper).has_value());
  const std::string bare = write("policy", "allow: [click]\n");
  EXPECT_EQ(core::load_permission_policy(bare).error().message,
            "policy file has no supported extension: " + bare);
  const std::string dotfile = write(".yaml", "allow: [click]\n");
  EXPECT_EQ(core::load_permission_policy(dotfile).error().message,
            "policy file has no supported extension: " + dotfile);
  const std::string json = write("policy.json", "{}");
  EXPECT_EQ(core::load_permission_policy(json).error().message,
            "unsupported policy format for " + json + "; expected .yaml, .yml, .rego, or a directory");
  const std::string rego = write("policy.Rego", "");
  EXPECT_EQ(core::load_permission_policy(rego).error().message.rfind("failed to load Rego policy " + rego, 0),
            0u);

  write("texts/readme.txt", "x");
  const std::string texts = (dir_ / "texts").string();
  EXPECT_EQ(core::load_permission_policy(texts).error().message,
            "Rego policy directory " + texts + " contains no .rego files");
  write("rego/b.rego", "");
  write("rego/B.rego", "");
  const std::string folder = (dir_ / "rego").string();
  // Upper case sorts first, so B.rego is the first file of the folder.
  EXPECT_EQ(core::load_permission_policy(folder).error().message.rfind(
                "failed to load Rego policy " + folder + "/B.rego", 0),
            0u);
}

TEST_F(PolicyFiles, RegoFilesMayStartWithAByteOrderMark) {
  const std::string rego =
      write("policy.rego", "\xEF\xBB\xBFpackage ovro.policy\n\nallow if input.tool == \"click\"\n");
  auto loaded = core::load_permission_policy(rego);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message << ": " << loaded.error().cause;
  EXPECT_TRUE(std::holds_alternative<core::PolicyAllow>(
      core::decide_permission_policy(*loaded, "click", Json::object())));
}

TEST_F(PolicyFiles, FingerprintCoversNamesAndContent) {
  const std::string path = write("policy.yaml", "allow: [click]\n");
  auto first = core::permission_policy_fingerprint(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(*core::permission_policy_fingerprint(path), *first);
  write("policy.yaml", "allow: [click]\n\n");
  EXPECT_NE(*core::permission_policy_fingerprint(path), *first);
  write("dir/a.rego", "x");
  const std::string folder = (dir_ / "dir").string();
  auto before = core::permission_policy_fingerprint(folder);
  write("dir/b.REGO", "y");
  EXPECT_NE(*core::permission_policy_fingerprint(folder), *before);
}

// An environment that records which variables were looked up.
struct FakeEnvironment {
  std::map<std::string, std::string> values;
  std::vector<std::string> asked;

  core::EnvironmentLookup lookup() {
    return [this](const char* name) -> std::optional<std::string> {
      asked.emplace_back(name);
      auto found = values.find(name);
      return found == values.end() ? std::nullopt : std::optional(found->second);
    };
  }
};

std::string verdict(const core::ConfiguredPermissionPolicies& policies, std::string_view tool,
                    std::string_view arguments) {
  const core::PolicyVerdict v = policies.evaluate(tool, arguments_of(arguments));
  return std::holds_alternative<core::CallGateAllowed>(v) ? "allowed" : core::call_gate_decision_text(v);
}

TEST_F(PolicyFiles, SlotsCombineManagedThenUser) {
  FakeEnvironment none;
  EXPECT_EQ(verdict(core::ConfiguredPermissionPolicies(none.lookup()), "click", "{}"), "allowed");

  FakeEnvironment user;
  user.values[core::kUserPolicyVariable] = write("user.yaml", kTwoClickRules);
  const core::ConfiguredPermissionPolicies only_user(user.lookup());
  EXPECT_EQ(verdict(only_user, "click", R"({"x":20})"),
            "Permission denied: user policy: tool 'click' argument constraints were not satisfied: "
            "argument 'x' must be <= 10; missing required argument 'y'");
  EXPECT_EQ(verdict(only_user, "click", R"({"x":20,"y":"ok"})"), "allowed");

  FakeEnvironment both;
  both.values[core::kManagedPolicyVariable] = write("managed.yaml", "allow: [click, scroll]\ndeny: [drag]\n");
  both.values[core::kUserPolicyVariable] = write("user2.yaml", "allow: [click]\n");
  const core::ConfiguredPermissionPolicies layered(both.lookup());
  EXPECT_EQ(verdict(layered, "click", "{}"), "allowed");
  EXPECT_EQ(verdict(layered, "scroll", "{}"),
            "Permission denied: user policy: tool 'scroll' is not allowed by the YAML policy");
  EXPECT_EQ(verdict(layered, "drag", "{}"),
            "Permission denied: managed policy: tool 'drag' is explicitly denied");
}

TEST_F(PolicyFiles, ManagedLoadErrorKeepsTheUserPolicyUnread) {
  FakeEnvironment env;
  env.values[core::kManagedPolicyVariable] = write("managed.yaml", "allow:\n");
  env.values[core::kUserPolicyVariable] = write("user.yaml", "allow: [click]\n");
  const core::ConfiguredPermissionPolicies policies(env.lookup());
  const std::string expected = "Policy loading error: managed policy: failed to parse YAML policy " +
                               env.values[core::kManagedPolicyVariable];
  EXPECT_EQ(verdict(policies, "click", "{}"), expected);
  EXPECT_EQ(verdict(policies, "scroll", "{}"), expected);
  EXPECT_EQ(env.asked, std::vector<std::string>{core::kManagedPolicyVariable});
}

TEST_F(PolicyFiles, LoadErrorsPersistForTheSlotsLifetime) {
  FakeEnvironment env;
  const std::string path = write("user.yaml", "allow: [click\n");
  env.values[core::kUserPolicyVariable] = path;
  const core::ConfiguredPermissionPolicies policies(env.lookup());
  const std::string broken = "Policy loading error: user policy: failed to parse YAML policy " + path;
  EXPECT_EQ(verdict(policies, "click", "{}"), broken);
  write("user.yaml", "allow: [click]\n");
  EXPECT_EQ(verdict(policies, "click", "{}"), broken);
  EXPECT_EQ(verdict(core::ConfiguredPermissionPolicies(env.lookup()), "click", "{}"), "allowed");
  // Read once: the variables were looked up once per set of slots.
  EXPECT_EQ(env.asked.size(), 4u);
}

TEST_F(PolicyFiles, ConcurrentFirstCallersShareOneLoad) {
  FakeEnvironment env;
  env.values[core::kManagedPolicyVariable] = write("managed.yaml", "allow: [click]\n");
  env.values[core::kUserPolicyVariable] = write("user.yaml", kTwoClickRules);
  const core::ConfiguredPermissionPolicies policies(env.lookup());
  std::vector<std::string> verdicts(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    threads.emplace_back([&, i] { verdicts[i] = verdict(policies, "click", R"({"x":1})"); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& v : verdicts) {
    EXPECT_EQ(v, "allowed");
  }
  EXPECT_EQ(env.asked, (std::vector<std::string>{core::kManagedPolicyVariable, core::kUserPolicyVariable}));
}

TEST_F(PolicyFiles, ALoadFailureIsLoggedOnceWithItsWholeCause) {
  const velkor_test::LogCapture log;
  FakeEnvironment env;
  const std::string path =
      write("user.yaml", "allow:\n  - tool: click\n    constraints: {x: {pattern: '\\bword'}}\n");
  env.values[core::kUserPolicyVariable] = path;
  const core::ConfiguredPermissionPolicies policies(env.lookup());
  const std::string refused = "Policy loading error: user policy: failed to parse YAML policy " + path;
  EXPECT_EQ(verdict(policies, "click", R"({"x":"word"})"), refused);
  EXPECT_EQ(verdict(policies, "scroll", "{}"), refused);
  const std::string text = log.text();
  const std::string line =
      "user policy failed to load, every tool call is refused: failed to parse YAML policy " + path +
      ": invalid constraint for 'click.x': invalid regex pattern: ";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;

  // The managed slot's failure is logged under its own label; a policy that loads logs nothing.
  const velkor_test::LogCapture quiet;
  FakeEnvironment good;
  good.values[core::kManagedPolicyVariable] = write("managed.yaml", "allow: [click]\n");
  EXPECT_EQ(verdict(core::ConfiguredPermissionPolicies(good.lookup()), "click", "{}"), "allowed");
  FakeEnvironment missing;
  missing.values[core::kManagedPolicyVariable] = (dir_ / "gone.yaml").string();
  EXPECT_NE(verdict(core::ConfiguredPermissionPolicies(missing.lookup()), "click", "{}"), "allowed");
  EXPECT_NE(quiet.text().find("managed policy failed to load, every tool call is refused: configured "
                              "permission policy path does not exist: " +
                              (dir_ / "gone.yaml").string()),
            std::string::npos)
      << quiet.text();
  EXPECT_EQ(quiet.text().find("user policy"), std::string::npos) << quiet.text();
}

TEST_F(PolicyFiles, MissingAndEmptyPaths) {
  FakeEnvironment empty;
  empty.values[core::kUserPolicyVariable] = "";
  EXPECT_EQ(verdict(core::ConfiguredPermissionPolicies(empty.lookup()), "click", "{}"),
            "Policy loading error: user policy: configured permission policy path does not exist: ");
  FakeEnvironment missing;
  missing.values[core::kManagedPolicyVariable] = (dir_ / "gone.yaml").string();
  EXPECT_EQ(verdict(core::ConfiguredPermissionPolicies(missing.lookup()), "click", "{}"),
            "Policy loading error: managed policy: configured permission policy path does not exist: " +
                (dir_ / "gone.yaml").string());
}

}  // namespace
