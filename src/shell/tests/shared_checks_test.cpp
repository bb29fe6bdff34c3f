#include "shell/shared_checks.hpp"

#include <gtest/gtest.h>

namespace velkor_tarvo::shell {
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

TEST(NotificationPermissionStatus, WritesTheStateAsAMemberWithOneCommaAfterTheFirst) {
  JsonObjectWriter first;
  serialize_notification_permission_status(first, "authorization", NotificationPermission::not_determined);
  EXPECT_EQ(first.finish(), R"({"authorization":"not_determined"})");

  JsonObjectWriter later;
  later.member("supported", "false");
  serialize_notification_permission_status(later, "authorization", NotificationPermission::unavailable);
  serialize_notification_permission_status(later, "b", NotificationPermission::denied);
  serialize_notification_permission_status(later, "c", NotificationPermission::authorized);
  EXPECT_EQ(later.finish(),
            R"({"supported":false,"authorization":"unavailable","b":"denied","c":"authorized"})");
}

}  // namespace
}  // namespace velkor_tarvo::shell
