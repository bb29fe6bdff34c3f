#include "workspace/request_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "case_name.hpp"

namespace velkor_tarvo::workspace {
namespace {

constexpr std::string_view kOrigin = "https://company.example/console";

struct Case {
  const char* path;
  const char* method;
  std::optional<std::string> body;
  bool allowed;
};

// Registration prints every row: its method and path name it.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.method << ' ' << c.path;
}

class CheckWorkspaceRequest : public testing::TestWithParam<Case> {};

TEST_P(CheckWorkspaceRequest, AllowsOnlyTheListedForms) {
  const auto& c = GetParam();
  std::optional<std::string_view> body;
  if (c.body) {
    body = *c.body;
  }
  auto result = check_workspace_request(kOrigin, c.path, c.method, body);
  if (c.allowed) {
    ASSERT_TRUE(result) << c.path;
    // The path replaces the address's own; the query comes along unchanged.
    EXPECT_EQ(*result, std::string("https://company.example") + c.path);
  } else {
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), kWorkspaceRequestInvalid);
  }
}

const std::string k128(128, 'a');
const std::string k129(129, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, CheckWorkspaceRequest,
    testing::Values(
        Case{"/hosted/me", "GET", {}, true}, Case{"/hosted/me/", "GET", {}, false},
        Case{"/hosted/me?", "GET", {}, false}, Case{"/hosted/me?x=1", "GET", {}, false},
        Case{"/hosted/me", "get", {}, false}, Case{"/hosted/me", "POST", "{}", false},
        Case{"/hosted/sessions/ss-abc_1", "GET", {}, true}, Case{"/hosted/sessions/a.b", "GET", {}, false},
        Case{"/hosted/sessions//cancel", "POST", {}, false}, Case{"/hosted/tasks//cancel", "POST", {}, false},
        Case{"/hosted/task-page?state=a&state=b", "GET", {}, true},
        Case{"/hosted/task-page?limit=1&limit=2", "GET", {}, false},
        Case{"/hosted/task-page?limit=1&after=x&newest=1&session_id=s&task_id=t", "GET", {}, true},
        Case{"/hosted/session-page?limit=", "GET", {}, false},
        Case{"/hosted/session-page?limit", "GET", {}, false},
        Case{"/hosted/session-page?limit=1&", "GET", {}, false},
        Case{"/hosted/session-page?limit=1?", "GET", {}, false},
        Case{"/hosted/session-page?limit=a=b", "GET", {}, true},
        Case{"/hosted/session-page?Limit=1", "GET", {}, false},
        Case{"/hosted/session-page?limit=%20", "GET", {}, true},
        Case{"/hosted/session-page?limit=a b", "GET", {}, false},
        Case{"/hosted/session-page?limit=a\tb", "GET", {}, false},
        Case{"/hosted/session-page?limit=\xC2\x85", "GET", {}, false}, Case{"/hosted/me#x", "GET", {}, false},
        Case{"/hosted/me?limit=#", "GET", {}, false}, Case{"/hosted/../hosted/me", "GET", {}, false},
        Case{"/hosted/", "GET", {}, false}, Case{"/hosted", "GET", {}, false},
        Case{"//evil.example/hosted/me", "GET", {}, false}, Case{"/hosted/me", "GET", "", false},
        Case{"/hosted/tasks", "POST", "", true}, Case{"/hosted/tasks", "POST", {}, true},
        Case{"/hosted/tasks", "PATCH", {}, false}, Case{"/hosted/routines/r1", "DELETE", {}, true},
        Case{"/hosted/routines/settings", "PUT", "{}", true},
        Case{"/hosted/connectors/catalog?search=a&cursor=b", "GET", {}, true}),
    velkor_test::case_name(&Case::method, &Case::path));

TEST(CheckWorkspaceRequestLimits, ParameterPathAndBodyBounds) {
  const auto session = [](const std::string& id) { return "/hosted/sessions/" + id; };
  EXPECT_TRUE(check_workspace_request(kOrigin, session(k128), "GET", std::nullopt));
  EXPECT_FALSE(check_workspace_request(kOrigin, session(k129), "GET", std::nullopt));

  const std::string prefix = "/hosted/session-page?limit=";
  const std::string at_limit = prefix + std::string(kWorkspacePathLimit - prefix.size(), 'x');
  EXPECT_TRUE(check_workspace_request(kOrigin, at_limit, "GET", std::nullopt));
  EXPECT_FALSE(check_workspace_request(kOrigin, at_limit + "x", "GET", std::nullopt));

  const std::string body(kWorkspaceRequestBodyLimit, ' ');
  EXPECT_TRUE(check_workspace_request(kOrigin, "/hosted/tasks", "POST", body));
  EXPECT_FALSE(check_workspace_request(kOrigin, "/hosted/tasks", "POST", body + " "));
}

TEST(CheckWorkspaceRequestOrigin, KeepsTheCompanyOrigin) {
  EXPECT_EQ(
      check_workspace_request("http://localhost:8080/a/b?q#f", "/hosted/me", "GET", std::nullopt).value(),
      "http://localhost:8080/hosted/me");
  // The query is sent percent-encoded as the URL standard writes it.
  EXPECT_EQ(
      check_workspace_request(kOrigin, "/hosted/session-page?limit=\xC2\xA0", "GET", std::nullopt).value(),
      "https://company.example/hosted/session-page?limit=%C2%A0");
  EXPECT_FALSE(check_workspace_request("not a url", "/hosted/me", "GET", std::nullopt));
}

TEST(WorkspaceAllowList, ReadsTheSharedDataFileInOrder) {
  const auto rows = workspace_allow_list();
  ASSERT_EQ(rows.size(), 67u);
  EXPECT_EQ(rows.front().method, "GET");
  EXPECT_EQ(rows.front().path, "/hosted/compatibility");
  EXPECT_EQ(rows[10].path, "/hosted/task-page");
  EXPECT_EQ(rows[10].query_keys,
            (std::vector<std::string>{"after", "limit", "newest", "state", "session_id", "task_id"}));
  EXPECT_EQ(rows.back().method, "POST");
  EXPECT_EQ(rows.back().path, "/hosted/runtime-logins/{login_id}/cancel");
  EXPECT_FALSE(read_allow_list(R"([{"method":"GET","path":"/hosted/me"}])"));
  EXPECT_FALSE(read_allow_list(R"({})"));
}

}  // namespace
}  // namespace velkor_tarvo::workspace
