// The core probe as a separate process, deciding calls under Rego policies that decide on numbers: the
// call's arguments are read as the driver reads them, and the policy compares and computes with the
// language's numbers (exact comparison, exact whole numbers however written, 64-bit-significand
// floats, whole results printed with all their digits).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "core_probe_decide.hpp"
#include "temp_dir.hpp"

namespace {

struct NumberCase {
  std::string condition;  // of `allow if`
  std::string arguments;
  bool allowed;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.condition << " with " << c.arguments;
}

class RegoNumberProbe : public testing::TestWithParam<NumberCase> {};

TEST_P(RegoNumberProbe, DecidesAsTheLanguage) {
  const NumberCase& c = GetParam();
  velkor_test::TempDir dir("probe-number");
  const std::string policy = "package ovro.policy\nimport rego.v1\nallow if " + c.condition + "\n";
  const std::string path = dir.write("p.rego", policy).string();
  auto decided = velkor_test::decide_under(path, "click", c.arguments);
  if (c.allowed) {
    EXPECT_EQ(decided.out, "allowed\n");
    EXPECT_EQ(decided.exit_code, 0);
  } else {
    EXPECT_EQ(decided.out,
              "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n");
    EXPECT_EQ(decided.exit_code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RegoNumberProbe,
    testing::Values(
        // 9223372036854775807.0 is that integer exactly, not its nearest double 2^63.
        NumberCase{"input.arguments.n < 9223372036854775807.0", R"({"n":9223372036854775807})", false},
        NumberCase{"input.arguments.n < 9223372036854775808.0", R"({"n":9223372036854775807})", true},
        NumberCase{"input.arguments.n == 1e23", R"({"n":100000000000000000000000})", true},
        NumberCase{"input.arguments.n - 9223372036854775808 == -1", R"({"n":9223372036854775807})", true},
        NumberCase{"input.arguments.n * input.arguments.n == 85070591730234615847396907784232501249",
                   R"({"n":9223372036854775807})", true},
        NumberCase{"input.arguments.n % 10 == 7", R"({"n":18446744073709551617})", true},
        NumberCase{"input.arguments.n + 0.2 == 0.3", R"({"n":0.1})", true},
        NumberCase{"input.arguments.n == 0.1", R"({"n":0.1})", true}, NumberCase{"1e-400 > 0", R"({})", true},
        NumberCase{"count({input.arguments.n, 2.0}) == 1", R"({"n":2})", true},
        NumberCase{"sprintf(\"%v\", [[input.arguments.n, 1e2, 2.50]]) == \"[2.5, 1e2, 2.50]\"",
                   R"({"n":2.5})", true},
        // Whole numbers are exact however they reach the policy, and print with all their digits.
        NumberCase{"input.arguments.n + 1 == 1000000000000000000001", R"({"n":1e21})", true},
        NumberCase{"input.arguments.n + 1 > input.arguments.n", R"({"n":1e21})", true},
        NumberCase{"sprintf(\"%d KB\", [input.arguments.size / 1024]) == \"1024000 KB\"",
                   R"({"size":1048576000})", true},
        NumberCase{"sprintf(\"%v\", [input.arguments.n / 2]) == \"1500000\"", R"({"n":3000000})", true},
        NumberCase{"sprintf(\"%d\", [1.0 * input.arguments.n]) == \"-9007199254740993\"",
                   R"({"n":-9007199254740993})", true}),
    velkor_test::case_name(&NumberCase::condition, &NumberCase::arguments));

// The language's answers for whole numbers (the reference table's rows named whole…), decided by the
// probe: the policy's allow is the row's value for a click, so a boolean decides the call and any
// other value is refused with its rendering, which the table gives.
struct Reference {
  std::string_view name;
  std::string_view expr;
  std::string_view input;
  std::string_view want;
};

constexpr Reference kReference[] = {
#include "rego_number_reference.inc"
};

std::vector<Reference> whole_number_rows() {
  std::vector<Reference> rows;
  for (const Reference& row : kReference) {
    if (row.name.starts_with("whole") && row.input == "{}") {
      rows.push_back(row);
    }
  }
  return rows;
}

void PrintTo(const Reference& c, std::ostream* os) {
  *os << c.expr;
}

class WholeNumberProbe : public testing::TestWithParam<Reference> {};

TEST_P(WholeNumberProbe, DecidesWithTheLanguagesValue) {
  const Reference& c = GetParam();
  velkor_test::TempDir dir("probe-number");
  const std::string policy = "package ovro.policy\nimport rego.v1\nallow := " + std::string(c.expr) +
                             " if input.tool == \"click\"\n";
  auto decided = velkor_test::decide_under(dir.write("p.rego", policy).string(), "click", "{}");
  if (c.want == "Boolean(true)") {
    EXPECT_EQ(decided.out, "allowed\n");
  } else if (c.want == "Boolean(false)") {
    EXPECT_EQ(decided.out, "Permission denied: user policy: tool 'click' is not allowed by the Rego policy\n");
  } else {
    EXPECT_EQ(decided.out, "Policy evaluation error: user policy: data.ovro.policy.allow must evaluate to a "
                           "boolean, got " +
                               std::string(c.want) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Reference, WholeNumberProbe, testing::ValuesIn(whole_number_rows()),
                         velkor_test::case_name(&Reference::name));

// A number a double holds only as another value is no argument of a call: too large or too small, the
// call is refused before any policy sees it, and never decided as if it were zero.
struct UnreadableCase {
  const char* name;
  const char* arguments;
  const char* refusal;
};

class UnreadableNumberProbe : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableNumberProbe, RefusesTheCall) {
  velkor_test::TempDir dir("probe-number");
  const std::string path =
      dir.write("p.rego", "package ovro.policy\nimport rego.v1\nallow if input.arguments.n == 0\n").string();
  auto decided = velkor_test::decide_under(path, "click", GetParam().arguments, true);
  EXPECT_EQ(decided.out, "");
  EXPECT_EQ(decided.err, std::string("core-probe: arguments: ") + GetParam().refusal + "\n");
  EXPECT_EQ(decided.exit_code, 2);
}

INSTANTIATE_TEST_SUITE_P(Refusals, UnreadableNumberProbe,
                         testing::Values(UnreadableCase{"too small", R"({"n":1e-400})",
                                                        "number underflow parsing '1e-400' at byte 10"},
                                         UnreadableCase{"too small and negative", R"({"n":-2e-324})",
                                                        "number underflow parsing '-2e-324' at byte 11"},
                                         UnreadableCase{"too large", R"({"n":1e400})",
                                                        "number overflow parsing '1e400' at byte 9"}),
                         velkor_test::case_name(&UnreadableCase::name));

}  // namespace
