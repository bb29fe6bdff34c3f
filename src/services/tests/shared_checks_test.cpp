#include <gtest/gtest.h>

#include "services/common.hpp"

namespace velkor_tarvo::services {
namespace {

TEST(HasNonIdChar, ReadsBytesAgainstTheIdentifierAlphabet) {
  struct Case {
    std::string_view text;
    bool outside;
  };
  const Case cases[] = {
      {"", false},           {"abcXYZ_09-", false},
      {"wk-0123", false},    {"a b", true},
      {"a.b", true},         {"a/b", true},
      {"caf\xc3\xa9", true}, {"\t", true},
      {"+", true},           {std::string_view("a\0b", 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_non_id_char(c.text), c.outside) << c.text;
  }
}

}  // namespace
}  // namespace velkor_tarvo::services
