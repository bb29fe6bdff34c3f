// Explicit tags in policy and manifest files, read by the real loaders: the core schema's tags give the
// value they name whatever the scalar's style, the non-specific "!" gives text, and any other tag, or a
// tag its node does not fit, fails the load with its place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_contract/call_arguments.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_core/policy.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

// A policy whose one rule puts `constraint` on the argument x; the constraint starts at line 4,
// column 10.
std::string policy_constraining(std::string_view constraint) {
  return "allow:\n  - tool: click\n    constraints:\n      x: " + std::string(constraint) + "\n";
}

// "allow", or the refusal's text.
std::string verdict(const core::PermissionPolicy& policy, const std::string& x) {
  auto arguments = ovro_driver_contract::parse_call_arguments("{\"x\":" + x + "}");
  EXPECT_TRUE(arguments) << x;
  const auto decision = core::decide_permission_policy(policy, "click", arguments ? *arguments : Json());
  const auto* deny = std::get_if<core::PolicyDeny>(&decision);
  return deny == nullptr ? "allow" : deny->message;
}

struct ValueCase {
  std::string_view constraint;
  std::vector<std::string> admitted;  // values of x as JSON
  std::vector<std::string> refused;
};

std::ostream& operator<<(std::ostream& out, const ValueCase& c) {
  return out << c.constraint;
}

class PolicyTag : public testing::TestWithParam<ValueCase> {};

TEST_P(PolicyTag, GivesTheValueItNames) {
  const ValueCase& c = GetParam();
  velkor_test::TempDir dir("tag");
  auto policy = core::load_permission_policy(dir.write("p.yaml", policy_constraining(c.constraint)).string());
  ASSERT_TRUE(policy) << policy.error().cause;
  for (const std::string& x : c.admitted) {
    EXPECT_EQ(verdict(*policy, x), "allow") << x;
  }
  for (const std::string& x : c.refused) {
    EXPECT_NE(verdict(*policy, x), "allow") << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, PolicyTag,
    testing::Values(ValueCase{"{allowed: [!!int \"5\"]}", {"5"}, {"\"5\"", "5.0"}},
                    ValueCase{"{allowed: [!!int 0x1F]}", {"31"}, {"\"0x1F\""}},
                    ValueCase{"{allowed: [!!int 0o17]}", {"15"}, {"17", "\"0o17\""}},
                    ValueCase{"{allowed: [!!int 012]}", {"12"}, {"\"012\"", "10"}},
                    ValueCase{"{allowed: [!!int -007]}", {"-7"}, {"7", "\"-007\""}},
                    ValueCase{"{allowed: [!!int '18446744073709551616']}",
                              {"18446744073709551616"},
                              {"1.8446744073709552e19", "\"18446744073709551616\""}},
                    ValueCase{"{allowed: [!<tag:yaml.org,2002:int> '7']}", {"7"}, {"\"7\""}},
                    ValueCase{"{allowed: [!!float 1]}", {"1.0"}, {"1"}},
                    ValueCase{"{allowed: [!!float 1e3]}", {"1000.0"}, {"1000", "\"1e3\""}},
                    ValueCase{"{allowed: [!!float \"2.5\"]}", {"2.5"}, {"\"2.5\""}},
                    ValueCase{"{allowed: [!!float '-.5']}", {"-0.5"}, {"\"-.5\""}},
                    ValueCase{"{max: !!float \"10\"}", {"10", "9.5"}, {"10.5"}},
                    ValueCase{"{max: !!float .inf}", {"1e308", "18446744073709551616"}, {"\"1\""}},
                    ValueCase{"{min: !!float -.INF, max: !!int '0'}", {"-1e308", "0"}, {"1"}},
                    ValueCase{"{min: !!float +.Inf}", {}, {"1e308", "0"}},
                    ValueCase{"{allowed: [!!bool \"true\"]}", {"true"}, {"\"true\""}},
                    ValueCase{"{allowed: [!!bool FALSE]}", {"false"}, {"\"FALSE\""}},
                    ValueCase{"{allowed: [!!null \"\"]}", {"null"}, {"\"\""}},
                    ValueCase{"{allowed: [!!null '~']}", {"null"}, {"\"~\""}},
                    ValueCase{"{allowed: [!!str 5]}", {"\"5\""}, {"5"}},
                    ValueCase{"{allowed: [! 12]}", {"\"12\""}, {"12"}},
                    ValueCase{"{allowed: [! true, ! ~]}", {"\"true\"", "\"~\""}, {"true", "null"}},
                    ValueCase{"{allowed: !!seq [1]}", {"1"}, {"[1]"}},
                    ValueCase{"{allowed: ! [1]}", {"1"}, {"[1]"}},
                    ValueCase{"{allowed: [!!map {a: !!int \"1\"}]}", {"{\"a\":1}"}, {"{\"a\":\"1\"}"}},
                    ValueCase{"{max_length: !!int \"3\"}", {"\"abc\""}, {"\"abcd\""}},
                    ValueCase{"{pattern: !!str 12}", {"\"x12\""}, {"\"1\""}},
                    ValueCase{"!!map {max: 1}", {"1"}, {"2"}}),
    velkor_test::case_name(&ValueCase::constraint));

struct RefusalCase {
  std::string constraint;
  std::string cause;  // the whole cause of the load failure
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
  return out << c.constraint;
}

class PolicyTagRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PolicyTagRefusal, FailsTheLoadWithThePlace) {
  const RefusalCase& c = GetParam();
  velkor_test::TempDir dir("tag");
  const std::string path = dir.write("p.yaml", policy_constraining(c.constraint)).string();
  auto policy = core::load_permission_policy(path);
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().message, "failed to parse YAML policy " + path);
  EXPECT_EQ(policy.error().cause, c.cause);
}

// In "{allowed: [" the value starts at column 21; in "{allowed: " at column 20.
INSTANTIATE_TEST_SUITE_P(
    Tags, PolicyTagRefusal,
    testing::Values(
        RefusalCase{"{allowed: [!!int \"abc\"]}",
                    "tag `!!int` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!int 0b101]}",
                    "tag `!!int` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!int -0x1F]}",
                    "tag `!!int` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!int '']}", "tag `!!int` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!int 1.0]}",
                    "tag `!!int` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!bool 5]}",
                    "tag `!!bool` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!bool yes]}",
                    "tag `!!bool` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!float abc]}",
                    "tag `!!float` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!float -.nan]}",
                    "tag `!!float` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!float 0x10]}",
                    "tag `!!float` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!null none]}",
                    "tag `!!null` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!foo 1]}", "unsupported tag `!foo` at line 4 column 21"},
        RefusalCase{"{allowed: [!!binary aGk=]}", "unsupported tag `!!binary` at line 4 column 21"},
        RefusalCase{"{allowed: [!!timestamp 2001-12-14]}",
                    "unsupported tag `!!timestamp` at line 4 column 21"},
        RefusalCase{"{allowed: [!<tag:example.com,2000:x> 1]}",
                    "unsupported tag `tag:example.com,2000:x` at line 4 column 21"},
        RefusalCase{"{allowed: [!!set {a: ~}]}", "unsupported tag `!!set` at line 4 column 21"},
        RefusalCase{"{allowed: [!!omap [{a: 1}]]}", "unsupported tag `!!omap` at line 4 column 21"},
        RefusalCase{"{allowed: [!!map 5]}", "tag `!!map` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: [!!seq '']}", "tag `!!seq` does not apply to this scalar at line 4 column 21"},
        RefusalCase{"{allowed: !!seq {a: 1}}", "tag `!!seq` does not apply to a mapping at line 4 column 20"},
        RefusalCase{"{allowed: !!map [1]}", "tag `!!map` does not apply to a sequence at line 4 column 20"},
        RefusalCase{"{allowed: !!str [1]}", "tag `!!str` does not apply to a sequence at line 4 column 20"},
        RefusalCase{"{allowed: [!!int {a: 1}]}",
                    "tag `!!int` does not apply to a mapping at line 4 column 21"},
        RefusalCase{"{!!int x: {max: 1}}", "tag `!!int` does not apply to this scalar at line 4 column 11"},
        RefusalCase{"{allowed: [!!int 0x2" + std::string(3571, '0') + "]}",
                    "an integer in base 16 may have at most 4300 decimal digits at line 4 column 21"},
        RefusalCase{
            "{max: !!float .nan}",
            "allow[0].constraints.x.max: invalid value: floating point `NaN`, expected a number other "
            "than NaN at line 4 column 16"},
        RefusalCase{
            "{max: !!bool true}",
            "allow[0]: data did not match any variant of untagged enum RawAllowEntry at line 2 column 5"}),
    velkor_test::case_name(&RefusalCase::constraint));

struct ManifestCase {
  std::string_view manifest;
  std::string_view error;  // after "failed to parse capability manifest {path}: "
};

std::ostream& operator<<(std::ostream& out, const ManifestCase& c) {
  return out << c.manifest;
}

class ManifestTag : public testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTag, FailsTheLoadWithThePlace) {
  velkor_test::TempDir dir("tag");
  const std::string path = dir.write("m.yaml", GetParam().manifest).string();
  auto loaded = core::load_capability_manifest(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "failed to parse capability manifest " + path + ": " + std::string(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ManifestTag,
    testing::Values(
        ManifestCase{"version: !!float 3\nallow:\n  tools: [click]\n",
                     "version: invalid type: floating point `3`, expected u32 at line 1 column 10"},
        ManifestCase{"version: !!float '3.0'\nallow:\n  tools: [click]\n",
                     "version: invalid type: floating point `3`, expected u32 at line 1 column 10"},
        ManifestCase{"version: !!str 3\nallow:\n  tools: [click]\n",
                     "version: invalid type: string \"3\", expected u32 at line 1 column 10"},
        ManifestCase{"version: !!int three\n",
                     "tag `!!int` does not apply to this scalar at line 1 column 10"},
        ManifestCase{"version: !!bool 3\n", "tag `!!bool` does not apply to this scalar at line 1 column 10"},
        ManifestCase{"version: 3\nmode: !!int 30\n",
                     "mode: invalid type: integer `30`, expected a string at line 2 column 7"},
        ManifestCase{"version: 3\nallow:\n  tools: [!!bool true]\n",
                     "allow.tools[0]: invalid type: boolean `true`, expected a string at line 3 column 11"},
        ManifestCase{"version: 3\nallow: !!seq {tools: [click]}\n",
                     "tag `!!seq` does not apply to a mapping at line 2 column 8"},
        ManifestCase{"version: 3\nallow: !!omap [{tools: [click]}]\n",
                     "unsupported tag `!!omap` at line 2 column 8"},
        ManifestCase{"version: 3\nresources:\n  files:\n    read: [!Dir {dir: /a}]\n",
                     "unsupported tag `!Dir` at line 4 column 12"},
        ManifestCase{"version: 3\nresources:\n  desktop: {display: !!bool yes}\n",
                     "tag `!!bool` does not apply to this scalar at line 3 column 22"},
        ManifestCase{
            "version: 3\nresources:\n  desktop: {windows: [{pid: 1, window_id: !!float 4}]}\n",
            "resources.desktop.windows[0].window_id: invalid type: floating point `4`, expected u64 at "
            "line 3 column 43"}),
    velkor_test::case_name(&ManifestCase::manifest));

TEST(ManifestTagValues, AreTheValuesTheTagsName) {
  velkor_test::TempDir dir("tag");
  const std::string path =
      dir.write("m.yaml",
                "version: !!int \"3\"\n"
                "allow: !!map {tools: !!seq [click, !!str scroll]}\n"
                "resources:\n"
                "  desktop: {display: !!bool \"true\"}\n"
                "  driver_configuration:\n"
                "    changes:\n"
                "      - key: ! a\n"
                "        value: [!!int \"5\", ! 12, !!bool \"true\", !!null \"\", !!float 1,\n"
                "                !!str 0x10, !!int 0o17, !!float .inf]\n")
          .string();
  auto loaded = core::load_capability_manifest(path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->version, 3u);
  EXPECT_EQ((*loaded)->allow_tools, (std::set<std::string, std::less<>>{"click", "scroll"}));
  EXPECT_TRUE((*loaded)->desktop_display);
  ASSERT_EQ((*loaded)->driver_configuration_changes.size(), 1u);
  EXPECT_EQ((*loaded)->driver_configuration_changes[0].key, "a");
  const Json& value = (*loaded)->driver_configuration_changes[0].value;
  ASSERT_TRUE(value.is_array());
  ASSERT_EQ(value.size(), 8u);
  EXPECT_EQ(value[0], Json(5));
  EXPECT_EQ(value[1], Json("12"));
  EXPECT_EQ(value[2], Json(true));
  EXPECT_TRUE(value[3].is_null());
  EXPECT_TRUE(value[4].is_number_float());
  EXPECT_EQ(value[4].get<double>(), 1.0);
  EXPECT_EQ(value[5], Json("0x10"));
  EXPECT_EQ(value[6], Json(15));
  EXPECT_TRUE(value[7].is_number_float());
}

}  // namespace
