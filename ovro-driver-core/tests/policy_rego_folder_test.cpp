// A policy folder is one set of modules: a file may use what another defines whatever the files are
// called, and a fault in any of them, or in how they combine, refuses the folder naming the file and
// the place. Each layout is loaded through the policy loader under two pairs of names, one that sorts
// the policy before its helper and one that sorts it after.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.hpp"
#include "ovro_driver_core/policy.hpp"
#include "temp_dir.hpp"

namespace {

namespace core = ovro_driver_core;
using Json = support::json::Value;

// Which file a refusal names.
enum class Blame { none, policy, helper, earlier, later };

struct Layout {
  const char* name;
  const char* policy;  // the file that defines data.ovro.policy.allow
  const char* helper;  // what it uses, or what clashes with it
  Blame blame = Blame::none;
  // Loading layouts allow a path under /tmp/ and refuse any other; a refused one's cause, after the
  // named file's path and a colon, begins with this ("line:column: message").
  const char* cause = nullptr;
};

struct Names {
  const char* label;
  const char* policy;
  const char* helper;
};

const Names kNames[] = {
    {"helper sorts last", "policy.rego", "util.rego"},
    {"helper sorts first", "b_policy.rego", "a_util.rego"},
};

const Layout kLayouts[] = {
    {"function of the package",
     "package ovro.policy\nimport rego.v1\nallow if in_workspace(input.arguments.path)\n",
     "package ovro.policy\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n"},
    {"rule of the package", "package ovro.policy\nimport rego.v1\nallow if in_workspace\n",
     "package ovro.policy\nimport rego.v1\nin_workspace if startswith(input.arguments.path, \"/tmp/\")\n"},
    {"set of the package",
     "package ovro.policy\nimport rego.v1\nallow if {\n  some root in roots\n"
     "  startswith(input.arguments.path, root)\n}\n",
     "package ovro.policy\nimport rego.v1\nroots contains \"/tmp/\"\n"},
    {"imported rule of another package",
     "package ovro.policy\nimport rego.v1\nimport data.lib.inside\nallow if inside\n",
     "package lib\nimport rego.v1\ninside if startswith(input.arguments.path, \"/tmp/\")\n"},
    {"set of another package",
     "package ovro.policy\nimport rego.v1\nallow if {\n  some root in data.lib.roots\n"
     "  startswith(input.arguments.path, root)\n}\n",
     "package lib\nimport rego.v1\nroots contains \"/tmp/\"\n"},
    {"function of another package",
     "package ovro.policy\nimport rego.v1\nallow if data.lib.in_workspace(input.arguments.path)\n",
     "package lib\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n"},
    {"function of an imported package",
     "package ovro.policy\nimport rego.v1\nimport data.lib\nallow if "
     "lib.in_workspace(input.arguments.path)\n",
     "package lib\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n"},
    {"default of the rule",
     "package ovro.policy\nimport rego.v1\nallow if startswith(input.arguments.path, \"/tmp/\")\n",
     "package ovro.policy\nimport rego.v1\ndefault allow := false\n"},

    {"syntax error in the policy",
     "package ovro.policy\nimport rego.v1\nallow if in_workspace(input.arguments.path\n",
     "package ovro.policy\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n", Blame::policy,
     "4:1: "},
    {"syntax error in the helper",
     "package ovro.policy\nimport rego.v1\nallow if in_workspace(input.arguments.path)\n",
     "package ovro.policy\nimport rego.v1\nin_workspace(p) { startswith(p, \"/tmp/\") }\n", Blame::helper,
     "3:17: rego v1 requires the `if` keyword"},
    {"syntax errors in both", "package ovro.policy\nimport rego.v1\nallow { true }\n",
     "package ovro.policy\nimport rego.v1\nother { true }\n", Blame::earlier, "3:"},
    {"function that no file defines",
     "package ovro.policy\nimport rego.v1\nallow if in_workspace(input.arguments.path)\n",
     "package ovro.policy\nimport rego.v1\ninside(p) if startswith(p, \"/tmp/\")\n", Blame::policy,
     "3:10: unknown function in_workspace"},
    {"function of another package that it does not define",
     "package ovro.policy\nimport rego.v1\nallow if data.lib.inside(input.arguments.path)\n",
     "package lib\nimport rego.v1\nin_workspace(p) if startswith(p, \"/tmp/\")\n", Blame::policy,
     "3:10: unknown function data.lib.inside"},
    {"complete rule with two constants", "package ovro.policy\nimport rego.v1\nlimit := 1\nallow := false\n",
     "package ovro.policy\nimport rego.v1\nlimit := 2\n", Blame::later,
     "3:1: complete rule data.ovro.policy.limit is given two different constant values"},
    {"complete and set rule of one name",
     "package ovro.policy\nimport rego.v1\nroots := {\"/tmp/\"}\nallow := false\n",
     "package ovro.policy\nimport rego.v1\nroots contains \"/var/\"\n", Blame::later,
     "3:1: rule data.ovro.policy.roots is defined with different kinds"},
    {"two defaults", "package ovro.policy\nimport rego.v1\ndefault allow := false\n",
     "package ovro.policy\nimport rego.v1\ndefault allow := true\n", Blame::later,
     "3:1: rule data.ovro.policy.allow has more than one default"},
    {"function arities", "package ovro.policy\nimport rego.v1\ninside(p) := true\nallow := false\n",
     "package ovro.policy\nimport rego.v1\ninside(p, q) := true\n", Blame::later,
     "3:1: function data.ovro.policy.inside is defined with different numbers of arguments"},
    {"recursion across files", "package ovro.policy\nimport rego.v1\nallow if in_workspace\n",
     "package ovro.policy\nimport rego.v1\nin_workspace if allow\n", Blame::earlier,
     "3:1: recursion is not supported: "},
    {"import alias taken by a rule of another file",
     "package ovro.policy\nimport rego.v1\nimport data.lib.inside\nallow if inside\n",
     "package ovro.policy\nimport rego.v1\ninside := true\n", Blame::policy,
     "3:1: import alias inside is already taken"},
    {"rule named as a package of another file",
     "package ovro.policy\nimport rego.v1\nallow := false\nlib := 1\n",
     "package ovro.policy.lib\nimport rego.v1\nx := 1\n", Blame::policy,
     "4:1: rule data.ovro.policy.lib has the name of a package"},
};

struct Row {
  const Layout* layout;
  const Names* names;
  std::string name;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Layout& layout : kLayouts) {
    for (const Names& names : kNames) {
      out.push_back(Row{&layout, &names, std::string(layout.name) + " " + names.label});
    }
  }
  return out;
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

class RegoPolicyFolder : public testing::TestWithParam<Row> {
 protected:
  std::string decide(const core::PermissionPolicy& policy, std::string_view path) {
    Json arguments = Json::object();
    arguments["path"] = path;
    auto decision = core::decide_permission_policy(policy, "read_file", arguments);
    if (std::holds_alternative<core::PolicyAllow>(decision)) {
      return "allow";
    }
    if (const auto* deny = std::get_if<core::PolicyDeny>(&decision)) {
      return "deny: " + deny->message;
    }
    return "error: " + std::get<core::PolicyFailure>(decision).message;
  }

  velkor_test::TempDir dir_{"rego-folder"};
};

TEST_P(RegoPolicyFolder, LoadsAsOneSetWhateverTheNames) {
  const Layout& layout = *GetParam().layout;
  const Names& names = *GetParam().names;
  const std::string policy = dir_.write("policy/" + std::string(names.policy), layout.policy).string();
  const std::string helper = dir_.write("policy/" + std::string(names.helper), layout.helper).string();
  auto loaded = core::load_permission_policy((dir_ / "policy").string());

  if (layout.blame == Blame::none) {
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message << " | " << loaded.error().cause;
    EXPECT_EQ(decide(*loaded, "/tmp/notes.txt"), "allow");
    EXPECT_EQ(decide(*loaded, "/etc/passwd"), "deny: tool 'read_file' is not allowed by the Rego policy");
    return;
  }
  ASSERT_FALSE(loaded.has_value());
  const bool helper_first = helper < policy;
  std::string blamed;
  switch (layout.blame) {
    case Blame::policy:
      blamed = policy;
      break;
    case Blame::helper:
      blamed = helper;
      break;
    case Blame::earlier:
      blamed = helper_first ? helper : policy;
      break;
    case Blame::later:
    case Blame::none:
      blamed = helper_first ? policy : helper;
      break;
  }
  EXPECT_EQ(loaded.error().message, "failed to load Rego policy " + blamed);
  EXPECT_TRUE(loaded.error().cause.starts_with(blamed + ":" + layout.cause)) << loaded.error().cause;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RegoPolicyFolder, testing::ValuesIn(rows()),
                         velkor_test::case_name(&Row::name));

}  // namespace
