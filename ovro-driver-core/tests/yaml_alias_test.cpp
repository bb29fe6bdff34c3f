// Anchors and aliases in policy and manifest files, read by the real loaders: what aliases expand to is
// bounded in bytes, the same bound for a file of any size, so a small file of many aliases of a large
// text, or of aliases of aliases, is refused at the alias that would pass the bound, while files that
// reuse their anchors, a long list from many rules among them, load whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "lazy.hpp"
#include "ovro_driver_core/manifest.hpp"
#include "ovro_driver_core/policy.hpp"
#include "ovro_driver_core/yaml_node.hpp"
#include "temp_dir.hpp"
#include "yaml_documents.hpp"

namespace {

namespace core = ovro_driver_core;
namespace yaml = ovro_driver_core::yaml;
using Json = support::json::Value;

// What the copies of a document may add (the reader's default limits), whatever its size.
std::size_t alias_bound() {
  return yaml::Limits{}.alias_bytes;
}

// Loads the policy `text`; the load error's cause, or "loaded".
std::string policy_cause(const velkor_test::TempDir& dir, const std::string& text) {
  const std::string path = dir.write("p.yaml", text).string();
  auto loaded = core::load_permission_policy(path);
  if (loaded) {
    return "loaded";
  }
  EXPECT_EQ(loaded.error().message, "failed to parse YAML policy " + path);
  return loaded.error().cause;
}

// Loads the manifest `text`; the load error without its "failed to parse ..." prefix, or "loaded".
std::string manifest_error(const velkor_test::TempDir& dir, const std::string& text) {
  const std::string path = dir.write("m.yaml", text).string();
  auto loaded = core::load_capability_manifest(path);
  if (loaded) {
    return "loaded";
  }
  const std::string prefix = "failed to parse capability manifest " + path + ": ";
  EXPECT_TRUE(loaded.error().starts_with(prefix)) << loaded.error();
  return loaded.error().substr(std::min(prefix.size(), loaded.error().size()));
}

struct BombCase {
  std::string name;
  bool manifest;
  velkor_test::Lazy<std::string> text;  // built by the test
  std::size_t anchored_bytes;  // expanded bytes of the one anchored text; 0: nested levels
};

void PrintTo(const BombCase& c, std::ostream* os) {
  *os << c.name;
}

class AliasBomb : public testing::TestWithParam<BombCase> {};

// Refused with the place of an alias or of an anchored node (whose kept copy counts too); where every
// alias copies the same text, at the first alias whose copy (beside the anchor's own) would pass the
// bound, so the copying done is within it.
TEST_P(AliasBomb, IsRefusedAtTheAliasThatPassesTheBound) {
  const BombCase& c = GetParam();
  const std::string& text = *c.text;
  velkor_test::TempDir dir("alias");
  const std::string cause = c.manifest ? manifest_error(dir, text) : policy_cause(dir, text);
  ASSERT_TRUE(cause.starts_with(std::string(yaml::kAliasBudget) + " at line ")) << cause.substr(0, 200);
  EXPECT_TRUE(yaml_documents::refused_at_a_copy(text, cause)) << cause;
  if (c.anchored_bytes != 0) {
    const auto before = yaml_documents::aliases_before(text, cause);
    ASSERT_TRUE(before) << cause;
    const std::size_t bound = alias_bound();
    EXPECT_LE((1 + *before) * c.anchored_bytes, bound);
    EXPECT_GT((2 + *before) * c.anchored_bytes, bound);
  }
}

constexpr std::size_t kText = 100'000;
constexpr std::size_t kTextBytes = kText + yaml::kNodeBytes;

INSTANTIATE_TEST_SUITE_P(
    Files, AliasBomb,
    testing::Values(BombCase{"policy_100k_text_8000_aliases", false,
                             [] { return yaml_documents::alias_policy(kText, 8000); }, kTextBytes},
                    BombCase{"policy_laughs", false, [] { return yaml_documents::laughs_policy(3); }, 0},
                    BombCase{"policy_laughs_of_10k_texts", false,
                             [] { return yaml_documents::laughs_policy(10'000); }, 0},
                    BombCase{"manifest_100k_text_8000_aliases", true,
                             [] { return yaml_documents::alias_manifest(kText, 8000); }, kTextBytes},
                    BombCase{"manifest_laughs", true, [] { return yaml_documents::laughs_manifest(3); }, 0},
                    BombCase{"manifest_laughs_of_10k_texts", true,
                             [] { return yaml_documents::laughs_manifest(10'000); }, 0}),
    [](const testing::TestParamInfo<BombCase>& row) { return row.param.name; });

// The last alias that fits loads with every copy in place; one more is refused.
TEST(AliasBudget, AFileJustUnderTheBoundLoadsWhole) {
  constexpr std::size_t kSmallText = 1000;
  constexpr std::size_t kSmallTextBytes = kSmallText + yaml::kNodeBytes;
  std::size_t fitting = 0;
  while ((fitting + 2) * kSmallTextBytes <= alias_bound()) {
    ++fitting;
  }
  ASSERT_GT(fitting, 10u);
  velkor_test::TempDir dir("alias");
  const std::string path = dir.write("p.yaml", yaml_documents::alias_policy(kSmallText, fitting)).string();
  auto loaded = core::load_permission_policy(path);
  ASSERT_TRUE(loaded) << loaded.error().cause;
  const auto& rule = std::get<core::YamlPolicy>(*loaded).rules.at(0);
  const auto& allowed = rule.constraints.at("x").allowed;
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->size(), fitting + 1);
  EXPECT_EQ(allowed->back(), Json(std::string(kSmallText, 'a')));

  const std::string over = yaml_documents::alias_policy(kSmallText, fitting + 1);
  const std::string cause = policy_cause(dir, over);
  EXPECT_EQ(yaml_documents::aliases_before(over, cause), fitting) << cause;
}

// An anchor keeps a copy of its node, so anchors nested in anchors copy the same text once per level:
// they count against the same bound: a few levels more than the bound holds copies of the text.
TEST(AliasBudget, AnchorsNestedInAnchorsCount) {
  const std::size_t levels = alias_bound() / kTextBytes + 2;
  ASSERT_LT(levels, yaml::Limits{}.max_depth - 8);
  std::string nested = "&t " + std::string(kText, 'a');
  for (std::size_t level = 0; level < levels; ++level) {
    nested = "&n" + std::to_string(level) + " [" + nested + "]";
  }
  velkor_test::TempDir dir("alias");
  const std::string text = yaml_documents::policy_allowing(nested);
  const std::string cause = policy_cause(dir, text);
  ASSERT_TRUE(cause.starts_with(std::string(yaml::kAliasBudget) + " at line 5 column ")) << cause;
  const auto place = yaml_documents::place_of(cause);
  ASSERT_TRUE(place);
  // The place is the start of one of the anchored lists.
  const std::size_t line_start = text.rfind('\n', text.find("allowed: ")) + 1;
  EXPECT_EQ(text.substr(line_start + place->column - 1, 2), "&n");
}

// A list written once and reused from many rules, the way anchors are meant to be used, loads in a
// small file as in a large one, and every rule decides by the whole list.
struct ReuseCase {
  std::string name;
  std::size_t paths;
  std::size_t rules;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
  *os << c.name;
}

class ReusedList : public testing::TestWithParam<ReuseCase> {};

TEST_P(ReusedList, LoadsAndEveryRuleDecidesByIt) {
  const ReuseCase& c = GetParam();
  velkor_test::TempDir dir("alias");
  const std::string text = yaml_documents::reused_paths_policy(c.paths, c.rules);
  auto loaded = core::load_permission_policy(dir.write("p.yaml", text).string());
  ASSERT_TRUE(loaded) << loaded.error().cause << " in a file of " << text.size() << " bytes";
  const auto& rules = std::get<core::YamlPolicy>(*loaded).rules;
  ASSERT_EQ(rules.size(), c.rules);
  for (const std::size_t rule : {std::size_t{0}, c.rules / 2, c.rules - 1}) {
    const std::string tool = "tool_" + std::to_string(rule);
    SCOPED_TRACE(tool);
    const auto& allowed = rules[rule].constraints.at("path").allowed;
    ASSERT_TRUE(allowed);
    ASSERT_EQ(allowed->size(), c.paths);
    for (const std::size_t path : {std::size_t{0}, c.paths - 1}) {
      const auto decision =
          core::decide_permission_policy(*loaded, tool, Json{{"path", yaml_documents::listed_path(path)}});
      EXPECT_TRUE(std::holds_alternative<core::PolicyAllow>(decision)) << path;
    }
    const auto refused = core::decide_permission_policy(*loaded, tool, Json{{"path", "/etc/shadow"}});
    const auto* deny = std::get_if<core::PolicyDeny>(&refused);
    ASSERT_NE(deny, nullptr);
    EXPECT_EQ(deny->message, "tool '" + tool +
                                 "' argument constraints were not satisfied: argument 'path' is not in the "
                                 "allowed values");
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, ReusedList,
                         testing::Values(ReuseCase{"paths_100_from_30_rules", 100, 30},
                                         ReuseCase{"paths_300_from_20_rules", 300, 20},
                                         ReuseCase{"paths_1000_from_8_rules", 1000, 8},
                                         ReuseCase{"paths_3000_from_30_rules", 3000, 30}),
                         velkor_test::case_name(&ReuseCase::name));

TEST(AliasBudget, ModestAliasesLoadToTheirValues) {
  velkor_test::TempDir dir("alias");
  const std::string policy_path = dir.write("p.yaml",
                                            "allow:\n"
                                            "  - tool: click\n"
                                            "    constraints:\n"
                                            "      x: &range {min: 0, max: 10}\n"
                                            "      y: *range\n"
                                            "      label: &label {pattern: '^[a-z]+$', max_length: 8}\n"
                                            "  - tool: scroll\n"
                                            "    constraints: {label: *label, dx: *range}\n")
                                      .string();
  auto loaded = core::load_permission_policy(policy_path);
  ASSERT_TRUE(loaded) << loaded.error().cause;
  struct Call {
    std::string_view tool;
    Json arguments;
    std::string_view verdict;
  };
  const std::vector<Call> calls = {
      {"click", Json{{"x", 5}, {"y", 10}, {"label", "ok"}}, "allow"},
      {"click", Json{{"x", 5}, {"y", 11}, {"label", "ok"}},
       "tool 'click' argument constraints were not satisfied: argument 'y' must be <= 10"},
      {"scroll", Json{{"dx", -1}, {"label", "ok"}},
       "tool 'scroll' argument constraints were not satisfied: argument 'dx' must be >= 0"},
      {"scroll", Json{{"dx", 1}, {"label", "DROP"}},
       "tool 'scroll' argument constraints were not satisfied: argument 'label' does not match the "
       "required pattern"},
  };
  for (const Call& call : calls) {
    const auto decision = core::decide_permission_policy(*loaded, call.tool, call.arguments);
    const auto* deny = std::get_if<core::PolicyDeny>(&decision);
    EXPECT_EQ(deny == nullptr ? "allow" : deny->message, call.verdict) << call.arguments.dump();
  }

  // Two hundred rules sharing one set of constraints.
  std::string many = "allow:\n";
  for (int i = 0; i < 200; ++i) {
    many += "  - tool: tool_" + std::to_string(i) + "\n    constraints: " +
            (i == 0 ? std::string("&shared {x: {allowed: [a, b, c]}, y: {max_length: 4}}") : "*shared") +
            "\n";
  }
  auto shared = core::load_permission_policy(dir.write("many.yaml", many).string());
  ASSERT_TRUE(shared) << shared.error().cause;
  EXPECT_EQ(std::get<core::YamlPolicy>(*shared).rules.size(), 200u);
  EXPECT_EQ(std::get<core::YamlPolicy>(*shared).rules.back().constraints.at("x").allowed,
            Json::parse(R"(["a","b","c"])"));

  const std::string manifest_path =
      dir.write("m.yaml",
                yaml_documents::manifest_changing("&v {x: [1, 2]}\n      - key: b\n        value: *v"))
          .string();
  auto manifest = core::load_capability_manifest(manifest_path);
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ((*manifest)->driver_configuration_changes.size(), 2u);
  EXPECT_EQ((*manifest)->driver_configuration_changes[1].value, Json::parse(R"({"x":[1,2]})"));
  EXPECT_EQ((*manifest)->driver_configuration_changes[0].value,
            (*manifest)->driver_configuration_changes[1].value);
}

}  // namespace
