// The core probe as a separate process, deciding calls under Rego policy files whose built-ins meet
// an edge: an empty search and a scan whose work grows as the square of the call's arguments. Each
// must refuse the call, never allow it.

#include <gtest/gtest.h>

#include <string>

#include "core_probe_decide.hpp"
#include "temp_dir.hpp"

namespace {

TEST(CoreProbeRegoBuiltins, AnEmptyWorkspaceDoesNotPrefixEveryPath) {
  velkor_test::TempDir dir("probe-rego-builtins");
  const std::string path =
      dir.write("policy.rego",
                "package ovro.policy\nimport rego.v1\ndefault allow := false\n"
                "allow if indexof(input.arguments.path, input.arguments.workspace) == 0\n")
          .string();

  auto inside =
      velkor_test::decide_under(path, "read_file", R"({"path":"/home/u/a","workspace":"/home/u"})");
  EXPECT_EQ(inside.exit_code, 0);
  EXPECT_EQ(inside.out, "allowed\n");

  auto outside =
      velkor_test::decide_under(path, "read_file", R"({"path":"/etc/passwd","workspace":"/home/u"})");
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.out,
            "Permission denied: user policy: tool 'read_file' is not allowed by the Rego policy\n");

  auto empty = velkor_test::decide_under(path, "read_file", R"({"path":"/etc/passwd","workspace":""})");
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "Policy evaluation error: user policy: indexof: empty search character\n");
}

TEST(CoreProbeRegoBuiltins, AQuadraticScanOfTheArgumentsFailsClosed) {
  velkor_test::TempDir dir("probe-rego-builtins");
  const std::string path =
      dir.write("policy.rego",
                "package ovro.policy\nimport rego.v1\ndefault allow := false\n"
                "allow if count([a | some a in input.arguments.l; a in input.arguments.l]) > 0\n")
          .string();

  auto small = velkor_test::decide_under(path, "read_file", R"({"l":[1,2,3]})");
  EXPECT_EQ(small.exit_code, 0);
  EXPECT_EQ(small.out, "allowed\n");

  std::string list;
  for (int i = 0; i < 5000; ++i) {
    list += (i == 0 ? "" : ",") + std::to_string(i);
  }
  auto large = velkor_test::decide_under(path, "read_file", "{\"l\":[" + list + "]}");
  EXPECT_EQ(large.exit_code, 1);
  EXPECT_EQ(large.out, "Policy evaluation error: user policy: evaluation exceeded its step budget\n");
}

}  // namespace
