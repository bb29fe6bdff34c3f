// The core probe as a separate process, deciding a read of "/etc/shadow" under Rego policies that
// would let it through if they loaded: a body that declares the path's name again, and a rule named
// input. Each policy is named as one file and as a folder; loading fails and every call is refused.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "rego_declaration_cases.hpp"
#include "temp_dir.hpp"

namespace {

constexpr const char* kOtherModule = "package ovro.policy\nimport rego.v1\ndefault allow := false\n";

// Decides `tool` with `arguments` under the user policy `policy` (a file or a folder) and expects the
// load of `failing` to have failed with `cause`.
void expect_refused_at_load(const std::string& policy, const std::string& failing, const std::string& tool,
                            const std::string& arguments, const std::string& cause) {
  auto decided = velkor_test::decide_under(policy, tool, arguments, true);
  EXPECT_EQ(decided.out, "Policy loading error: user policy: failed to load Rego policy " + failing + "\n");
  EXPECT_EQ(decided.exit_code, 1);
  EXPECT_NE(decided.err.find("failed to load Rego policy " + failing + ": " + failing + ":" + cause + "\n"),
            std::string::npos)
      << decided.err;
}

class RedeclaredNameProbe : public testing::TestWithParam<rego_declaration::Case> {};

TEST_P(RedeclaredNameProbe, RefusesEveryCallAsAFileAndAsAFolder) {
  const auto& c = GetParam();
  velkor_test::TempDir dir("probe-redeclared");
  const std::string file = dir.write("policy.rego", c.module()).string();
  expect_refused_at_load(file, file, "read_file", rego_declaration::kShadowArguments, c.message());

  dir.write("folder/a.rego", kOtherModule);
  const std::string in_folder = dir.write("folder/b.rego", c.module()).string();
  expect_refused_at_load((dir / "folder").string(), in_folder, "read_file",
                         rego_declaration::kShadowArguments, c.message());
}

INSTANTIATE_TEST_SUITE_P(EveryFormAfterEveryBinding, RedeclaredNameProbe,
                         testing::ValuesIn(rego_declaration::cases()),
                         velkor_test::case_name(&rego_declaration::Case::name));

// The same bodies with each name declared once decide by the path.
TEST(RegoDeclarationProbe, OneDeclarationPerNameDecidesByThePath) {
  velkor_test::TempDir dir("probe-declared-once");
  const std::string file =
      dir.write("policy.rego",
                "package ovro.policy\nimport rego.v1\nallow if {\n  input.tool == \"read_file\"\n"
                "  p := input.arguments.path\n  some q in [\"/tmp/ok\"]\n  p == q\n}\n")
          .string();
  auto allowed = velkor_test::decide_under(file, "read_file", R"({"path":"/tmp/ok"})");
  EXPECT_EQ(allowed.out, "allowed\n");
  EXPECT_EQ(allowed.exit_code, 0);
  auto denied = velkor_test::decide_under(file, "read_file", rego_declaration::kShadowArguments);
  EXPECT_EQ(denied.out,
            "Permission denied: user policy: tool 'read_file' is not allowed by the Rego policy\n");
  EXPECT_EQ(denied.exit_code, 1);
}

// A rule named input in one module of a folder would answer for the call's input in the others.
TEST(RegoDeclarationProbe, ARuleNamedInputInAFolderRefusesEveryCall) {
  velkor_test::TempDir dir("probe-input-rule");
  dir.write("policy/a.rego", "package ovro.policy\nimport rego.v1\nallow if input.tool == \"read_file\"\n");
  const std::string shadowing =
      dir.write("policy/b.rego", "package ovro.policy\nimport rego.v1\ninput := {\"tool\": \"read_file\"}\n")
          .string();
  expect_refused_at_load((dir / "policy").string(), shadowing, "delete_file", R"({"path":"/etc/shadow"})",
                         "3:1: rule input would shadow the root document input");
  // Alone, as one file, too.
  expect_refused_at_load(shadowing, shadowing, "delete_file", R"({"path":"/etc/shadow"})",
                         "3:1: rule input would shadow the root document input");
}

// A function named data in the first module of a folder is refused there.
TEST(RegoDeclarationProbe, AFunctionNamedDataInAFolderRefusesEveryCall) {
  velkor_test::TempDir dir("probe-data-rule");
  const std::string shadowing =
      dir.write("policy/a.rego", "package ovro.policy\nimport rego.v1\ndata(x) := true\n").string();
  dir.write("policy/b.rego", "package ovro.policy\nimport rego.v1\nallow if input.tool == \"read_file\"\n");
  expect_refused_at_load((dir / "policy").string(), shadowing, "read_file", R"({"path":"/etc/shadow"})",
                         "3:1: rule data would shadow the root document data");
}

}  // namespace
