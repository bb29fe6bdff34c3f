#pragma once

// A deterministic corpus of addresses for the URL parser: hosts of every kind (names, unicode
// names, IPv4 in its short, hex and octal forms, IPv6 with and without compression), ports, user
// information, paths with dot segments and escapes, queries, fragments, relative references against
// a base, other schemes and malformed input. The same seed always gives the same corpus.
// generate_non_special() draws addresses of non-special schemes (opaque hosts and paths, hostless
// paths) and relative references against non-special bases.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkor_test {

struct UrlCase {
  std::string input;
  std::string base;  // empty: parsed without a base
};

class UrlCorpus {
 public:
  explicit UrlCorpus(std::uint64_t seed) : state_(seed) {}

  std::vector<UrlCase> generate(std::size_t count) {
    std::vector<UrlCase> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      cases.push_back(one());
    return cases;
  }

  // Well-formed absolute http(s) addresses of the everyday kind: mostly plain names and paths,
  // some IP addresses, ports and unicode names.
  std::vector<std::string> generate_typical(std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string s = chance(70) ? "https://" : "http://";
      const std::size_t kind = below(100);
      if (kind < 5) {
        s += kUnicodeHosts[below(6)];
      } else if (kind < 10) {
        s += "192.168.0." + std::to_string(below(256));
      } else {
        s += pick(kPlainLabels);
        s += '.';
        s += pick(kPlainLabels);
        s += '.';
        s += pick(kTlds);
      }
      if (chance(10))
        s += pick(kPortsValid);
      const std::size_t segments = below(6);
      for (std::size_t k = 0; k < segments; ++k) {
        s += '/';
        s += pick(kPlainSegments);
      }
      if (segments == 0 || chance(20))
        s += '/';
      if (chance(30))
        s += pick(kPlainQueries);
      if (chance(10))
        s += pick(kFragments);
      out.push_back(std::move(s));
    }
    return out;
  }

  std::vector<UrlCase> generate_non_special(std::size_t count) {
    std::vector<UrlCase> cases;
    cases.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      cases.push_back(one_non_special());
    return cases;
  }

 private:
  static constexpr std::array<std::string_view, 18> kSchemes = {
      "http://",   "https://",  "HTTP://",     "HtTpS://", "http:",    "https:",
      "http:\\\\", "https:///", "http:/",      "ftp://",   "file:///", "ws://",
      "wss://",    "mailto:",   "javascript:", "data:",    "h ttp://", "1http://"};
  static constexpr std::array<std::string_view, 12> kPlainLabels = {
      "www", "api", "example", "mail", "console", "acme", "static", "cdn", "docs", "login", "shop", "news"};
  static constexpr std::array<std::string_view, 16> kPlainSegments = {
      "api",      "v1",     "users",  "index.html", "static", "js",    "app.min.js", "images",
      "logo.png", "search", "hosted", "auth",       "device", "start", "12345",      "a-b_c"};
  static constexpr std::array<std::string_view, 6> kPlainQueries = {
      "?q=term&page=2", "?id=42",       "?utm_source=mail&utm_medium=link",
      "?lang=es",       "?a=1&b=2&c=3", "?code=ABCD-1234"};
  static constexpr std::array<std::string_view, 10> kUserinfo = {
      "user@", "user:pass@", "us%40er:p@ss@", ":@",   "u ser:p\xc3\xa4ss@",
      "@",     ":secret@",   "a:b:c@",        "x@y@", "%zz:%41@"};
  static constexpr std::array<std::string_view, 14> kLabels = {
      "example", "EXAMPLE", "a",  "www",           "test-1", "sub_domain", "foo",
      "123abc",  "b-",      "-c", "xn--bcher-kva", "Mixed",  "ab--cd",     "z"};
  static constexpr std::array<std::string_view, 8> kTlds = {"com",   "org", "de",  "test",
                                                            "local", "IO",  "net", "co"};
  static constexpr std::array<std::string_view, 22> kUnicodeHosts = {
      "b\xc3\xbc"
      "cher.de",
      "\xe4\xbe\x8b\xe3\x81\x88.\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
      "m\xc3\xbcnchen.DE",
      "\xc3\x89"
      "COLE.fr",
      "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84",
      "fa\xc3\x9f.de",
      "\xef\xbc\xa5\xef\xbc\xb8\xef\xbc\xa1\xef\xbc\xad\xef\xbc\xb0\xef\xbc\xac\xef\xbc\xa5\xef\xbc\x8e"
      "com",
      "a\xe3\x80\x82"
      "b",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.jp",
      "xn--nxasmq6b.com",
      "\xc3\x9f.com",
      "caf\xc3\xa9.example",
      "\xce\xb5\xce\xbb.gr",
      "\xd8\xa7\xd9\x84\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a\xd8\xa9.com",
      "\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa.il",
      "ex%41mple.com",
      "%E4%BE%8B.com",
      "a%2Eb",
      "%zz.com",
      "\xef\xbc\x90\xef\xbc\xb8\xef\xbd\x83\xef\xbc\x90\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95\xef"
      "\xbc\x90"
      "\xef\xbc\x8e\xef\xbc\x90\xef\xbc\x91",
      "xn--a.com",
      "\xe2\x80\x8d.example"};
  static constexpr std::array<std::string_view, 24> kIpv4 = {
      "127.0.0.1",   "127.1",       "0x7f.0.0.1", "0177.0.0.1", "2130706433", "0x7F000001",
      "1.2.3",       "256.0.0.1",   "1.2.3.4.5",  "09.1.1.1",   "1.2.3.0x",   "4294967295",
      "4294967296",  "0",           "1.2.3.4.",   "10.0.0.256", "0x",         "0xffffffff",
      "1.0x100.3.4", "192.168.0.1", "1..2.3",     "08",         "0.0.0.0",    "1.2.3.4.."};
  static constexpr std::array<std::string_view, 22> kIpv6 = {"[::1]",
                                                             "[0:0:0:0:0:0:0:1]",
                                                             "[2001:db8::1]",
                                                             "[2001:DB8:0:0:8:800:200C:417A]",
                                                             "[::ffff:192.168.1.1]",
                                                             "[1:0:0:2::3:0]",
                                                             "[::]",
                                                             "[1::]",
                                                             "[1:2:3:4:5:6:7:8]",
                                                             "[1:2:3:4:5:6:7:8:9]",
                                                             "[::1",
                                                             "[:1]",
                                                             "[1::2::3]",
                                                             "[::1.2.3.256]",
                                                             "[fe80::1%25eth0]",
                                                             "[0:0:1:0:0:1:0:0]",
                                                             "[::1.2.3]",
                                                             "[1:2:3:4:5:6:1.2.3.4]",
                                                             "[1:2:3:4:5:6:7:1.2.3.4]",
                                                             "[00000::1]",
                                                             "[::01.2.3.4]",
                                                             "[a:b]"};
  static constexpr std::array<std::string_view, 10> kBadHosts = {"a<b", "a^b",   "a|b", "exa mple", "a%b",
                                                                 "",    "a:b:c", "[]",  "a@",       "x\x01y"};
  static constexpr std::array<std::string_view, 10> kPortsValid = {
      ":8080", ":1", ":65535", ":3000", ":80", ":443", ":0", ":0080", ":", ":00443"};
  static constexpr std::array<std::string_view, 5> kPortsBad = {":65536", ":8x", ":-1", ":99999999999",
                                                                ": 80"};
  static constexpr std::array<std::string_view, 30> kSegments = {"a",
                                                                 "b",
                                                                 ".",
                                                                 "..",
                                                                 "%2e",
                                                                 "%2E%2e",
                                                                 ".%2e",
                                                                 "%2e.",
                                                                 "dir",
                                                                 "a b",
                                                                 "\xc3\xbc",
                                                                 "%7e",
                                                                 "~user",
                                                                 "{x}",
                                                                 "`",
                                                                 "\"",
                                                                 "",
                                                                 "c%20d",
                                                                 "\xe6\x97\xa5\xe6\x9c\xac",
                                                                 "'",
                                                                 "^",
                                                                 "|",
                                                                 "x;y=z",
                                                                 "@",
                                                                 "%",
                                                                 "<>",
                                                                 "index.html",
                                                                 "%2e%2e%2f",
                                                                 "...",
                                                                 "a\tb"};
  static constexpr std::array<std::string_view, 14> kQueries = {
      "?",  "?a=b",     "?a b&c='d'", "?\xc3\xbc=\xc3\xb6", "?%zz",    "?\"<>", "?q=1&q=2",
      "??", "?a=%20+b", "?`{}|",      "?x=/a/../b",         "?~!$&()", "?%41",  "?\xf0\x9f\x98\x80"};
  static constexpr std::array<std::string_view, 12> kFragments = {
      "#",    "#frag", "#a b", "#\xc3\xbc", "#`x`",     "#/route-1_x",
      "#%20", "#a#b",  "#?x",  "#<>\"",     "#/a/../b", "#{}"};
  static constexpr std::array<std::string_view, 5> kBases = {
      "http://example.org/foo/bar?query#frag", "https://user:pw@host.test:8443/a/b/c", "http://[::1]/",
      "https://127.0.0.1/dir/", "http://xn--bcher-kva.de/x?y"};
  static constexpr std::array<std::string_view, 22> kRelative = {
      "/a/b",        "a/../b",      "?q",        "#f",         "",   "//other.host/x",
      "../../x",     "\\\\host\\x", "http:rel",  "https:x",    "./", "..",
      "/%2e%2e/x",   "//",          "///x",      "?",          "#",  "g;x?y#s",
      "//u:p@h:81/", "/\\h/x",      "..\\..\\z", "https://a/b"};

  static constexpr std::array<std::string_view, 10> kNonSpecialSchemes = {
      "velkor", "VELKOR", "sc", "Sc", "git+ssh", "a1.b-c+d", "mailto", "blob", "urn", "web+demo"};
  static constexpr std::array<std::string_view, 30> kOpaqueHosts = {"localhost",
                                                                    "LocalHost",
                                                                    "",
                                                                    "h",
                                                                    "a.b",
                                                                    "[::1]",
                                                                    "[1:2::3]",
                                                                    "[::1",
                                                                    "[x]",
                                                                    "local%68ost",
                                                                    "%",
                                                                    "%zz",
                                                                    "l\xc3\xb6",
                                                                    "a\x01"
                                                                    "b",
                                                                    "a b",
                                                                    "a<b",
                                                                    "a\\b",
                                                                    "a^b",
                                                                    "a|b",
                                                                    "127.1",
                                                                    "0x7f.1",
                                                                    "xn--a",
                                                                    "\xe2\x80\x8d",
                                                                    "ex\x7fmple",
                                                                    "a~!$&'()*+,;=b",
                                                                    "a\"b{}`",
                                                                    "https:",
                                                                    "a]b",
                                                                    "\xef\xbc\xa5x",
                                                                    "a%2Eb"};
  static constexpr std::array<std::string_view, 16> kOpaquePaths = {
      "x",        "x y", "a@b.c", "  x  ",   "%zz", "\xc3\xbc", "\x01\x7f", "x/../y",
      "alert(1)", "",    "x\\y",  "<>\"`{}", "//x", "x  ",      "%2e%2E",   "https://a.test/u"};
  static constexpr std::array<std::string_view, 10> kNonSpecialBases = {"velkor://localhost/index.html",
                                                                        "sc://h/a/b?q#f",
                                                                        "sc:/a/b",
                                                                        "sc:/.//x?q",
                                                                        "sc:opaque?q#f",
                                                                        "mailto:a@b",
                                                                        "sc://h",
                                                                        "sc:///x/y",
                                                                        "blob:https://a.test/u",
                                                                        "sc:x  ?q"};
  static constexpr std::array<std::string_view, 10> kNonSpecialRelative = {
      "velkor:x", "sc:x", "sc://h2/", "/..//x", "\\x", "..\\x", "//", "///", "#", "?"};

  UrlCase one_non_special() {
    UrlCase c;
    const std::size_t kind = below(100);
    if (kind < 25) {
      c.base = std::string(pick(kNonSpecialBases));
      c.input = std::string(chance(50) ? pick(kRelative) : pick(kNonSpecialRelative));
      if (chance(40))
        c.input += path();
      if (chance(20))
        c.input += query();
      if (chance(20))
        c.input += fragment();
      return c;
    }
    c.input = std::string(pick(kNonSpecialSchemes));
    c.input += ':';
    if (kind < 40) {
      c.input += pick(kOpaquePaths);
    } else {
      const std::size_t slashes = below(10);
      if (slashes < 7) {
        c.input += "//";
        if (chance(12))
          c.input += pick(kUserinfo);
        c.input += pick(kOpaqueHosts);
        if (chance(20))
          c.input += chance(85) ? pick(kPortsValid) : pick(kPortsBad);
      } else {
        c.input += slashes == 9 ? "////" : "/";
      }
      c.input += path();
    }
    if (chance(30))
      c.input += query();
    if (chance(25))
      c.input += fragment();
    return c;
  }

  std::uint64_t next() {
    // splitmix64: fixed output on every platform, unlike the standard distributions.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& items) {
    return items[below(N)];
  }

  std::string typical_host() {
    std::string host;
    const std::size_t labels = 1 + below(3);
    for (std::size_t i = 0; i < labels; ++i) {
      host += pick(kLabels);
      host += '.';
    }
    host += pick(kTlds);
    return host;
  }

  std::string host() {
    switch (below(10)) {
      case 0:
      case 1:
        return std::string(pick(kUnicodeHosts));
      case 2:
        return std::string(pick(kIpv4));
      case 3:
        return random_ipv4();
      case 4:
        return chance(50) ? std::string(pick(kIpv6)) : random_ipv6();
      case 5:
        return std::string(pick(kBadHosts));
      default: {
        std::string h = typical_host();
        if (chance(10))
          h += '.';
        return h;
      }
    }
  }

  std::string random_ipv4() {
    const std::size_t parts = 1 + below(4);
    std::string s;
    for (std::size_t i = 0; i < parts; ++i) {
      if (i)
        s += '.';
      // One draw per statement: the order of draws must not depend on the compiler.
      std::uint64_t v = 0;
      if (i + 1 == parts) {
        const std::uint64_t limit = chance(80) ? (1ull << (8 * (5 - parts))) : (1ull << 33);
        v = next() % limit;
      } else {
        const std::size_t limit = chance(90) ? 256 : 300;
        v = below(limit);
      }
      switch (below(3)) {
        case 0:
          s += std::to_string(v);
          break;
        case 1: {
          static constexpr char hex[] = "0123456789abcdefABCDEF";
          std::string digits;
          std::uint64_t x = v;
          do {
            digits.insert(digits.begin(), hex[x % 16 + ((x % 16 >= 10 && chance(50)) ? 6 : 0)]);
            x /= 16;
          } while (x);
          s += (chance(50) ? "0x" : "0X") + digits;
          break;
        }
        default: {
          std::string digits;
          std::uint64_t x = v;
          do {
            digits.insert(digits.begin(), static_cast<char>('0' + x % 8));
            x /= 8;
          } while (x);
          s += "0" + digits;
        }
      }
    }
    return s;
  }

  std::string random_ipv6() {
    std::array<unsigned, 8> pieces{};
    for (auto& p : pieces)
      p = chance(40) ? 0 : static_cast<unsigned>(below(0x10000));
    std::string s = "[";
    const bool compress = chance(50);
    const std::size_t from = below(8), len = 1 + below(4);
    for (std::size_t i = 0; i < 8; ++i) {
      if (compress && i >= from && i < from + len) {
        if (i == from)
          s += (i == 0 ? "::" : ":");
        continue;
      }
      static constexpr char hex[] = "0123456789abcdef";
      std::string digits;
      unsigned x = pieces[i];
      do {
        digits.insert(digits.begin(), hex[x % 16]);
        x /= 16;
      } while (x);
      if (chance(10))
        digits = "0" + digits;
      if (chance(10)) {
        for (char& c : digits)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      s += digits;
      if (i != 7 && !(compress && i + 1 == from))
        s += ':';
    }
    s += ']';
    return s;
  }

  std::string path() {
    std::string s;
    const std::size_t segments = below(6);
    for (std::size_t i = 0; i < segments; ++i) {
      s += chance(90) ? '/' : '\\';
      s += pick(kSegments);
    }
    if (chance(20))
      s += '/';
    return s;
  }

  std::string query() { return std::string(pick(kQueries)); }
  std::string fragment() { return std::string(pick(kFragments)); }

  UrlCase one() {
    UrlCase c;
    const std::size_t kind = below(100);
    if (kind < 12) {
      c.base = std::string(pick(kBases));
      c.input = std::string(pick(kRelative));
      if (chance(50))
        c.input += path();
      if (chance(20))
        c.input += query();
      if (chance(20))
        c.input += fragment();
    } else if (kind < 15) {
      // Junk made of the characters that matter to the parser.
      static constexpr std::string_view kJunk = "ab:/\\?#@[]%.1 \t";
      const std::size_t n = below(16);
      for (std::size_t i = 0; i < n; ++i)
        c.input += kJunk[below(kJunk.size())];
      if (chance(50))
        c.base = std::string(pick(kBases));
    } else {
      c.input = std::string(kind < 20 ? pick(kSchemes) : (chance(70) ? kSchemes[1] : kSchemes[0]));
      if (chance(12))
        c.input += pick(kUserinfo);
      c.input += host();
      if (chance(15))
        c.input += chance(85) ? pick(kPortsValid) : pick(kPortsBad);
      c.input += path();
      if (chance(30))
        c.input += query();
      if (chance(25))
        c.input += fragment();
      if (chance(5))
        c.input = " \x01" + c.input + "\n ";
      if (chance(3)) {
        // Not inside a multi-byte sequence.
        std::size_t at = below(c.input.size() + 1);
        while (at < c.input.size() && (static_cast<unsigned char>(c.input[at]) & 0xc0) == 0x80)
          ++at;
        c.input.insert(at, 1, chance(50) ? '\t' : '\n');
      }
      if (chance(5))
        c.base = std::string(pick(kBases));
    }
    return c;
  }

  std::uint64_t state_;
};

}  // namespace velkor_test
