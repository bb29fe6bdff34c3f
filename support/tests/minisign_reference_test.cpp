// The signature reader against the format's reference tool: signature files made with the minisign CLI
// and changed in every way that matters to a reader (blanks and controls around each line, line ends,
// line lengths at the tool's bounds, the base64 of both signature lines, every byte with one bit
// changed), each with the answer `minisign -V` gave for it. tests/data/minisign/make_cases.py made the
// table; a file verifies here exactly when it verified there.

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "support/base64.hpp"
#include "support/minisign.hpp"
#include "support_tests/minisign_case_names.hpp"
#include "temp_dir.hpp"

namespace {

namespace ms = support::minisign;
using nlohmann::json;

struct ReferenceCase {
  std::string name;
  std::string file;
  bool verifies = false;
  // What minisign said, for the failure message.
  std::string said;
};

struct Reference {
  std::string key;
  std::string message;
  std::vector<ReferenceCase> cases;
};

// Read by the test that runs, once: registering the rows needs only their names.
const Reference& reference() {
  static const Reference table = [] {
    Reference r;
    const json data =
        json::parse(velkor_test::read_file(std::string(VELKOR_TESTDATA_DIR) + "/minisign/cases.json"));
    r.key = data.at("key").get<std::string>();
    r.message = data.at("message").get<std::string>();
    for (const json& c : data.at("cases")) {
      const auto file = support::base64::decode_standard(c.at("file").get<std::string>());
      r.cases.push_back({c.at("name").get<std::string>(), file ? std::string(file->begin(), file->end()) : "",
                         c.at("verifies").get<bool>(), c.at("minisign").get<std::string>()});
    }
    return r;
  }();
  return table;
}

// A row: a case of the file, by its place there and the name the build read for it.
struct ReferenceRow {
  const char* name;
  std::size_t index;
};

// Registration prints every row: its name is enough.
void PrintTo(const ReferenceRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<ReferenceRow> reference_rows() {
  std::vector<ReferenceRow> rows;
  for (const char* name : velkor_test::minisign_reference::kCaseNames) {
    rows.push_back({name, rows.size()});
  }
  return rows;
}

class MinisignReference : public testing::TestWithParam<ReferenceRow> {};

TEST_P(MinisignReference, VerifiesExactlyWhereMinisignDoes) {
  const auto& row = GetParam();
  ASSERT_LT(row.index, reference().cases.size()) << "cases.json holds fewer cases than the build read";
  const auto& c = reference().cases[row.index];
  ASSERT_EQ(c.name, row.name) << "the build read another name for this case";
  const auto key = ms::parse_public_key(reference().key);
  ASSERT_TRUE(key) << key.error();
  const auto signature = ms::parse_signature(c.file);
  std::string ours = signature ? "read" : "not read: " + signature.error();
  if (signature) {
    const auto checked = ms::verify(*key, *signature, support::base64::bytes_of(reference().message));
    ours = checked ? "verified" : "read, not verified: " + checked.error();
  }
  EXPECT_EQ(ours == "verified", c.verifies) << "minisign: " << c.said << "; here: " << ours;
}

INSTANTIATE_TEST_SUITE_P(Table, MinisignReference, testing::ValuesIn(reference_rows()),
                         velkor_test::case_name(&ReferenceRow::name));

TEST(MinisignReferenceTable, HoldsFilesOnBothSides) {
  std::size_t verifying = 0;
  for (const auto& c : reference().cases) {
    verifying += c.verifies ? 1 : 0;
  }
  EXPECT_GT(verifying, 0u);
  EXPECT_LT(verifying, reference().cases.size());
  // The rows are the file's cases, each by its name.
  ASSERT_EQ(std::size(velkor_test::minisign_reference::kCaseNames), reference().cases.size());
  for (std::size_t i = 0; i < reference().cases.size(); ++i) {
    EXPECT_EQ(reference().cases[i].name, velkor_test::minisign_reference::kCaseNames[i]) << "case " << i;
  }
}

}  // namespace
