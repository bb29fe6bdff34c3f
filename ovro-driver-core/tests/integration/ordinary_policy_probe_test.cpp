// Policies a company ordinarily writes, each loaded and asked by the core probe, one process per call as
// the driver decides: a call it allows is allowed, a call its rule denies is denied with that rule's
// text. And a policy whose patterns cost more than a load may spend is refused with a message that
// says so, not only in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "ordinary_policies.hpp"
#include "temp_dir.hpp"

namespace {

namespace ordinary = velkor_test::ordinary_policies;

class OrdinaryPolicyProbe : public testing::TestWithParam<ordinary::Policy> {};

TEST_P(OrdinaryPolicyProbe, LoadsAndDecides) {
  const ordinary::Policy& p = GetParam();
  velkor_test::TempDir dir("ordinary-policy");
  const std::string path = dir.write(p.file, p.text).string();

  auto allowed = velkor_test::decide_under(path, p.tool, p.allowed, true);
  EXPECT_EQ(allowed.out, "allowed\n") << allowed.err.substr(0, 600);
  EXPECT_EQ(allowed.exit_code, 0);

  auto denied = velkor_test::decide_under(path, p.tool, p.denied, true);
  EXPECT_EQ(denied.out, "Permission denied: user policy: " + p.denial + "\n") << denied.err.substr(0, 600);
  EXPECT_EQ(denied.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(Corpus, OrdinaryPolicyProbe, testing::ValuesIn(ordinary::corpus()),
                         velkor_test::case_name(&ordinary::Policy::name));

// A policy of eight distinct file-name checks, each compiling into 342,000 instructions: more than a
// load may spend, in either language. The refusal names the bound the load passed.
struct CostlyLoad {
  std::string name;
  std::string file;
  std::string refusal;  // what the message says before the path
};

void PrintTo(const CostlyLoad& c, std::ostream* os) {
  *os << c.name;
}

class CostlyLoadProbe : public testing::TestWithParam<CostlyLoad> {};

TEST_P(CostlyLoadProbe, NamesTheBudgetInTheRefusal) {
  const CostlyLoad& c = GetParam();
  std::vector<std::pair<std::string, std::string>> checks;
  for (int i = 0; i < 8; ++i) {
    checks.emplace_back("name" + std::to_string(i), "^" + std::to_string(i) + R"([\p{L}\p{N} ._-]{1,255}$)");
  }
  const std::string text = c.file.ends_with(".rego") ? ordinary::rego_matching("save_file", checks)
                                                     : ordinary::yaml_matching("save_file", checks);
  velkor_test::TempDir dir("costly-policy");
  const std::string path = dir.write(c.file, text).string();
  auto decided = velkor_test::decide_under(path, "save_file", "{}", true);
  const std::string start = "Policy loading error: user policy: " + c.refusal + path + ": the policy ran out of ";
  EXPECT_TRUE(decided.out.starts_with(start)) << decided.out << decided.err.substr(0, 600);
  const std::string bound = decided.out.substr(std::min(start.size(), decided.out.size()));
  EXPECT_TRUE(bound == "its step budget while loading\n" || bound == "memory while loading\n") << bound;
  EXPECT_EQ(decided.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, CostlyLoadProbe,
    testing::Values(CostlyLoad{"rego", "policy.rego", "failed to load Rego policy "},
                    CostlyLoad{"yaml", "policy.yaml", "failed to parse YAML policy "}),
    velkor_test::case_name(&CostlyLoad::name));

}  // namespace
