#include "native/browser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "browser_stand_in.hpp"
#include "native/texts.hpp"

namespace velkor_tarvo::native {
namespace {

// An https address of exactly `size` bytes.
std::string address_of_size(std::size_t size) {
  std::string address = "https://example.com/";
  address += std::string(size - address.size(), 'a');
  return address;
}

TEST(CheckResourceAddress, EdgeCases) {
  struct Case {
    std::string address;
    std::string_view error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://example.com/docs?page=2", ""},
      {"https://example.com/a#section-2", ""},
      {"https://example.com/?token=x&my_token=y&secret_hint=z", ""},
      {"https://example.com/?api+key=x", ""},  // "api key", not credential-like
      {"https://example.com/a%20b", ""},
      {address_of_size(4096), ""},
      {address_of_size(4097), kLinkInvalid},
      {"http://example.com/", kLinkNeedsHttps},
      {"ftp://example.com/", kLinkNeedsHttps},
      {"mailto:someone@example.com", kLinkNeedsHttps},
      {"https://user@example.com/", kLinkNeedsHttps},
      {"https://user:pass@example.com/", kLinkNeedsHttps},
      {"https://:pass@example.com/", kLinkNeedsHttps},
      {"https://example.com/?Access-Token=x", kLinkNeedsHttps},
      {"https://example.com/?ACCESS_TOKEN=x", kLinkNeedsHttps},
      {"https://example.com/?access%5Ftoken=x", kLinkNeedsHttps},
      {"https://example.com/?page=1&apikey", kLinkNeedsHttps},
      {"https://example.com/?Authorization=x", kLinkNeedsHttps},
      {"https://example.com/#id_token=x&state=y", kLinkNeedsHttps},
      {"https://example.com/#access_token=x", kLinkNeedsHttps},
      {"https://example.com/a b", kLinkInvalid},
      {"https://example.com/a\tb", kLinkInvalid},
      {"https://example.com/a\xc2\xa0"
       "b",
       kLinkInvalid},  // U+00A0
      {"https://example.com/a\xe3\x80\x80"
       "b",
       kLinkInvalid},  // U+3000
      {"https://example.com/a\x7f", kLinkInvalid},
      {"https://example.com/a\xc2\x85", kLinkInvalid},  // U+0085
      {"https://example.com/a%0Ab", kLinkInvalid},
      {"https://example.com/a%0ab", kLinkInvalid},
      {"https://example.com/?q=%0D", kLinkInvalid},
      {"https://example.com/%00", kLinkInvalid},
      {"https://exa mple.com/", kLinkInvalid},
      {"https://", kLinkInvalid},
      {"not a link", kLinkInvalid},
      {"example.com/path", kLinkInvalid},
      {"", kLinkInvalid},
  };
  for (const auto& c : cases) {
    auto result = check_resource_address(c.address);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.address << " → " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.address;
      EXPECT_EQ(result.error(), c.error) << c.address;
    }
  }
}

TEST(SensitiveQueryKeys, ExactKeysAfterFolding) {
  for (std::string_view key :
       {"bearer", "APIKEY", "Secret", "api-key", "ID_TOKEN", "password", "access-token", "bearer_token",
        "Refresh-Token", "authorization", "session_token"}) {
    EXPECT_TRUE(is_sensitive_query_key(key)) << key;
  }
  for (std::string_view key : {"token", "my_token", "secret_hint", "api key", "accesstoken", ""}) {
    EXPECT_FALSE(is_sensitive_query_key(key)) << key;
  }
  EXPECT_TRUE(has_sensitive_query_key("a=1&&password=2"));
  EXPECT_TRUE(has_sensitive_query_key("session%5Ftoken=1"));
  EXPECT_FALSE(has_sensitive_query_key("a=password&b=secret"));  // values are not examined
}

TEST(OpenResourceIfLive, OpensOnlyWhileTheConnectionIsCurrentAndLive) {
  velkor_test::BrowserStandIn browser;
  connection::ConnectionState connection;
  const auto stale = connection.begin_connection();
  (void)connection.cancel_connection_generation();
  EXPECT_FALSE(open_resource_if_live(connection, stale, "https://example.com/stale"));

  const auto timed_out = connection.begin_connection();
  EXPECT_FALSE(connection.wait_for_confirmations(timed_out, std::chrono::nanoseconds(0)));
  EXPECT_FALSE(open_resource_if_live(connection, timed_out, "https://example.com/not-live"));

  const auto live = connection.begin_connection();
  EXPECT_TRUE(open_resource_if_live(connection, live, "https://example.com/?access_token=x"));
  EXPECT_TRUE(open_resource_if_live(connection, live, "https://example.com/live"));
  // Only the passing address of the live connection reached the browser.
  ASSERT_TRUE(browser.wait_opened());
  EXPECT_EQ(browser.opened(), "https://example.com/live\n");
}

TEST(OpenLinkIfLive, StartsTheHandlerOnlyWhileLiveAndAnswersWhileItStillRuns) {
  velkor_test::BrowserStandIn browser(velkor_test::BrowserStandIn::Handler::lingers);
  connection::ConnectionState connection;
  const auto stale = connection.begin_connection();
  (void)connection.cancel_connection_generation();
  EXPECT_FALSE(open_link_if_live(connection, stale, "https://connect.example/link/stale").has_value());

  const auto timed_out = connection.begin_connection();
  EXPECT_FALSE(connection.wait_for_confirmations(timed_out, std::chrono::nanoseconds(0)));
  EXPECT_FALSE(open_link_if_live(connection, timed_out, "https://connect.example/link/not-live").has_value());

  const auto live = connection.begin_connection();
  const auto opened = open_link_if_live(connection, live, "https://connect.example/link/live");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->has_value());
  // Answered before the handler, still at its gate, could end.
  EXPECT_EQ(browser.ended(), 0U);
  ASSERT_TRUE(browser.wait_opened());
  EXPECT_EQ(browser.opened(), "https://connect.example/link/live\n");
  browser.release();
}

}  // namespace
}  // namespace velkor_tarvo::native
