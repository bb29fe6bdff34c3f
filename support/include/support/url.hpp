#pragma once

// URLs of the WHATWG URL Standard. Parsing follows the standard's basic URL parser, so the
// serialisation is the canonical one (lower-case scheme, punycode host names, dotted-decimal IPv4,
// compressed IPv6, no default port, dot segments removed, percent-encoding by the standard's sets).
//
// By default only http and https are accepted: every other scheme is refused with
// `unsupported_scheme`. With `ParseOptions::allow_any_scheme` every scheme is parsed by the standard:
// the other special schemes (ftp, ws and wss like http, with their own default ports; file with a
// host that may be empty, no credentials or port, and the standard's Windows drive letter rules)
// and the non-special ones ("velkor://localhost/index.html", "mailto:x", "sc:/a"), whose host is
// opaque (kept as written, C0 controls and non-ASCII percent-encoded), which have no default port,
// whose path without a leading "/" is opaque, and whose origin is opaque, as a file URL's is.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::url {

// The special schemes, then `other`: a non-special scheme, read through protocol().
enum class Scheme : std::uint8_t { http, https, ftp, ws, wss, file, other };

// `opaque`: the host of a non-special URL, possibly empty ("sc:///x"). `empty`: the empty host of a
// file URL ("file:///x", "file://localhost/x"). `none`: no host at all, for a non-special URL
// without "//" ("sc:/x", "mailto:x").
enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty, none };

enum class ParseError : std::uint8_t {
  // No scheme and no base to resolve against, or a base with an opaque path ("mailto:x") that only
  // a fragment ("#f") can be resolved against.
  missing_scheme,
  // A well-formed scheme other than http and https without `allow_any_scheme` (a relative reference
  // that would take another base's scheme included). The rest of the input is not examined.
  unsupported_scheme,
  missing_host,  // nothing where the host must be ("http://", "http://user@/", "http://:80", "sc://:80")
  invalid_host,  // a forbidden code point, a refused IDNA label, or a malformed IPv4/IPv6 address
  invalid_port,  // not all digits, or above 65535
};

// A short English description ("invalid host"), for logs and driver-side messages.
std::string_view describe(ParseError error) noexcept;

class Url {
 public:
  // The serialisation ("href").
  std::string_view href() const noexcept { return href_; }
  // The serialisation without the fragment and its "#".
  std::string_view href_without_fragment() const noexcept;

  Scheme scheme() const noexcept { return scheme_; }
  // The scheme and ":": "http:", "https:", "velkor:".
  std::string_view protocol() const noexcept { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  std::string_view username() const noexcept;
  std::string_view password() const noexcept;
  // A user name or a password is present (both empty counts as absent, as the standard serialises).
  bool has_credentials() const noexcept {
    return host_kind_ != HostKind::none && host_start_ != scheme_end_ + 3;
  }

  HostKind host_kind() const noexcept { return host_kind_; }
  // The serialised host: "example.com", "xn--bcher-kva.de", "127.0.0.1", "[::1]"; an opaque host
  // as written ("LocalHost"); "" for no host.
  std::string_view hostname() const noexcept;
  // The host and, when present, ":" and the port.
  std::string_view host() const noexcept;
  // The port as written in the serialisation ("" when it is the scheme's default and so omitted).
  std::string_view port() const noexcept;
  // The port when it differs from the scheme's default.
  std::optional<std::uint16_t> port_number() const noexcept { return port_; }
  // The port connections go to: the explicit one or the scheme's default (80, 443, 21; 0 for file
  // and the non-special schemes, which have none).
  std::uint16_t effective_port() const noexcept;

  // "/a/b"; an opaque path as it is ("x@example.com" of "mailto:x@example.com"); "" for a
  // non-special URL with a host and no path ("sc://h").
  std::string_view pathname() const noexcept;
  // The path is one opaque string rather than segments: a non-special URL without "/" after the
  // scheme ("mailto:x", "velkor:foo"). Only a fragment can be resolved against such a URL.
  bool has_opaque_path() const noexcept;
  // "" when there is no query or it is empty; otherwise "?" and the query.
  std::string_view search() const noexcept;
  // "" when there is no fragment or it is empty; otherwise "#" and the fragment.
  std::string_view hash() const noexcept;
  // A bare "?" gives an empty query that is still present.
  bool has_query() const noexcept { return query_start_ != kNone; }
  std::string_view query() const noexcept;  // without the "?"
  bool has_fragment() const noexcept { return fragment_start_ != kNone; }
  std::string_view fragment() const noexcept;  // without the "#"

  // The ASCII serialisation of the origin: "https://example.com", "http://127.0.0.1:8080". A file
  // or non-special URL has an opaque origin, "null" (a "blob:" URL takes that of the http(s) URL in
  // its path).
  std::string origin() const;
  // Same scheme, host and port. An opaque origin is the same as no other.
  bool same_origin(const Url& other) const;

  // The URL as set_hash("") leaves it (an opaque path loses its trailing spaces when nothing follows).
  Url without_fragment() const;

  // The standard's search setter: "" removes the query; otherwise a leading "?" is dropped and the
  // rest becomes the query, percent-encoded as a query ("#" included). Tabs and line breaks go.
  // Removing the query of an opaque path without a fragment drops the path's trailing spaces.
  void set_search(std::string_view search);
  // The standard's hash setter: "" removes the fragment; otherwise a leading "#" is dropped and the
  // rest becomes the fragment, percent-encoded as a fragment. Tabs and line breaks go.
  // Removing the fragment of an opaque path without a query drops the path's trailing spaces.
  void set_hash(std::string_view hash);

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class Parser;
  static constexpr std::uint32_t kNone = UINT32_MAX;

  Url() = default;

  bool is_special() const noexcept { return scheme_ != Scheme::other; }
  bool has_tuple_origin() const noexcept { return is_special() && scheme_ != Scheme::file; }
  void strip_trailing_spaces_from_opaque_path();

  // href_ = scheme ":" "//" [username [":" password] "@"] host [":" port] path ["?" query] ["#" fragment]
  // or, without a host: scheme ":" ["/."] path ["?" query] ["#" fragment]
  std::string href_;
  std::uint32_t scheme_end_ = 0;    // index of the ":" after the scheme
  std::uint32_t username_end_ = 0;  // end of the user name; a ":" here starts the password
  std::uint32_t host_start_ = 0;    // after "//" or the "@"; without a host, after the scheme's ":"
  std::uint32_t host_end_ = 0;      // a ":" here starts the port
  // Without a host, a path starting with "//" is written after "/." so that it is not read back as
  // a host; the "/." is not part of the path.
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = kNone;     // index of "?"
  std::uint32_t fragment_start_ = kNone;  // index of "#"
  std::optional<std::uint16_t> port_;
  Scheme scheme_ = Scheme::https;
  HostKind host_kind_ = HostKind::domain;
};

struct ParseOptions {
  // Accept every scheme, not only http and https (see the top of this file).
  bool allow_any_scheme = false;
};

// Parses an absolute URL.
std::expected<Url, ParseError> parse(std::string_view input, const ParseOptions& options = {});
// Parses `input` against `base`: a relative reference ("/a", "b?c", "#d", "//host/x", "") takes what
// it lacks from the base; an absolute URL ignores it.
std::expected<Url, ParseError> parse(std::string_view input, const Url& base,
                                     const ParseOptions& options = {});

// The percent-encode sets of the standard, each a superset of the one before it, except that the
// query set and the fragment set both extend the C0 control set.
enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

// UTF-8 percent-encodes `input` (bytes of an ill-formed UTF-8 sequence are encoded as U+FFFD).
// With `space_as_plus` a space becomes "+" (application/x-www-form-urlencoded).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set);
// Decodes every "%" followed by two hex digits; other bytes, lone "%" included, are kept. The result
// is bytes and need not be UTF-8.
std::string percent_decode(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded parser: names and values are well-formed UTF-8 (ill-formed
// bytes become U+FFFD).
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace support::url
