// The core probe as a separate process reading YAML policy and manifest files: alias bombs, repeated
// constraint names and explicit tags, each decided or loaded as the driver would, with the load
// failure's cause and place in the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "lazy.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "yaml_documents.hpp"

namespace {

const std::string kLoadError = "Policy loading error: user policy: failed to parse YAML policy ";

// A policy the probe could not load: the verdict names the file, the log the cause.
struct Refused {
  std::string out;
  std::string cause;  // what the log gives after the file's path
};

Refused refused_policy(const std::string& path, const std::string& arguments) {
  auto decided = velkor_test::decide_under(path, "click", arguments, true);
  EXPECT_EQ(decided.exit_code, 1);
  EXPECT_EQ(decided.out, kLoadError + path + "\n");
  const std::string marker = "failed to parse YAML policy " + path + ": ";
  const std::size_t at = decided.err.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << decided.err;
    return {decided.out, {}};
  }
  const std::size_t start = at + marker.size();
  const std::size_t end = decided.err.find('\n', start);
  return {decided.out, decided.err.substr(start, end == std::string::npos ? end : end - start)};
}

struct BombCase {
  std::string name;
  bool manifest;
  velkor_test::Lazy<std::string> text;  // built by the test
};

void PrintTo(const BombCase& c, std::ostream* os) {
  *os << c.name;
}

class YamlProbeAliasBomb : public testing::TestWithParam<BombCase> {};

TEST_P(YamlProbeAliasBomb, IsRefusedWhereItCopies) {
  const BombCase& c = GetParam();
  const std::string& text = *c.text;
  velkor_test::TempDir dir("probe-alias");
  const std::string path = dir.write(c.manifest ? "m.yaml" : "p.yaml", text).string();
  std::string cause;
  if (c.manifest) {
    auto loaded = velkor_test::run({velkor_test::kCoreProbe, "manifest", path}, "");
    EXPECT_EQ(loaded.exit_code, 1);
    const std::string prefix = "failed to parse capability manifest " + path + ": ";
    ASSERT_TRUE(loaded.out.starts_with(prefix)) << loaded.out.substr(0, 200);
    cause = loaded.out.substr(prefix.size(), loaded.out.size() - prefix.size() - 1);
  } else {
    cause = refused_policy(path, R"({"x":"a"})").cause;
  }
  EXPECT_TRUE(cause.starts_with("repetition limit exceeded at line ")) << cause.substr(0, 200);
  EXPECT_TRUE(yaml_documents::refused_at_a_copy(text, cause)) << cause;
}

INSTANTIATE_TEST_SUITE_P(
    Files, YamlProbeAliasBomb,
    testing::Values(BombCase{"policy_100k_text_8000_aliases", false,
                             [] { return yaml_documents::alias_policy(100'000, 8000); }},
                    BombCase{"policy_laughs_of_10k_texts", false,
                             [] { return yaml_documents::laughs_policy(10'000); }},
                    BombCase{"policy_laughs", false, [] { return yaml_documents::laughs_policy(3); }},
                    BombCase{"manifest_100k_text_8000_aliases", true,
                             [] { return yaml_documents::alias_manifest(100'000, 8000); }},
                    BombCase{"manifest_laughs_of_10k_texts", true,
                             [] { return yaml_documents::laughs_manifest(10'000); }}),
    [](const testing::TestParamInfo<BombCase>& row) { return row.param.name; });

// One call decided under one policy: "allowed\n", the refusal, or (cause set) a load failure.
struct DecideCase {
  std::string name;
  std::string policy;
  std::string arguments;
  std::string verdict;  // the probe's output when the policy loads
  std::string cause;    // when it does not: the logged cause
};

void PrintTo(const DecideCase& c, std::ostream* os) {
  *os << c.name;
}

class YamlProbeDecide : public testing::TestWithParam<DecideCase> {};

TEST_P(YamlProbeDecide, GivesTheVerdictOrTheCause) {
  const DecideCase& c = GetParam();
  velkor_test::TempDir dir("probe-yaml");
  const std::string path = dir.write("p.yaml", c.policy).string();
  if (!c.cause.empty()) {
    EXPECT_EQ(refused_policy(path, c.arguments).cause, c.cause);
    return;
  }
  auto decided = velkor_test::decide_under(path, "click", c.arguments);
  EXPECT_EQ(decided.out, c.verdict);
  EXPECT_EQ(decided.exit_code, c.verdict == "allowed\n" ? 0 : 1);
}

std::string denied(const std::string& reason) {
  return "Permission denied: user policy: tool 'click' argument constraints were not satisfied: " + reason +
         "\n";
}

std::string one_rule(const std::string& constraints) {
  return "allow:\n  - tool: click\n    constraints:\n" + constraints;
}

const std::string kNotAllowed = denied("argument 'x' is not in the allowed values");

INSTANTIATE_TEST_SUITE_P(
    Policies, YamlProbeDecide,
    testing::Values(
        // Aliases of a few small anchors read as the anchored values.
        DecideCase{"aliases_admit", one_rule("      x: &range {min: 0, max: 10}\n      y: *range\n"),
                   R"({"x":1,"y":10})", "allowed\n", ""},
        DecideCase{"aliases_refuse", one_rule("      x: &range {min: 0, max: 10}\n      y: *range\n"),
                   R"({"x":1,"y":11})", denied("argument 'y' must be <= 10"), ""},
        // A repeated argument name fails the load rather than dropping the earlier checks.
        DecideCase{"repeated_bounds", one_rule("      x: {max: 10}\n      x: {min: 0}\n"), R"({"x":1000})",
                   "", "allow[0].constraints: duplicate field `x` at line 5 column 7"},
        DecideCase{
            "repeated_pattern", one_rule("      x: {pattern: '^[a-z]+$'}\n      x: {max_length: 100}\n"),
            R"({"x":"DROP TABLE"})", "", "allow[0].constraints: duplicate field `x` at line 5 column 7"},
        DecideCase{"repeated_in_json",
                   R"({"allow": [{"tool": "click", "constraints": {"x": {"max": 10}, "x": {"min": 0}}}]})",
                   R"({"x":1000})", "", "allow[0].constraints: duplicate field `x` at line 1 column 64"},
        DecideCase{"both_in_one_entry", one_rule("      x: {min: 0, max: 10}\n"), R"({"x":1000})",
                   denied("argument 'x' must be <= 10"), ""},
        DecideCase{"both_checks_in_one_entry", one_rule("      x: {pattern: '^[a-z]+$', max_length: 100}\n"),
                   R"({"x":"DROP TABLE"})", denied("argument 'x' does not match the required pattern"), ""},
        // Explicit tags give the value they name.
        DecideCase{"int_tag_on_quoted_admits_5", one_rule("      x: {allowed: [!!int \"5\"]}\n"),
                   R"({"x":5})", "allowed\n", ""},
        DecideCase{"int_tag_on_quoted_refuses_text", one_rule("      x: {allowed: [!!int \"5\"]}\n"),
                   R"({"x":"5"})", kNotAllowed, ""},
        DecideCase{"float_tag_admits_1_0", one_rule("      x: {allowed: [!!float 1]}\n"), R"({"x":1.0})",
                   "allowed\n", ""},
        DecideCase{"float_tag_refuses_1", one_rule("      x: {allowed: [!!float 1]}\n"), R"({"x":1})",
                   kNotAllowed, ""},
        DecideCase{"non_specific_tag_admits_text", one_rule("      x: {allowed: [! 12]}\n"), R"({"x":"12"})",
                   "allowed\n", ""},
        DecideCase{"non_specific_tag_refuses_number", one_rule("      x: {allowed: [! 12]}\n"), R"({"x":12})",
                   kNotAllowed, ""},
        DecideCase{"bool_tag_refuses_text", one_rule("      x: {allowed: [!!bool \"true\"]}\n"),
                   R"({"x":"true"})", kNotAllowed, ""},
        DecideCase{"hex_int_tag", one_rule("      x: {allowed: [!!int 0x1F, !!int 0o17]}\n"), R"({"x":15})",
                   "allowed\n", ""},
        DecideCase{"infinite_float_tag", one_rule("      x: {max: !!float -.INF}\n"), R"({"x":-1e308})",
                   denied("argument 'x' must be <= -inf"), ""},
        DecideCase{"int_tag_on_text", one_rule("      x: {allowed: [!!int \"abc\"]}\n"), R"({"x":1})", "",
                   "tag `!!int` does not apply to this scalar at line 4 column 21"},
        DecideCase{"bool_tag_on_number", one_rule("      x: {allowed: [!!bool 5]}\n"), R"({"x":1})", "",
                   "tag `!!bool` does not apply to this scalar at line 4 column 21"},
        DecideCase{"local_tag", one_rule("      x: {allowed: [!foo 1]}\n"), R"({"x":1})", "",
                   "unsupported tag `!foo` at line 4 column 21"},
        DecideCase{"map_tag_on_sequence", one_rule("      x: {allowed: !!map [1]}\n"), R"({"x":1})", "",
                   "tag `!!map` does not apply to a sequence at line 4 column 20"},
        // A `?` joined to a value is the value's first character; it is refused, not read as a key.
        DecideCase{
            "question_mark_joined_to_a_value", one_rule("      x: {allowed: [?a]}\n"), R"({"x":{"a":null}})",
            "",
            "a `?` joined to what follows is not read: quote the text, or put a space after a key's `?` "
            "at line 4 column 21"},
        DecideCase{"question_mark_quoted", one_rule("      x: {allowed: ['?a']}\n"), R"({"x":"?a"})",
                   "allowed\n", ""},
        // An anchor name with a `:` in it is refused where it stands, not read as another value.
        DecideCase{"anchor_name_with_a_colon_in_flow", one_rule("      x: {allowed: [&a:b c]}\n"),
                   R"({"x":{"":"b c"}})", "",
                   "an anchor or alias name may hold only letters, digits, `-` and `_` at line 4 column 21"},
        DecideCase{"anchor_name_with_a_colon_on_a_mapping", one_rule("      x: &an:chor {max: 10}\n"),
                   R"({"x":1000})", "",
                   "an anchor or alias name may hold only letters, digits, `-` and `_` at line 4 column 10"}),
    [](const testing::TestParamInfo<DecideCase>& row) { return row.param.name; });

// A list of paths written once and reused from every rule: the policy loads, whatever the file's size,
// and each rule admits a listed path and refuses another.
struct ReuseCase {
  std::string name;
  std::size_t paths;
  std::size_t rules;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
  *os << c.name;
}

class YamlProbeReusedList : public testing::TestWithParam<ReuseCase> {};

TEST_P(YamlProbeReusedList, DecidesByTheWholeList) {
  const ReuseCase& c = GetParam();
  velkor_test::TempDir dir("probe-yaml");
  const std::string path =
      dir.write("p.yaml", yaml_documents::reused_paths_policy(c.paths, c.rules)).string();
  const std::string tool = "tool_" + std::to_string(c.rules - 1);
  const std::string listed = yaml_documents::listed_path(c.paths - 1);
  auto admitted = velkor_test::decide_under(path, tool, R"({"path":")" + listed + "\"}", true);
  EXPECT_EQ(admitted.out, "allowed\n") << admitted.err.substr(0, 300);
  EXPECT_EQ(admitted.exit_code, 0);
  auto refused = velkor_test::decide_under(path, tool, R"({"path":"/etc/shadow"})");
  EXPECT_EQ(refused.out, "Permission denied: user policy: tool '" + tool +
                             "' argument constraints were not satisfied: argument 'path' is not in the allowed "
                             "values\n");
  EXPECT_EQ(refused.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Policies, YamlProbeReusedList,
                         testing::Values(ReuseCase{"paths_100_from_30_rules", 100, 30},
                                         ReuseCase{"paths_300_from_20_rules", 300, 20},
                                         ReuseCase{"paths_1000_from_8_rules", 1000, 8}),
                         velkor_test::case_name(&ReuseCase::name));

TEST(YamlProbeManifest, TaggedVersionsReadAsTheirType) {
  velkor_test::TempDir dir("probe-yaml");
  const std::string path = dir.write("m.yaml", "version: !!float 3\nallow:\n  tools: [click]\n").string();
  auto refused = velkor_test::run({velkor_test::kCoreProbe, "manifest", path}, "");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out,
            "failed to parse capability manifest " + path +
                ": version: invalid type: floating point `3`, expected u32 at line 1 column 10\n");

  dir.write("m.yaml", "version: !!int \"3\"\nallow:\n  tools: [click]\n");
  auto loaded = velkor_test::run({velkor_test::kCoreProbe, "manifest", path}, "");
  EXPECT_EQ(loaded.exit_code, 0);
  EXPECT_TRUE(loaded.out.starts_with("ok ")) << loaded.out;
}

}  // namespace
