// URL parser: a parsed URL's serialisation parses back to itself and its parts put together give it
// again, also after the search and hash setters; the form-urlencoded serializer's output parses back to the
// same pairs.

#include "support/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(const support::url::Url& u) {
  std::string rebuilt(u.protocol());
  rebuilt += "//";
  if (u.has_credentials()) {
    rebuilt += u.username();
    if (!u.password().empty())
      rebuilt.append(":").append(u.password());
    rebuilt += '@';
  }
  rebuilt += u.host();
  rebuilt += u.pathname();
  if (u.has_query())
    rebuilt.append("?").append(u.query());
  if (u.has_fragment())
    rebuilt.append("#").append(u.fragment());
  if (rebuilt != u.href())
    std::abort();
  const auto again = support::url::parse(u.href());
  if (!again || again->href() != u.href())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto u = support::url::parse(input))
    check(*u);
  static const auto base = support::url::parse("https://user:pw@base.test:8443/a/b/c?q#f");
  if (const auto u = support::url::parse(input, *base))
    check(*u);
  auto with_parts = *base;
  with_parts.set_search(input);
  with_parts.set_hash(input);
  check(with_parts);
  with_parts.set_search(input.substr(0, input.size() / 2));
  check(with_parts);
  const auto pairs = support::url::parse_form_urlencoded(input);
  if (support::url::parse_form_urlencoded(support::url::serialize_form_urlencoded(pairs)) != pairs)
    std::abort();
  return 0;
}
