// The core probe loading a policy whose import of 1,000 segments is used by thousands of rules (files
// of 23 KB, 45 KB and 61 KB), and deciding a call under it: the import's path is held once, so each
// file loads and decides like any other, and the probe's peak resident size stays within 100 MB of the
// probe's own under a file using the import once (a copy of the path at every use took hundreds).

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "rego_shapes.hpp"
#include "temp_dir.hpp"

namespace {

struct DeepImportFile {
  const char* name;
  std::size_t rules;
};

void PrintTo(const DeepImportFile& c, std::ostream* os) {
  *os << c.name;
}

class CoreProbeDeepImport : public testing::TestWithParam<DeepImportFile> {};

TEST_P(CoreProbeDeepImport, LoadsAndDecides) {
  const DeepImportFile& c = GetParam();
  velkor_test::TempDir dir("probe-deep-import");
  const std::string policy = velkor_test::rego_shapes::deep_alias(1'000, c.rules, "ovro.policy", "allow");
  const std::string path = dir.write("policy.rego", policy).string();
  const std::string once =
      dir.write("once.rego", velkor_test::rego_shapes::deep_alias(1'000, 1, "ovro.policy", "allow")).string();
  const std::string refused =
      "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n";
  auto baseline = velkor_test::decide_under(once, "click", R"({"x":1})", true);
  ASSERT_EQ(baseline.out, refused) << baseline.err;
  auto decided = velkor_test::decide_under(path, "click", R"({"x":1})", true);
  EXPECT_EQ(decided.exit_code, 1) << decided.err;
  EXPECT_EQ(decided.out, refused);
  ASSERT_GT(baseline.peak_kib, 0);
  EXPECT_LE(decided.peak_kib, baseline.peak_kib + 100 * 1024) << "KiB at the probe's peak";
}

INSTANTIATE_TEST_SUITE_P(Files, CoreProbeDeepImport,
                         testing::Values(DeepImportFile{"23 KB", 1'000}, DeepImportFile{"45 KB", 2'000},
                                         DeepImportFile{"61 KB", 2'800}),
                         velkor_test::case_name(&DeepImportFile::name));

}  // namespace
