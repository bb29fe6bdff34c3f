// A program whose one table lost every row (here, filtered away) must fail, as gtest fails it: its
// check (tests/support/CMakeLists.txt) expects gtest's failing UninstantiatedParameterizedTestSuite
// test for that table, after the rows of the table beside it ran.

#include <gtest/gtest.h>

#include <vector>

#include "case_name.hpp"

namespace {

struct Row {
  const char* name;
  int size;
};

constexpr Row kRows[] = {{"one", 1}, {"two", 2}};

std::vector<Row> rows_larger_than(int size) {
  std::vector<Row> kept;
  for (const Row& row : kRows) {
    if (row.size > size) {
      kept.push_back(row);
    }
  }
  return kept;
}

class RowedTable : public testing::TestWithParam<Row> {};

TEST_P(RowedTable, KeepsItsRows) {
  EXPECT_GT(GetParam().size, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowedTable, testing::ValuesIn(rows_larger_than(0)),
                         velkor_test::case_name(&Row::name));

class RowlessTable : public testing::TestWithParam<Row> {};

TEST_P(RowlessTable, KeepsItsRows) {
  EXPECT_GT(GetParam().size, 2);
}

INSTANTIATE_TEST_SUITE_P(Rows, RowlessTable, testing::ValuesIn(rows_larger_than(2)),
                         velkor_test::case_name(&Row::name));

}  // namespace
