// URL parser: a parsed URL's serialisation parses back to itself and its parts put together give it
// again, also after the search and hash setters, for every scheme alike; a path that is not opaque
// holds no character of the path percent-encode set unescaped; parsing
// any scheme agrees with http(s)-only parsing wherever the latter accepts; the form-urlencoded
// serializer's output parses back to the same pairs.

#include "support/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace url = support::url;

constexpr url::ParseOptions kAny{.allow_any_scheme = true};

void check(const url::Url& u) {
  std::string rebuilt(u.protocol());
  if (u.host_kind() != url::HostKind::none) {
    rebuilt += "//";
    if (u.has_credentials()) {
      rebuilt += u.username();
      if (!u.password().empty())
        rebuilt.append(":").append(u.password());
      rebuilt += '@';
    }
    rebuilt += u.host();
  } else if (u.pathname().starts_with("//")) {
    rebuilt += "/.";
  }
  rebuilt += u.pathname();
  if (u.has_query())
    rebuilt.append("?").append(u.query());
  if (u.has_fragment())
    rebuilt.append("#").append(u.fragment());
  if (rebuilt != u.href())
    std::abort();
  if (!u.has_opaque_path()) {
    for (const char c : u.pathname()) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte > 0x7e || std::string_view("\"#<>?^`{}").find(c) != std::string_view::npos)
        std::abort();
    }
  }
  const auto again = url::parse(u.href(), kAny);
  if (!again || again->href() != u.href() || again->has_opaque_path() != u.has_opaque_path())
    std::abort();
  // Parsing http(s) only accepts exactly the http(s) results.
  const auto http_only = url::parse(u.href());
  const bool http = u.scheme() == url::Scheme::http || u.scheme() == url::Scheme::https;
  if (!http ? http_only.has_value() : !http_only || http_only->href() != u.href())
    std::abort();
}

void check_setters(url::Url u, std::string_view input) {
  u.set_search(input);
  u.set_hash(input);
  check(u);
  u.set_search(input.substr(0, input.size() / 2));
  check(u);
  u.set_hash("");
  u.set_search("");
  check(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = url::parse("https://user:pw@base.test:8443/a/b/c?q#f");
  static const auto app_base = url::parse("velkor://localhost/a/b.html?q#f", kAny);
  static const auto hostless_base = url::parse("sc:/.//a/b?q", kAny);
  static const auto opaque_base = url::parse("sc:x  ?q#f", kAny);
  static const auto file_base = url::parse("file:///C:/a/b?q#f", kAny);
  static const auto ws_base = url::parse("ws://h.test:81/a/b?q#f", kAny);
  if (const auto u = url::parse(input))
    check(*u);
  if (const auto u = url::parse(input, kAny))
    check(*u);
  if (const auto u = url::parse(input, *base))
    check(*u);
  for (const auto* b : {&*app_base, &*hostless_base, &*opaque_base, &*file_base, &*ws_base}) {
    if (const auto u = url::parse(input, *b, kAny))
      check(*u);
  }
  check_setters(*base, input);
  check_setters(*app_base, input);
  check_setters(*opaque_base, input);
  const auto pairs = url::parse_form_urlencoded(input);
  if (url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) != pairs)
    std::abort();
  return 0;
}
