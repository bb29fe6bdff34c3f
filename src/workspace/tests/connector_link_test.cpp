#include "workspace/connector_link.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_name.hpp"
#include "connection/company_address.hpp"
#include "escaped_company_paths.hpp"

namespace velkor_tarvo::workspace {
namespace {

constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kLinks = "https://connect.example";
const std::string kId160(160, 'a');

struct Case {
  const char* name;
  std::string base;
  std::string address;
  std::string nonce;
  std::optional<std::string> page;
};

// Registration prints every row: its name is enough.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string request_path(std::string_view nonce = kNonce) {
  return "/__velkor-window__/authorize-connector/" + std::string(nonce) + "/";
}

class ConnectorLink : public testing::TestWithParam<Case> {};

TEST_P(ConnectorLink, AnswersThePageOnlyForAConnectorRequest) {
  const auto& c = GetParam();
  EXPECT_EQ(connector_authorization_page(c.base, c.address, c.nonce, kLinks), c.page) << c.address;
}

const std::string kBase = "https://company.example/";
const std::string kNonceText(kNonce);

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectorLink,
    testing::Values(
        Case{"plain_id", kBase, "https://company.example" + request_path() + "gmail_1-x", kNonceText,
             "https://connect.example/link/gmail_1-x"},
        Case{"id_of_160", kBase, "https://company.example" + request_path() + kId160, kNonceText,
             "https://connect.example/link/" + kId160},
        Case{"id_of_161", kBase, "https://company.example" + request_path() + kId160 + "a", kNonceText,
             std::nullopt},
        Case{"no_id", kBase, "https://company.example" + request_path(), kNonceText, std::nullopt},
        Case{"id_with_slash", kBase, "https://company.example" + request_path() + "a/b", kNonceText,
             std::nullopt},
        Case{"id_with_dot", kBase, "https://company.example" + request_path() + "a.b", kNonceText,
             std::nullopt},
        Case{"empty_query", kBase, "https://company.example" + request_path() + "x?", kNonceText,
             std::nullopt},
        Case{"empty_fragment", kBase, "https://company.example" + request_path() + "x#", kNonceText,
             std::nullopt},
        Case{"other_host", kBase, "https://other.example" + request_path() + "x", kNonceText, std::nullopt},
        Case{"other_port", kBase, "https://company.example:8443" + request_path() + "x", kNonceText,
             std::nullopt},
        Case{"credentials", kBase, "https://u:p@company.example" + request_path() + "x", kNonceText,
             std::nullopt},
        Case{"short_nonce", kBase, "https://company.example" + request_path() + "x", kNonceText.substr(1),
             std::nullopt},
        Case{"long_nonce", kBase, "https://company.example" + request_path() + "x", kNonceText + "0",
             std::nullopt},
        Case{"nonce_in_upper_case", kBase,
             "https://company.example" + request_path("0123456789ABCDEF0123456789abcdef") + "x",
             "0123456789ABCDEF0123456789abcdef", std::nullopt},
        // The request lies under the address's folder: the path is kept.
        Case{"under_the_folder", "https://company.example/acme/",
             "https://company.example/acme" + request_path() + "x", kNonceText,
             "https://connect.example/link/x"},
        Case{"outside_the_folder", "https://company.example/acme/",
             "https://company.example" + request_path() + "x", kNonceText, std::nullopt},
        Case{"under_the_pages_folder", "https://company.example/acme/console",
             "https://company.example/acme" + request_path() + "x", kNonceText,
             "https://connect.example/link/x"},
        Case{"under_the_page_itself", "https://company.example/acme/console",
             "https://company.example/acme/console" + request_path() + "x", kNonceText, std::nullopt}),
    velkor_test::case_name(&Case::name));

// A console below a path the browser escapes: the page asks under the folder as the browser writes it,
// and the request is recognised against the address as the app normalised it.
class ConnectorLinkUnderAnEscapedPath : public testing::TestWithParam<velkor_test::EscapedCompanyPath> {};

TEST_P(ConnectorLinkUnderAnEscapedPath, AnswersThePage) {
  const auto& c = GetParam();
  const auto base = connection::normalize_console_address(c.typed);
  ASSERT_TRUE(base) << base.error();
  const std::string address = c.folder + "__velkor-window__/authorize-connector/" + kNonceText + "/gmail_1-x";
  EXPECT_EQ(connector_authorization_page(base->href(), address, kNonce, kLinks),
            std::optional<std::string>("https://connect.example/link/gmail_1-x"))
      << base->href() << " against " << address;
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectorLinkUnderAnEscapedPath, testing::ValuesIn(velkor_test::kEscapedCompanyPaths),
                         velkor_test::case_name(&velkor_test::EscapedCompanyPath::name));

}  // namespace
}  // namespace velkor_tarvo::workspace
