#include "support/url.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "case_name.hpp"

namespace {

namespace url = support::url;
using namespace std::literals;
using url::HostKind;
using url::ParseError;

url::Url must_parse(std::string_view text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : url::describe(parsed.error()));
  return parsed.value();
}

struct HostCase {
  std::string_view input;
  std::string_view href;
  HostKind kind;
  std::optional<std::uint16_t> port;
};

// Registration prints every row: its input names it.
void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.input;
}

class UrlHosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(UrlHosts, ParseToCanonicalForm) {
  const HostCase& c = GetParam();
  const auto u = url::parse(c.input);
  ASSERT_TRUE(u.has_value()) << url::describe(u.error());
  EXPECT_EQ(u->href(), c.href);
  EXPECT_EQ(u->host_kind(), c.kind);
  EXPECT_EQ(u->port_number(), c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlHosts,
    ::testing::Values(
        HostCase{"HTTPS://WWW.Example.COM:443", "https://www.example.com/", HostKind::domain, std::nullopt},
        HostCase{"http://example.com:80/", "http://example.com/", HostKind::domain, std::nullopt},
        HostCase{"http://example.com:443/", "http://example.com:443/", HostKind::domain, 443},
        HostCase{"https://example.com:00080/", "https://example.com:80/", HostKind::domain, 80},
        HostCase{"https://example.com:/", "https://example.com/", HostKind::domain, std::nullopt},
        HostCase{"https://example.com.", "https://example.com./", HostKind::domain, std::nullopt},
        HostCase{"http://127.1", "http://127.0.0.1/", HostKind::ipv4, std::nullopt},
        HostCase{"http://0x7f.0.0.1:8080/", "http://127.0.0.1:8080/", HostKind::ipv4, 8080},
        HostCase{"http://0177.0.0.01/", "http://127.0.0.1/", HostKind::ipv4, std::nullopt},
        HostCase{"http://2130706433/", "http://127.0.0.1/", HostKind::ipv4, std::nullopt},
        HostCase{"http://0xffffffff/", "http://255.255.255.255/", HostKind::ipv4, std::nullopt},
        HostCase{"http://1.16777215/", "http://1.255.255.255/", HostKind::ipv4, std::nullopt},
        HostCase{"http://1.2.65535/", "http://1.2.255.255/", HostKind::ipv4, std::nullopt},
        HostCase{"http://0x/", "http://0.0.0.0/", HostKind::ipv4, std::nullopt},
        HostCase{"http://1.2.3.4./", "http://1.2.3.4/", HostKind::ipv4, std::nullopt},
        HostCase{"http://1.2.3.4../", "http://1.2.3.4../", HostKind::domain, std::nullopt},
        HostCase{"http://%31%32%37.0.0.1/", "http://127.0.0.1/", HostKind::ipv4, std::nullopt},
        HostCase{"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "http://127.0.0.1/", HostKind::ipv4,
                 std::nullopt},
        HostCase{"http://[0:0:0:0:0:0:0:1]:81/", "http://[::1]:81/", HostKind::ipv6, 81},
        HostCase{"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", HostKind::ipv6,
                 std::nullopt},
        HostCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", HostKind::ipv6, std::nullopt},
        HostCase{"http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/", HostKind::ipv6, std::nullopt},
        HostCase{"http://[::]/", "http://[::]/", HostKind::ipv6, std::nullopt},
        HostCase{"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", HostKind::ipv6, std::nullopt},
        HostCase{"https://b\xc3\xbc"
                 "cher.DE/",
                 "https://xn--bcher-kva.de/", HostKind::domain, std::nullopt},
        HostCase{"https://XN--BCHER-KVA.de/", "https://xn--bcher-kva.de/", HostKind::domain, std::nullopt},
        HostCase{"https://fa\xc3\x9f.de/", "https://xn--fa-hia.de/", HostKind::domain, std::nullopt},
        HostCase{
            "https://\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5"
            "\xe3\x80\x82"
            "com/",
            "https://example.com/", HostKind::domain, std::nullopt},
        HostCase{"http://a%2Eb/", "http://a.b/", HostKind::domain, std::nullopt},
        HostCase{"http://example.0x1g/", "http://example.0x1g/", HostKind::domain, std::nullopt},
        HostCase{"http://x-.-y.a--b/", "http://x-.-y.a--b/", HostKind::domain, std::nullopt}),
    velkor_test::case_name(&HostCase::input));

struct ErrorCase {
  std::string_view input;
  ParseError error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.input;
}

class UrlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UrlErrors, AreRefusedWithTheirKind) {
  const auto u = url::parse(GetParam().input);
  ASSERT_FALSE(u.has_value()) << u->href();
  EXPECT_EQ(u.error(), GetParam().error) << url::describe(u.error());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlErrors,
    ::testing::Values(
        ErrorCase{"", ParseError::missing_scheme}, ErrorCase{"example.com", ParseError::missing_scheme},
        ErrorCase{"//example.com/", ParseError::missing_scheme},
        ErrorCase{"/path", ParseError::missing_scheme}, ErrorCase{"1http://a/", ParseError::missing_scheme},
        ErrorCase{"ftp://a/", ParseError::unsupported_scheme},
        ErrorCase{"file:///etc/passwd", ParseError::unsupported_scheme},
        ErrorCase{"FILE://host/x", ParseError::unsupported_scheme},
        ErrorCase{"ws://a/", ParseError::unsupported_scheme},
        ErrorCase{"wss://a/", ParseError::unsupported_scheme},
        ErrorCase{"httpx://a/", ParseError::unsupported_scheme},
        ErrorCase{"mailto:a@b.c", ParseError::unsupported_scheme},
        ErrorCase{"javascript:alert(1)", ParseError::unsupported_scheme},
        ErrorCase{"data:text/html,x", ParseError::unsupported_scheme},
        ErrorCase{"localhost:8080", ParseError::unsupported_scheme},
        ErrorCase{"http://", ParseError::missing_host}, ErrorCase{"https:", ParseError::missing_host},
        ErrorCase{"http:///", ParseError::missing_host}, ErrorCase{"http://user@/", ParseError::missing_host},
        ErrorCase{"http://user:pw@", ParseError::missing_host},
        ErrorCase{"http://:80/", ParseError::missing_host}, ErrorCase{"http://?q", ParseError::missing_host},
        ErrorCase{"http://a b/", ParseError::invalid_host},
        ErrorCase{"http://a<b/", ParseError::invalid_host},
        ErrorCase{"http://a^b/", ParseError::invalid_host},
        ErrorCase{"http://a%25b/", ParseError::invalid_host},
        ErrorCase{"http://%zz/", ParseError::invalid_host},
        ErrorCase{"http://a%00b/", ParseError::invalid_host},
        ErrorCase{"http://\xff/", ParseError::invalid_host},
        ErrorCase{"http://%ff/", ParseError::invalid_host},
        ErrorCase{"http://xn--a/", ParseError::invalid_host},
        ErrorCase{"http://\xe2\x80\x8d.example/", ParseError::invalid_host},
        ErrorCase{"http://1.2.3.4.5/", ParseError::invalid_host},
        ErrorCase{"http://256.0.0.1/", ParseError::invalid_host},
        ErrorCase{"http://1.16777216/", ParseError::invalid_host},
        ErrorCase{"http://4294967296/", ParseError::invalid_host},
        ErrorCase{"http://99999999999999999999999/", ParseError::invalid_host},
        ErrorCase{"http://09/", ParseError::invalid_host},
        ErrorCase{"http://1..2/", ParseError::invalid_host},
        ErrorCase{"http://example.1/", ParseError::invalid_host},
        ErrorCase{"http://[::1/", ParseError::invalid_host},
        ErrorCase{"http://[1::2::3]/", ParseError::invalid_host},
        ErrorCase{"http://[1:2:3:4:5:6:7:8:9]/", ParseError::invalid_host},
        ErrorCase{"http://[::1.2.3.256]/", ParseError::invalid_host},
        ErrorCase{"http://[fe80::1%25eth0]/", ParseError::invalid_host},
        ErrorCase{"http://a[::1]/", ParseError::invalid_host},
        ErrorCase{"http://a:65536/", ParseError::invalid_port},
        ErrorCase{"http://a:99999999999999999999/", ParseError::invalid_port},
        ErrorCase{"http://a:8x/", ParseError::invalid_port},
        ErrorCase{"http://a:-1/", ParseError::invalid_port},
        ErrorCase{"http://[::1]:x/", ParseError::invalid_port}),
    velkor_test::case_name(&ErrorCase::input));

struct RelativeCase {
  std::string_view base;
  std::string_view input;
  std::string_view href;
};

void PrintTo(const RelativeCase& c, std::ostream* os) {
  *os << c.input << " against " << c.base;
}

class UrlRelative : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(UrlRelative, ResolvesAgainstTheBase) {
  const RelativeCase& c = GetParam();
  const url::Url base = must_parse(c.base);
  const auto u = url::parse(c.input, base);
  ASSERT_TRUE(u.has_value()) << url::describe(u.error());
  EXPECT_EQ(u->href(), c.href);
  // The result's parts are consistent with its serialisation.
  EXPECT_EQ(must_parse(u->href()).href(), u->href());
  EXPECT_EQ(u->origin(), std::string(u->protocol()) + "//" + std::string(u->host()));
}

constexpr std::string_view kRfc = "http://a/b/c/d;p?q";
constexpr std::string_view kFull = "https://u:p@h.test:8443/a/b?x#y";

INSTANTIATE_TEST_SUITE_P(
    Table, UrlRelative,
    ::testing::Values(
        RelativeCase{kRfc, "g", "http://a/b/c/g"}, RelativeCase{kRfc, "./g", "http://a/b/c/g"},
        RelativeCase{kRfc, "g/", "http://a/b/c/g/"}, RelativeCase{kRfc, "/g", "http://a/g"},
        RelativeCase{kRfc, "//g", "http://g/"}, RelativeCase{kRfc, "?y", "http://a/b/c/d;p?y"},
        RelativeCase{kRfc, "g?y", "http://a/b/c/g?y"}, RelativeCase{kRfc, "#s", "http://a/b/c/d;p?q#s"},
        RelativeCase{kRfc, "g?y#s", "http://a/b/c/g?y#s"}, RelativeCase{kRfc, ";x", "http://a/b/c/;x"},
        RelativeCase{kRfc, "", "http://a/b/c/d;p?q"}, RelativeCase{kRfc, ".", "http://a/b/c/"},
        RelativeCase{kRfc, "..", "http://a/b/"}, RelativeCase{kRfc, "../g", "http://a/b/g"},
        RelativeCase{kRfc, "../..", "http://a/"}, RelativeCase{kRfc, "../../../g", "http://a/g"},
        RelativeCase{kRfc, "/./g", "http://a/g"}, RelativeCase{kRfc, "/../g", "http://a/g"},
        RelativeCase{kRfc, "g.", "http://a/b/c/g."}, RelativeCase{kRfc, "..g", "http://a/b/c/..g"},
        RelativeCase{kRfc, "./../g", "http://a/b/g"}, RelativeCase{kRfc, "g/./h", "http://a/b/c/g/h"},
        RelativeCase{kRfc, "g/../h", "http://a/b/c/h"}, RelativeCase{kRfc, "%2e%2E/g", "http://a/b/g"},
        RelativeCase{kRfc, ".%2e/%2e/g", "http://a/b/g"}, RelativeCase{kRfc, "g/%2e%2e", "http://a/b/c/"},
        RelativeCase{kRfc, "\\\\x\\y", "http://x/y"}, RelativeCase{kRfc, "\\g", "http://a/g"},
        RelativeCase{kRfc, "http:g", "http://a/b/c/g"}, RelativeCase{kRfc, "http:/g", "http://a/g"},
        RelativeCase{kRfc, "https:g", "https://g/"}, RelativeCase{kRfc, "HTTP://G", "http://g/"},
        RelativeCase{kRfc, "?", "http://a/b/c/d;p?"}, RelativeCase{kRfc, "#", "http://a/b/c/d;p?q#"},
        RelativeCase{kFull, "/c", "https://u:p@h.test:8443/c"},
        RelativeCase{kFull, "#z", "https://u:p@h.test:8443/a/b?x#z"},
        RelativeCase{kFull, "", "https://u:p@h.test:8443/a/b?x"},
        RelativeCase{kFull, "//other/c", "https://other/c"},
        RelativeCase{kFull, "//other:443/c", "https://other/c"},
        RelativeCase{kFull, "/hosted/auth/device/start", "https://u:p@h.test:8443/hosted/auth/device/start"},
        RelativeCase{"https://[::1]:8443/x#/r", "/api?x=1", "https://[::1]:8443/api?x=1"}),
    velkor_test::case_name(&RelativeCase::input));

TEST(UrlRelative, RelativeReferenceErrorsStillRefuse) {
  const url::Url base = must_parse(kRfc);
  EXPECT_EQ(url::parse("//", base).error(), ParseError::missing_host);
  EXPECT_EQ(url::parse("//a:99999/", base).error(), ParseError::invalid_port);
  EXPECT_EQ(url::parse("file:///x", base).error(), ParseError::unsupported_scheme);
  EXPECT_EQ(url::parse("ftp:x", base).error(), ParseError::unsupported_scheme);
}

TEST(UrlAccessors, PartsOfAFullAddress) {
  const url::Url u = must_parse("HTTPS://us%65r:p%40ss@Host.Test:8443/p/./a/../b?q=1&r#/frag");
  EXPECT_EQ(u.href(), "https://us%65r:p%40ss@host.test:8443/p/b?q=1&r#/frag");
  EXPECT_EQ(u.scheme(), url::Scheme::https);
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "us%65r");
  EXPECT_EQ(u.password(), "p%40ss");
  EXPECT_TRUE(u.has_credentials());
  EXPECT_EQ(u.host(), "host.test:8443");
  EXPECT_EQ(u.hostname(), "host.test");
  EXPECT_EQ(u.port(), "8443");
  EXPECT_EQ(u.port_number(), 8443);
  EXPECT_EQ(u.effective_port(), 8443);
  EXPECT_EQ(u.pathname(), "/p/b");
  EXPECT_EQ(u.search(), "?q=1&r");
  EXPECT_EQ(u.query(), "q=1&r");
  EXPECT_EQ(u.hash(), "#/frag");
  EXPECT_EQ(u.fragment(), "/frag");
  EXPECT_EQ(u.origin(), "https://host.test:8443");
  EXPECT_EQ(u.href_without_fragment(), "https://us%65r:p%40ss@host.test:8443/p/b?q=1&r");
  const url::Url bare = u.without_fragment();
  EXPECT_EQ(bare.href(), u.href_without_fragment());
  EXPECT_FALSE(bare.has_fragment());
  EXPECT_EQ(bare.search(), "?q=1&r");
}

TEST(UrlAccessors, EmptyQueryAndFragmentArePresentButSerialiseEmpty) {
  const url::Url q = must_parse("https://h/?");
  EXPECT_TRUE(q.has_query());
  EXPECT_EQ(q.query(), "");
  EXPECT_EQ(q.search(), "");
  EXPECT_EQ(q.href(), "https://h/?");
  const url::Url f = must_parse("https://h/#");
  EXPECT_FALSE(f.has_query());
  EXPECT_TRUE(f.has_fragment());
  EXPECT_EQ(f.fragment(), "");
  EXPECT_EQ(f.hash(), "");
  const url::Url none = must_parse("https://h");
  EXPECT_FALSE(none.has_query());
  EXPECT_FALSE(none.has_fragment());
  EXPECT_EQ(none.pathname(), "/");
  EXPECT_EQ(none.port(), "");
  EXPECT_EQ(none.port_number(), std::nullopt);
  EXPECT_EQ(none.effective_port(), 443);
  EXPECT_EQ(must_parse("http://h").effective_port(), 80);
}

TEST(UrlAccessors, CredentialsPresence) {
  struct Case {
    std::string_view input, href, username, password;
    bool present;
  };
  const Case cases[] = {
      {"https://:@h/", "https://h/", "", "", false},
      {"https://@h/", "https://h/", "", "", false},
      {"https://u@h/", "https://u@h/", "u", "", true},
      {"https://u:@h/", "https://u@h/", "u", "", true},
      {"https://:pw@h/", "https://:pw@h/", "", "pw", true},
      {"https://a:b:c@d@h/", "https://a:b%3Ac%40d@h/", "a", "b%3Ac%40d", true},
      {"https://u\xc3\xa9 :p;w@h/", "https://u%C3%A9%20:p%3Bw@h/", "u%C3%A9%20", "p%3Bw", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const url::Url u = must_parse(c.input);
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.username(), c.username);
    EXPECT_EQ(u.password(), c.password);
    EXPECT_EQ(u.has_credentials(), c.present);
    EXPECT_EQ(u.hostname(), "h");
    EXPECT_EQ(u.origin(), "https://h");
  }
}

TEST(UrlAccessors, SameOriginComparesSchemeHostAndPort) {
  const url::Url a = must_parse("https://h.test/a?x#y");
  EXPECT_TRUE(a.same_origin(must_parse("https://H.TEST:443/b")));
  EXPECT_TRUE(a.same_origin(must_parse("https://user@h.test/")));
  EXPECT_FALSE(a.same_origin(must_parse("http://h.test/")));
  EXPECT_FALSE(a.same_origin(must_parse("https://h.test:8443/")));
  EXPECT_FALSE(a.same_origin(must_parse("https://h.test.evil/")));
  EXPECT_EQ(must_parse("http://[::1]:8080/x").origin(), "http://[::1]:8080");
}

TEST(UrlSetters, SearchAndHashReplaceTheirPartOnly) {
  struct Case {
    std::string_view start;
    std::string_view search;  // "-" leaves the query alone
    std::string_view hash;    // "-" leaves the fragment alone
    std::string_view href;
  };
  const Case cases[] = {
      {"https://h/p", "-", "/pelmo-notch", "https://h/p#/pelmo-notch"},
      {"https://h/p#old", "-", "#new", "https://h/p#new"},
      {"https://h/p#old", "-", "", "https://h/p"},
      {"https://h/p#old", "-", "#", "https://h/p#"},
      {"https://h/p", "-", "a b\t\"<>`#", "https://h/p#a%20b%22%3C%3E%60#"},
      {"https://h/p?q#f", "a=b c", "-", "https://h/p?a=b%20c#f"},
      {"https://h/p#f", "?x#y'", "-", "https://h/p?x%23y%27#f"},
      {"https://h/p?q#f", "", "-", "https://h/p#f"},
      {"https://h/p?q", "?", "-", "https://h/p?"},
      {"https://h/p", "\n?a\tb", "c", "https://h/p?ab#c"},
      {"https://h/p?q#f", "", "", "https://h/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " search " + std::string(c.search) + " hash " + std::string(c.hash));
    url::Url u = must_parse(c.start);
    if (c.search != "-")
      u.set_search(c.search);
    if (c.hash != "-")
      u.set_hash(c.hash);
    EXPECT_EQ(u.href(), c.href);
    // The parts agree with a fresh parse of the result.
    const url::Url fresh = must_parse(u.href());
    EXPECT_EQ(u.has_query(), fresh.has_query());
    EXPECT_EQ(u.query(), fresh.query());
    EXPECT_EQ(u.has_fragment(), fresh.has_fragment());
    EXPECT_EQ(u.fragment(), fresh.fragment());
    EXPECT_EQ(u.pathname(), fresh.pathname());
  }
}

TEST(UrlSetters, FragmentTextReadAsQueryPairs) {
  // A fragment's pairs are read by setting it as the query of a fixed address.
  url::Url dummy = must_parse("https://dummy.invalid/");
  dummy.set_search("id_token=x&state=y");
  EXPECT_EQ(url::parse_form_urlencoded(dummy.query()), (url::FormPairs{{"id_token", "x"}, {"state", "y"}}));
  dummy.set_search("");
  EXPECT_TRUE(url::parse_form_urlencoded(dummy.query()).empty());
}

TEST(UrlInput, WhitespaceAndControlsAtTheEndsAndTabsInsideAreDropped) {
  EXPECT_EQ(must_parse("\0 \x01\x1f https://h/a \n\x00"sv).href(), "https://h/a");
  EXPECT_EQ(must_parse("ht\ntps://h\t.test/\ra\tb").href(), "https://h.test/ab");
  EXPECT_EQ(must_parse("https://h/a b").href(), "https://h/a%20b");
  EXPECT_EQ(must_parse("https://h/\x7f").href(), "https://h/%7F");
}

TEST(UrlInput, IllFormedUtf8BecomesReplacementCharacters) {
  // One U+FFFD per maximal ill-formed subpart, as a browser decodes.
  EXPECT_EQ(must_parse("https://h/\xc3").pathname(), "/%EF%BF%BD");
  EXPECT_EQ(must_parse("https://h/\xe2\x82x").pathname(), "/%EF%BF%BDx");
  EXPECT_EQ(must_parse("https://h/\xf0\x80").pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(must_parse("https://h/\xed\xa0\x80").pathname(), "/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(must_parse("https://h/?\xff#\xfe").href(), "https://h/?%EF%BF%BD#%EF%BF%BD");
  EXPECT_EQ(must_parse("https://h/\xf0\x9f\x98\x80").pathname(), "/%F0%9F%98%80");
}

TEST(UrlInput, LongPathsParse) {
  std::string input = "https://h";
  for (int i = 0; i < 20000; ++i)
    input += "/seg";
  for (int i = 0; i < 19999; ++i)
    input += "/..";
  const url::Url u = must_parse(input);
  EXPECT_EQ(u.href(), "https://h/seg/");
}

TEST(UrlEncoding, EachSetEncodesItsOwnCharacters) {
  const std::string_view input = " \"#<>?`{}'/:;=@[\\]^|$%&+,!()~*-._a\x01\xc3\xa9";
  const std::pair<url::EncodeSet, std::string_view> cases[] = {
      {url::EncodeSet::c0_control, " \"#<>?`{}'/:;=@[\\]^|$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::fragment, "%20%22#%3C%3E?%60{}'/:;=@[\\]^|$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::query, "%20%22%23%3C%3E?`{}'/:;=@[\\]^|$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::special_query, "%20%22%23%3C%3E?`{}%27/:;=@[\\]^|$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::path, "%20%22%23%3C%3E%3F%60%7B%7D'/:;=@[\\]%5E|$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::userinfo,
       "%20%22%23%3C%3E%3F%60%7B%7D'%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,!()~*-._a%01%C3%A9"},
      {url::EncodeSet::component,
       "%20%22%23%3C%3E%3F%60%7B%7D'%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C!()~*-._a%01%C3%A9"},
      {url::EncodeSet::form_urlencoded,
       "%20%22%23%3C%3E%3F%60%7B%7D%27%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C%21%28%29%7E*-._a%01%C3%"
       "A9"},
  };
  for (const auto& [set, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(set));
    EXPECT_EQ(url::percent_encode(input, set), expected);
  }
  std::string plus;
  url::percent_encode_append(plus, "a b+c", url::EncodeSet::form_urlencoded, true);
  EXPECT_EQ(plus, "a+b%2Bc");
}

// The path set is the query set with "?", "^", "`", "{" and "}": each is escaped in a path, of a
// special address or not, and in a path resolved against a base; an escape already there is kept.
struct PathCase {
  const char* name;
  std::string_view input;
  std::string_view pathname;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class UrlPathEncoding : public ::testing::TestWithParam<PathCase> {};

TEST_P(UrlPathEncoding, EscapesWhatThePathSetHolds) {
  const PathCase& c = GetParam();
  const auto u = url::parse(c.input, url::ParseOptions{.allow_any_scheme = true});
  ASSERT_TRUE(u.has_value()) << url::describe(u.error());
  EXPECT_EQ(u->pathname(), c.pathname);
  // The serialisation parses back to itself.
  const auto again = url::parse(u->href(), url::ParseOptions{.allow_any_scheme = true});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), u->href());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlPathEncoding,
    ::testing::Values(PathCase{"caret", "https://h/a^b/", "/a%5Eb/"},
                      PathCase{"grave accent", "https://h/a`b", "/a%60b"},
                      PathCase{"opening brace", "https://h/a{b", "/a%7Bb"},
                      PathCase{"closing brace", "https://h/a}b", "/a%7Db"},
                      PathCase{"question mark escaped already", "https://h/a%3Fb", "/a%3Fb"},
                      PathCase{"caret escaped already", "https://h/a%5Eb", "/a%5Eb"},
                      PathCase{"query set too", "https://h/\"<>", "/%22%3C%3E"},
                      PathCase{"all at once", "https://h/^`{}", "/%5E%60%7B%7D"},
                      PathCase{"caret of a non special address", "velkor://h/a^b", "/a%5Eb"},
                      PathCase{"caret of a path without a host", "velkor:/a^b", "/a%5Eb"},
                      PathCase{"caret of an opaque path", "velkor:a^b", "a^b"}),
    velkor_test::case_name(&PathCase::name));

TEST(UrlPathEncoding, ReferencesResolvedUnderAPathWithACaret) {
  const url::Url base = must_parse("https://console.example/a^b/");
  EXPECT_EQ(base.href(), "https://console.example/a%5Eb/");
  const auto request = url::parse("__velkor-window__/c^d", base);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->href(), "https://console.example/a%5Eb/__velkor-window__/c%5Ed");
}

TEST(UrlEncoding, DecodeKeepsWhatIsNotAnEscape) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%41%62", "Ab"}, {"%zz%4", "%zz%4"},     {"%%41", "%A"},
      {"100%", "100%"}, {"%C3%A9", "\xc3\xa9"}, {"%00x", std::string_view("\0x", 2)},
      {"", ""},         {"%2", "%2"},           {"a%2g", "a%2g"}};
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(url::percent_decode(input), expected) << input;
}

TEST(UrlForm, SerializerEncodesNamesAndValuesAndRoundTrips) {
  const url::FormPairs pairs = {{"a b", "c&d=\xc3\xa9+"}, {"", ""}, {"x*~", "1"}, {"\xff", "%"}};
  const std::string text = url::serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3D%C3%A9%2B&=&x*%7E=1&%EF%BF%BD=%25");
  url::FormPairs expected = pairs;
  expected[3].first = "\xef\xbf\xbd";
  // The empty pair is written as "=" and read back as an empty name and value.
  EXPECT_EQ(url::parse_form_urlencoded(text), expected);
}

}  // namespace

// ---- Non-special schemes, as the app's own pages are addressed ----

namespace {

const url::ParseOptions kAny{.allow_any_scheme = true};

url::Url must_parse_any(std::string_view text) {
  auto parsed = url::parse(text, kAny);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : url::describe(parsed.error()));
  return parsed.value();
}

TEST(UrlAppOrigin, AddressesOfTheAppsOwnPages) {
  struct Case {
    std::string_view input, href, username, password, hostname, port, pathname, query, fragment;
    HostKind kind;
    bool credentials, has_query, has_fragment, opaque_path;
  };
  const Case cases[] = {
      {"velkor://localhost/index.html", "velkor://localhost/index.html", "", "", "localhost", "",
       "/index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://localhost/native-workspace.html#/pelmo-notch",
       "velkor://localhost/native-workspace.html#/pelmo-notch", "", "", "localhost", "",
       "/native-workspace.html", "", "/pelmo-notch", HostKind::opaque, false, false, true, false},
      {"velkor://localhost/desktop-consent.html?", "velkor://localhost/desktop-consent.html?", "", "",
       "localhost", "", "/desktop-consent.html", "", "", HostKind::opaque, false, true, false, false},
      // No default port: 80 and 443 are kept like any other.
      {"velkor://localhost:8080/index.html", "velkor://localhost:8080/index.html", "", "", "localhost",
       "8080", "/index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://localhost:443/index.html", "velkor://localhost:443/index.html", "", "", "localhost", "443",
       "/index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://localhost:/index.html", "velkor://localhost/index.html", "", "", "localhost", "",
       "/index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://user:pw@localhost/index.html", "velkor://user:pw@localhost/index.html", "user", "pw",
       "localhost", "", "/index.html", "", "", HostKind::opaque, true, false, false, false},
      {"velkor://@localhost/index.html", "velkor://localhost/index.html", "", "", "localhost", "",
       "/index.html", "", "", HostKind::opaque, false, false, false, false},
      // An opaque host keeps its case and its escapes: it is compared as written.
      {"VELKOR://LocalHost/Index.html", "velkor://LocalHost/Index.html", "", "", "LocalHost", "",
       "/Index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://local%68ost/index.html", "velkor://local%68ost/index.html", "", "", "local%68ost", "",
       "/index.html", "", "", HostKind::opaque, false, false, false, false},
      {"velkor://l\xc3\xb6\x01/", "velkor://l%C3%B6%01/", "", "", "l%C3%B6%01", "", "/", "", "",
       HostKind::opaque, false, false, false, false},
      {"velkor://[0:0::1]:5/", "velkor://[::1]:5/", "", "", "[::1]", "5", "/", "", "", HostKind::ipv6, false,
       false, false, false},
      {"velkor://localhost", "velkor://localhost", "", "", "localhost", "", "", "", "", HostKind::opaque,
       false, false, false, false},
      // A last ".." leaves "/" even when it has nothing left to remove.
      {"velkor://localhost/./..?x", "velkor://localhost/?x", "", "", "localhost", "", "/", "x", "",
       HostKind::opaque, false, true, false, false},
      {"velkor://localhost/%2e.", "velkor://localhost/", "", "", "localhost", "", "/", "", "",
       HostKind::opaque, false, false, false, false},
      {"velkor://localhost?x#y", "velkor://localhost?x#y", "", "", "localhost", "", "", "x", "y",
       HostKind::opaque, false, true, true, false},
      {"velkor:///index.html", "velkor:///index.html", "", "", "", "", "/index.html", "", "",
       HostKind::opaque, false, false, false, false},
      {"velkor:/x", "velkor:/x", "", "", "", "", "/x", "", "", HostKind::none, false, false, false, false},
      {"velkor:/a/./b/../c", "velkor:/a/c", "", "", "", "", "/a/c", "", "", HostKind::none, false, false,
       false, false},
      // Without a host, a path starting with an empty segment is written after "/.".
      {"velkor:/..//localhost/x", "velkor:/.//localhost/x", "", "", "", "", "//localhost/x", "", "",
       HostKind::none, false, false, false, false},
      {"velkor:foo", "velkor:foo", "", "", "", "", "foo", "", "", HostKind::none, false, false, false, true},
      {"mailto:Who@Example.COM?subject=a b'#x", "mailto:Who@Example.COM?subject=a%20b'#x", "", "", "", "",
       "Who@Example.COM", "subject=a%20b'", "x", HostKind::none, false, true, true, true},
      {"velkor:", "velkor:", "", "", "", "", "", "", "", HostKind::none, false, false, false, true},
      // No backslash conversion: it is an ordinary path character.
      {"velkor://localhost/a\\..\\b", "velkor://localhost/a\\..\\b", "", "", "localhost", "", "/a\\..\\b", "",
       "", HostKind::opaque, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const url::Url u = must_parse_any(c.input);
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.scheme(), url::Scheme::other);
    EXPECT_EQ(u.protocol(), c.href.substr(0, c.href.find(':') + 1));
    EXPECT_EQ(u.username(), c.username);
    EXPECT_EQ(u.password(), c.password);
    EXPECT_EQ(u.has_credentials(), c.credentials);
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.host(),
              c.port.empty() ? std::string(c.hostname) : std::string(c.hostname) + ":" + std::string(c.port));
    EXPECT_EQ(u.host_kind(), c.kind);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.port_number().has_value(), !c.port.empty());
    EXPECT_EQ(u.pathname(), c.pathname);
    EXPECT_EQ(u.has_opaque_path(), c.opaque_path);
    EXPECT_EQ(u.has_query(), c.has_query);
    EXPECT_EQ(u.query(), c.query);
    EXPECT_EQ(u.has_fragment(), c.has_fragment);
    EXPECT_EQ(u.fragment(), c.fragment);
    EXPECT_EQ(u.origin(), "null");
    EXPECT_EQ(must_parse_any(u.href()).href(), u.href());
  }
}

TEST(UrlAppOrigin, HttpOnlyParsingStillRefusesOtherSchemes) {
  const url::Url page = must_parse_any("velkor://localhost/index.html");
  for (std::string_view input : {"velkor://localhost/index.html", "velkor:/x", "mailto:a@b.c", "sc:"}) {
    const auto u = url::parse(input);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(u.error(), ParseError::unsupported_scheme);
  }
  // A relative reference would take the base's scheme: refused unless any scheme is allowed.
  for (std::string_view input : {"/x", "#f", "", "//h/"}) {
    SCOPED_TRACE(input);
    const auto u = url::parse(input, page);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(u.error(), ParseError::unsupported_scheme);
    EXPECT_TRUE(url::parse(input, page, kAny).has_value());
  }
  EXPECT_EQ(url::parse("https://a.test/x", page)->href(), "https://a.test/x");
}

TEST(UrlAppOrigin, ErrorsWithAnyScheme) {
  const std::pair<std::string_view, ParseError> cases[] = {
      {"velkor://local host/", ParseError::invalid_host},
      {"velkor://local<host/", ParseError::invalid_host},
      {"velkor://localhost\\evil/", ParseError::invalid_host},
      {"velkor://a^b/", ParseError::invalid_host},
      {"velkor://a|b/", ParseError::invalid_host},
      {"velkor://[::1/", ParseError::invalid_host},
      {"velkor://[x]/", ParseError::invalid_host},
      {"velkor://user@/", ParseError::missing_host},
      {"velkor://user@", ParseError::missing_host},
      {"velkor://:80/", ParseError::missing_host},
      {"velkor://localhost:8x/", ParseError::invalid_port},
      {"velkor://localhost:65536/", ParseError::invalid_port},
      {"velkor://localhost:80\\x", ParseError::invalid_port},
      {"ftp://a.example:99999/", ParseError::invalid_port},
      {"ws://[::1/", ParseError::invalid_host},
      {"wss://a%zz:/", ParseError::invalid_host},
      {"WSS://:443/", ParseError::missing_host},
      {"file://a%zz/", ParseError::invalid_host},
      {"file://user@host/", ParseError::invalid_host},
      {"file://host:1/", ParseError::invalid_host},
      {"", ParseError::missing_scheme},
      {"localhost/index.html", ParseError::missing_scheme},
      {"1velkor://localhost/", ParseError::missing_scheme},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    const auto u = url::parse(input, kAny);
    ASSERT_FALSE(u.has_value()) << u->href();
    EXPECT_EQ(u.error(), error) << url::describe(u.error());
  }
}

TEST(UrlAppOrigin, RelativeReferencesAgainstNonSpecialBases) {
  struct Case {
    std::string_view base, input, href;  // href "" : refused with missing_scheme
  };
  const Case cases[] = {
      {"velkor://localhost/a/b.html?q#f", "c.html", "velkor://localhost/a/c.html"},
      {"velkor://localhost/a/b.html?q#f", "/native-workspace.html#/pelmo-notch",
       "velkor://localhost/native-workspace.html#/pelmo-notch"},
      {"velkor://localhost/a/b.html?q#f", "", "velkor://localhost/a/b.html?q"},
      {"velkor://localhost/a/b.html?q#f", "?x'", "velkor://localhost/a/b.html?x'"},
      {"velkor://localhost/a/b.html?q#f", "#g", "velkor://localhost/a/b.html?q#g"},
      {"velkor://localhost/a/b.html?q#f", "../../../x", "velkor://localhost/x"},
      {"velkor://localhost/a/b.html?q#f", "//other:1/x", "velkor://other:1/x"},
      {"velkor://localhost/a/b.html?q#f", "///x", "velkor:///x"},
      {"velkor://localhost/a/b.html?q#f", "\\x", "velkor://localhost/a/\\x"},
      {"velkor://localhost/a/b.html?q#f", "/\\x", "velkor://localhost/\\x"},
      // A non-special scheme of the input's own is never relative.
      {"velkor://localhost/a/b.html?q#f", "velkor:x", "velkor:x"},
      {"velkor://localhost/a/b.html?q#f", "https:x", "https://x/"},
      {"velkor://localhost", "x", "velkor://localhost/x"},
      {"velkor:/a/b", "c", "velkor:/a/c"},
      {"velkor:/a/b", "..//x", "velkor:/.//x"},
      {"velkor:/.//x?q", "", "velkor:/.//x?q"},
      {"velkor:/.//x?q", "#f", "velkor:/.//x?q#f"},
      {"velkor:/.//x?q", "y?z", "velkor:/.//y?z"},
      {"velkor:/.//x?q", "/y", "velkor:/y"},
      {"velkor:/.//x?q", "//h/y", "velkor://h/y"},
      // Only a fragment resolves against an opaque path.
      {"mailto:a@b?s", "#f", "mailto:a@b?s#f"},
      {"mailto:a@b#g", "#", "mailto:a@b#"},
      {"mailto:a@b", "x", ""},
      {"mailto:a@b", "", ""},
      {"mailto:a@b", "?q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.input));
    const url::Url base = must_parse_any(c.base);
    const auto u = url::parse(c.input, base, kAny);
    if (c.href.empty()) {
      ASSERT_FALSE(u.has_value()) << u->href();
      EXPECT_EQ(u.error(), ParseError::missing_scheme);
      continue;
    }
    ASSERT_TRUE(u.has_value()) << url::describe(u.error());
    EXPECT_EQ(u->href(), c.href);
    // The parts agree with a fresh parse of the result.
    const url::Url fresh = must_parse_any(u->href());
    EXPECT_EQ(u->host(), fresh.host());
    EXPECT_EQ(u->host_kind(), fresh.host_kind());
    EXPECT_EQ(u->pathname(), fresh.pathname());
    EXPECT_EQ(u->has_query(), fresh.has_query());
    EXPECT_EQ(u->query(), fresh.query());
    EXPECT_EQ(u->has_fragment(), fresh.has_fragment());
    EXPECT_EQ(u->fragment(), fresh.fragment());
  }
}

TEST(UrlAppOrigin, OpaqueOriginsAreSameAsNone) {
  const url::Url page = must_parse_any("velkor://localhost/index.html");
  EXPECT_FALSE(page.same_origin(page));
  EXPECT_FALSE(page.same_origin(must_parse_any("velkor://localhost/desktop-consent.html")));
  EXPECT_FALSE(page.same_origin(must_parse("http://localhost/index.html")));
  EXPECT_EQ(page.effective_port(), 0);
  EXPECT_EQ(must_parse_any("velkor://localhost:80/").effective_port(), 80);
  // A blob: URL has the origin of the http(s) URL it wraps.
  const url::Url blob = must_parse_any("blob:https://a.test:8443/uuid");
  EXPECT_EQ(blob.origin(), "https://a.test:8443");
  EXPECT_TRUE(blob.same_origin(must_parse("https://a.test:8443/x")));
  EXPECT_FALSE(blob.same_origin(must_parse("https://a.test/x")));
  EXPECT_EQ(must_parse_any("blob:velkor://localhost/x").origin(), "null");
  EXPECT_EQ(must_parse_any("blob:ftp://a/x").origin(), "null");
}

TEST(UrlAppOrigin, SettersOnNonSpecialUrls) {
  struct Case {
    std::string_view start, search, hash, href;  // "-" leaves the part alone
  };
  const Case cases[] = {
      {"velkor://localhost/native-workspace.html", "-", "/pelmo-notch",
       "velkor://localhost/native-workspace.html#/pelmo-notch"},
      {"velkor://localhost/p", "a'b c", "-", "velkor://localhost/p?a'b%20c"},
      {"velkor:/p", "x", "y", "velkor:/p?x#y"},
      {"velkor:/.//p", "x", "y", "velkor:/.//p?x#y"},
      // Trailing spaces of an opaque path go with the last part after it.
      {"velkor:x  ?q", "", "-", "velkor:x"},
      {"velkor:x  #f", "-", "", "velkor:x"},
      {"velkor:x  ?q#f", "-", "", "velkor:x  ?q"},
      {"velkor:x  ?q#f", "", "-", "velkor:x  #f"},
      {"velkor:x  ?q#f", "", "", "velkor:x"},
      {"velkor:x  ?q", "r", "-", "velkor:x  ?r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " search " + std::string(c.search) + " hash " + std::string(c.hash));
    url::Url u = must_parse_any(c.start);
    if (c.search != "-")
      u.set_search(c.search);
    if (c.hash != "-")
      u.set_hash(c.hash);
    EXPECT_EQ(u.href(), c.href);
    const url::Url fresh = must_parse_any(u.href());
    EXPECT_EQ(u.href(), fresh.href());
    EXPECT_EQ(u.pathname(), fresh.pathname());
    EXPECT_EQ(u.query(), fresh.query());
    EXPECT_EQ(u.fragment(), fresh.fragment());
  }
  EXPECT_EQ(must_parse_any("velkor:x  #f").without_fragment().href(), "velkor:x");
  EXPECT_EQ(must_parse_any("velkor:x  ?q#f").without_fragment().href(), "velkor:x  ?q");
  EXPECT_EQ(must_parse_any("velkor://localhost/a#f").without_fragment().href(), "velkor://localhost/a");
}

TEST(UrlOtherSpecialSchemes, FtpWsAndWssAreSpecialWithTheirOwnDefaultPorts) {
  struct Case {
    std::string_view input, href, origin;
    std::uint16_t effective_port;
  };
  const Case cases[] = {
      {"FTP://A.Example:21/x/../y", "ftp://a.example/y", "ftp://a.example", 21},
      {"ftp://a.example:2121", "ftp://a.example:2121/", "ftp://a.example:2121", 2121},
      {"ws://a.example:80/s?q#f", "ws://a.example/s?q#f", "ws://a.example", 80},
      {"ws:\\\\a.example:443\\s", "ws://a.example:443/s", "ws://a.example:443", 443},
      {"wss://u:p@127.1:443", "wss://u:p@127.0.0.1/", "wss://127.0.0.1", 443},
      {"wss://[0::1]:80/", "wss://[::1]:80/", "wss://[::1]:80", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const url::Url u = must_parse_any(c.input);
    EXPECT_EQ(u.href(), c.href);
    EXPECT_EQ(u.origin(), c.origin);
    EXPECT_EQ(u.effective_port(), c.effective_port);
    EXPECT_TRUE(u.same_origin(must_parse_any(c.origin)));
    // Only http and https without the option.
    EXPECT_EQ(url::parse(c.input).error(), ParseError::unsupported_scheme);
  }
  // A scheme-relative reference against a base of the same scheme; "ws:x" against a ws base is
  // relative, against another scheme it starts an authority.
  const url::Url ws = must_parse_any("ws://h.test/a/b");
  EXPECT_EQ(url::parse("ws:c", ws, kAny)->href(), "ws://h.test/a/c");
  EXPECT_EQ(url::parse("//o.test", ws, kAny)->href(), "ws://o.test/");
  EXPECT_EQ(url::parse("wss:c", ws, kAny)->href(), "wss://c/");
  EXPECT_EQ(url::parse("c", ws).error(), ParseError::unsupported_scheme);
}

TEST(UrlOtherSpecialSchemes, FileUrls) {
  struct Case {
    std::string_view base, input, href;  // base "" : none
  };
  const Case cases[] = {
      {"", "file:///C:/a/b", "file:///C:/a/b"},
      {"", "FILE://LOCALHOST/x", "file:///x"},
      {"", "file://localhost", "file:///"},
      {"", "file:/x", "file:///x"},
      {"", "file:x", "file:///x"},
      {"", "file:", "file:///"},
      {"", "file:?q#f", "file:///?q#f"},
      {"", "file://Host.Example", "file://host.example/"},
      {"", "file://127.1/x", "file://127.0.0.1/x"},
      {"", "file://[0::1]/x", "file://[::1]/x"},
      {"", "file://C|/x", "file:///C:/x"},
      {"", "file:c|/x", "file:///c:/x"},
      {"", "file:\\\\h\\a\\..\\b", "file://h/b"},
      {"", "file:///C|/../..", "file:///C:/"},
      {"", "file:///C:x", "file:///C:x"},
      {"", "file://h/C|", "file://h/C:"},
      {"", "file:////x", "file:////x"},
      {"", "file:///a b/%zz", "file:///a%20b/%zz"},
      {"file:///C:/a/b?q#f", "x", "file:///C:/a/x"},
      {"file:///C:/a/b?q#f", "", "file:///C:/a/b?q"},
      {"file:///C:/a/b?q#f", "?z", "file:///C:/a/b?z"},
      {"file:///C:/a/b?q#f", "#z", "file:///C:/a/b?q#z"},
      {"file:///C:/a/b?q#f", "/x", "file:///C:/x"},
      {"file:///C:/a/b?q#f", "/D|/x", "file:///D:/x"},
      {"file:///C:/a/b?q#f", "..\\..\\..", "file:///C:/"},
      {"file:///C:/a/b?q#f", "D|", "file:///D:"},
      {"file://h/a/b", "//o/x", "file://o/x"},
      {"file://h/a/b", "c", "file://h/a/c"},
      {"file://h/a/b", "file:c", "file://h/a/c"},
      {"https://h.test/a", "file:c", "file:///c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + std::string(c.base));
    const auto u =
        c.base.empty() ? url::parse(c.input, kAny) : url::parse(c.input, must_parse_any(c.base), kAny);
    ASSERT_TRUE(u.has_value()) << url::describe(u.error());
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->scheme(), url::Scheme::file);
    EXPECT_EQ(u->origin(), "null");
    EXPECT_FALSE(u->same_origin(*u));
    EXPECT_FALSE(u->has_credentials());
    EXPECT_EQ(u->port(), "");
    EXPECT_EQ(must_parse_any(u->href()).href(), u->href());
  }
  const url::Url empty_host = must_parse_any("file:///x");
  EXPECT_EQ(empty_host.host_kind(), url::HostKind::empty);
  EXPECT_EQ(empty_host.host(), "");
  EXPECT_EQ(empty_host.pathname(), "/x");
  EXPECT_EQ(must_parse_any("file://h/x").host_kind(), url::HostKind::domain);
}

}  // namespace
