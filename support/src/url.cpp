#include "support/url.hpp"

#include <array>
#include <charconv>

#include "url_detail.hpp"

namespace support::url {

namespace {

consteval std::array<bool, 256> make_table(std::string_view chars) {
  std::array<bool, 256> table{};
  for (char c : chars)
    table[static_cast<unsigned char>(c)] = true;
  return table;
}
// Where the authority ends, and where a path segment ends, for special schemes; where the authority
// of a non-special URL ends.
constexpr std::array<bool, 256> kAuthorityEnd = make_table("/\\?#");
constexpr std::array<bool, 256> kSlash = make_table("/\\");
constexpr std::array<bool, 256> kOpaqueAuthorityEnd = make_table("/?#");

// The special schemes' names, in the order of Scheme.
constexpr std::array<std::string_view, 6> kSpecialSchemes = {"http", "https", "ftp", "ws", "wss", "file"};

constexpr std::uint16_t default_port(Scheme scheme) {
  switch (scheme) {
    case Scheme::http:
    case Scheme::ws:
      return 80;
    case Scheme::https:
    case Scheme::wss:
      return 443;
    case Scheme::ftp:
      return 21;
    case Scheme::file:
    case Scheme::other:
      break;
  }
  return 0;
}

constexpr bool is_http(Scheme scheme) {
  return scheme == Scheme::http || scheme == Scheme::https;
}

constexpr bool is_ascii_alpha(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Two code points: an ASCII letter, then ":" or (unless normalised) "|".
bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The text begins with a drive letter that stands alone: "C:", "c|/x", "C:?q", but not "C:x".
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) {
  auto dot2e = [](std::string_view t) { return t[0] == '%' && t[1] == '2' && (t[2] | 0x20) == 'e'; };
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && dot2e(s.substr(1))) || (dot2e(s) && s[3] == '.');
    case 6:
      return dot2e(s) && dot2e(s.substr(3));
    default:
      return false;
  }
}

}  // namespace

std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::missing_scheme:
      return "missing scheme";
    case ParseError::unsupported_scheme:
      return "unsupported scheme";
    case ParseError::missing_host:
      return "missing host";
    case ParseError::invalid_host:
      return "invalid host";
    case ParseError::invalid_port:
      return "invalid port";
  }
  return "invalid URL";
}

class Parser {
 public:
  static std::expected<Url, ParseError> run(std::string_view input, const Url* base,
                                            const ParseOptions& options);

 private:
  Parser(std::string_view in, Url& url) : in_(in), url_(url), out_(url.href_) {}

  std::expected<void, ParseError> parse(const Url* base, bool allow_any_scheme);
  std::expected<void, ParseError> relative(std::size_t p, const Url& base);
  std::expected<void, ParseError> file(std::size_t p, const Url* base);
  std::expected<void, ParseError> file_host(std::size_t p);
  void take_file_host(const Url& base);
  std::expected<void, ParseError> authority(std::size_t p);
  void path(std::size_t p);
  void opaque_path(std::size_t p);
  void query_and_fragment(std::size_t p);
  void fragment(std::size_t p);
  void start_from_base(const Url& base);
  void take_query_start(const Url& base);
  void shorten_path();
  void begin_path() { url_.path_start_ = static_cast<std::uint32_t>(out_.size()); }
  void guard_path_from_reading_as_host();
  bool is_slash(char c) const { return c == '/' || (special_ && c == '\\'); }

  std::string_view in_;
  Url& url_;
  std::string& out_;
  bool special_ = true;
};

std::expected<Url, ParseError> Parser::run(std::string_view input, const Url* base,
                                           const ParseOptions& options) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go wherever they are.
  std::size_t b = 0;
  std::size_t e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20)
    ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20)
    --e;
  input = input.substr(b, e - b);
  std::string cleaned;
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') {
      cleaned.reserve(input.size());
      for (char d : input) {
        if (d != '\t' && d != '\n' && d != '\r')
          cleaned.push_back(d);
      }
      input = cleaned;
      break;
    }
  }

  Url url;
  Parser parser(input, url);
  if (auto ok = parser.parse(base, options.allow_any_scheme); !ok)
    return std::unexpected(ok.error());
  if (url.host_kind_ == HostKind::none)
    parser.guard_path_from_reading_as_host();
  return url;
}

std::expected<void, ParseError> Parser::parse(const Url* base, bool allow_any_scheme) {
  const std::size_t n = in_.size();
  std::size_t p = 0;
  bool has_scheme = false;
  if (n > 0 && ((in_[0] | 0x20) >= 'a' && (in_[0] | 0x20) <= 'z')) {
    std::size_t i = 1;
    while (i < n) {
      const char c = in_[i];
      const char l = static_cast<char>(c | 0x20);
      if ((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        ++i;
      } else {
        break;
      }
    }
    if (i < n && in_[i] == ':') {
      auto lower_equals = [&](std::string_view name) {
        if (i != name.size())
          return false;
        for (std::size_t k = 0; k < i; ++k) {
          if (detail::ascii_lower(in_[k]) != name[k])
            return false;
        }
        return true;
      };
      url_.scheme_ = Scheme::other;
      for (std::size_t k = 0; k < kSpecialSchemes.size(); ++k) {
        if (lower_equals(kSpecialSchemes[k]))
          url_.scheme_ = static_cast<Scheme>(k);
      }
      if (!allow_any_scheme && !is_http(url_.scheme_))
        return std::unexpected(ParseError::unsupported_scheme);
      special_ = url_.scheme_ != Scheme::other;
      url_.scheme_end_ = static_cast<std::uint32_t>(i);
      has_scheme = true;
      p = i + 1;
    }
  }

  if (!has_scheme) {
    if (base == nullptr)
      return std::unexpected(ParseError::missing_scheme);
    if (!allow_any_scheme && !is_http(base->scheme_))
      return std::unexpected(ParseError::unsupported_scheme);
    return base->scheme_ == Scheme::file ? file(p, base) : relative(p, *base);
  }
  if (url_.scheme_ == Scheme::file)
    return file(p, base);

  if (!special_) {
    out_.reserve(n + 8);
    for (std::size_t k = 0; k < url_.scheme_end_; ++k)
      out_.push_back(detail::ascii_lower(in_[k]));
    out_.push_back(':');
    if (p + 1 < n && in_[p] == '/' && in_[p + 1] == '/') {
      out_.append("//");
      return authority(p + 2);
    }
    url_.host_kind_ = HostKind::none;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ =
        static_cast<std::uint32_t>(out_.size());
    if (p < n && in_[p] == '/') {
      path(p + 1);
    } else {
      opaque_path(p);
    }
    return {};
  }

  // "http:x" against an http base is relative to it.
  const bool two_slashes = p + 1 < n && in_[p] == '/' && in_[p + 1] == '/';
  if (base != nullptr && base->scheme_ == url_.scheme_ && !two_slashes)
    return relative(p, *base);

  // A scheme of its own: whatever slashes follow, an authority comes next.
  out_.reserve(n + 8);
  out_.append(kSpecialSchemes[static_cast<std::size_t>(url_.scheme_)]);
  out_.append("://");
  while (p < n && kSlash[static_cast<unsigned char>(in_[p])])
    ++p;
  return authority(p);
}

std::expected<void, ParseError> Parser::relative(std::size_t p, const Url& from) {
  const std::size_t n = in_.size();
  url_.scheme_ = from.scheme_;
  url_.scheme_end_ = from.scheme_end_;
  special_ = from.is_special();
  const std::size_t base_end = from.fragment_start_ != Url::kNone ? from.fragment_start_ : from.href_.size();
  if (from.has_opaque_path()) {
    // Only a fragment can be resolved against an opaque path.
    if (p == n || in_[p] != '#')
      return std::unexpected(ParseError::missing_scheme);
    start_from_base(from);
    out_.append(from.href_, from.path_start_, base_end - from.path_start_);
    take_query_start(from);
    fragment(p + 1);
    return {};
  }
  out_.reserve(from.href_.size() + (n - p) + 8);
  if (p < n && is_slash(in_[p])) {
    if (p + 1 < n && is_slash(in_[p + 1])) {
      out_.append(from.href_, 0, from.scheme_end_ + 1);
      out_.append("//");
      p += 2;
      while (special_ && p < n && kSlash[static_cast<unsigned char>(in_[p])])
        ++p;
      return authority(p);
    }
    start_from_base(from);
    path(p + 1);
    return {};
  }
  start_from_base(from);
  if (p == n) {
    out_.append(from.href_, from.path_start_, base_end - from.path_start_);
    take_query_start(from);
  } else if (in_[p] == '?') {
    const std::size_t path_end = from.query_start_ != Url::kNone ? from.query_start_ : base_end;
    out_.append(from.href_, from.path_start_, path_end - from.path_start_);
    query_and_fragment(p);
  } else if (in_[p] == '#') {
    out_.append(from.href_, from.path_start_, base_end - from.path_start_);
    take_query_start(from);
    fragment(p + 1);
  } else {
    const std::size_t path_end = from.query_start_ != Url::kNone ? from.query_start_ : base_end;
    out_.append(from.href_, from.path_start_, path_end - from.path_start_);
    shorten_path();
    path(p);
  }
  return {};
}

// The standard's file state: `p` is just after "file:", or at the start of a scheme-less reference
// against a file base. A file URL always has a host, possibly empty, and never credentials or a port.
std::expected<void, ParseError> Parser::file(std::size_t p, const Url* base) {
  const std::size_t n = in_.size();
  url_.scheme_ = Scheme::file;
  url_.scheme_end_ = 4;
  special_ = true;
  out_.reserve(n + (base ? base->href_.size() : 0) + 8);
  out_.append("file://");
  url_.username_end_ = url_.host_start_ = url_.host_end_ = static_cast<std::uint32_t>(out_.size());
  url_.host_kind_ = HostKind::empty;
  const Url* file_base = base != nullptr && base->scheme_ == Scheme::file ? base : nullptr;

  if (p < n && kSlash[static_cast<unsigned char>(in_[p])]) {
    ++p;
    if (p < n && kSlash[static_cast<unsigned char>(in_[p])])
      return file_host(p + 1);
    // "/x" against a file base keeps its host, and its drive letter unless the input brings one.
    if (file_base != nullptr) {
      take_file_host(*file_base);
      begin_path();
      const std::string_view base_path = file_base->pathname();
      const std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
      if (!starts_with_windows_drive_letter(in_.substr(p)) && is_windows_drive_letter(first, true)) {
        out_.push_back('/');
        out_.append(first);
      }
    } else {
      begin_path();
    }
    path(p);
    return {};
  }
  if (file_base == nullptr) {
    begin_path();
    path(p);
    return {};
  }

  // A reference against a file base: its host, path and query as far as the input leaves them.
  take_file_host(*file_base);
  begin_path();
  const std::size_t base_end =
      file_base->fragment_start_ != Url::kNone ? file_base->fragment_start_ : file_base->href_.size();
  const std::size_t path_end = file_base->query_start_ != Url::kNone ? file_base->query_start_ : base_end;
  if (p == n || in_[p] == '#') {
    out_.append(file_base->href_, file_base->path_start_, base_end - file_base->path_start_);
    take_query_start(*file_base);
    if (p < n)
      fragment(p + 1);
  } else if (in_[p] == '?') {
    out_.append(file_base->href_, file_base->path_start_, path_end - file_base->path_start_);
    query_and_fragment(p);
  } else {
    // An input that starts with a drive letter replaces the whole path.
    if (!starts_with_windows_drive_letter(in_.substr(p))) {
      out_.append(file_base->href_, file_base->path_start_, path_end - file_base->path_start_);
      shorten_path();
    }
    path(p);
  }
  return {};
}

// After "file://": the host runs to the next "/", "\", "?" or "#". "localhost" is the empty host; a
// drive letter there ("file://C:/x") is the start of the path instead.
std::expected<void, ParseError> Parser::file_host(std::size_t p) {
  const std::size_t n = in_.size();
  std::size_t end = p;
  while (end < n && !kAuthorityEnd[static_cast<unsigned char>(in_[end])])
    ++end;
  const std::string_view host_text = in_.substr(p, end - p);
  if (is_windows_drive_letter(host_text)) {
    begin_path();
    path(p);
    return {};
  }
  if (!host_text.empty()) {
    const auto kind = detail::append_host(out_, host_text);
    if (!kind)
      return std::unexpected(kind.error());
    url_.host_kind_ = *kind;
    if (std::string_view(out_).substr(url_.host_start_) == "localhost") {
      out_.resize(url_.host_start_);
      url_.host_kind_ = HostKind::empty;
    }
    url_.host_end_ = static_cast<std::uint32_t>(out_.size());
  }
  begin_path();
  path(end < n && kSlash[static_cast<unsigned char>(in_[end])] ? end + 1 : end);
  return {};
}

void Parser::take_file_host(const Url& base) {
  out_.append(base.hostname());
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());
  url_.host_kind_ = base.host_kind_;
}

// Takes the base up to its path: scheme, credentials, host and port (not the "/." before a hostless
// path, which is added again at the end if still needed).
void Parser::start_from_base(const Url& base) {
  const std::uint32_t prefix = base.host_kind_ == HostKind::none ? base.scheme_end_ + 1 : base.path_start_;
  out_.append(base.href_, 0, prefix);
  url_.username_end_ = base.username_end_;
  url_.host_start_ = base.host_start_;
  url_.host_end_ = base.host_end_;
  url_.path_start_ = prefix;
  url_.port_ = base.port_;
  url_.host_kind_ = base.host_kind_;
}

// After the base's path has been copied whole.
void Parser::take_query_start(const Url& base) {
  url_.query_start_ =
      base.query_start_ == Url::kNone ? Url::kNone : base.query_start_ - base.path_start_ + url_.path_start_;
}

std::expected<void, ParseError> Parser::authority(std::size_t p) {
  const std::size_t n = in_.size();
  const auto& ends = special_ ? kAuthorityEnd : kOpaqueAuthorityEnd;
  std::size_t end = p;
  while (end < n && !ends[static_cast<unsigned char>(in_[end])])
    ++end;

  // Everything before the last "@" is user information; its first ":" starts the password.
  std::size_t host_begin = p;
  const std::size_t at = in_.substr(p, end - p).rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = in_.substr(p, at);
    const std::size_t colon = credentials.find(':');
    const std::size_t mark = out_.size();
    percent_encode_append(out_, credentials.substr(0, colon), EncodeSet::userinfo);
    url_.username_end_ = static_cast<std::uint32_t>(out_.size());
    if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
      out_.push_back(':');
      percent_encode_append(out_, credentials.substr(colon + 1), EncodeSet::userinfo);
    }
    if (out_.size() != mark)
      out_.push_back('@');
    host_begin = p + at + 1;
  } else {
    url_.username_end_ = static_cast<std::uint32_t>(out_.size());
  }
  url_.host_start_ = static_cast<std::uint32_t>(out_.size());

  std::size_t host_end = host_begin;
  bool in_brackets = false;
  for (; host_end < end; ++host_end) {
    const char c = in_[host_end];
    if (c == ':' && !in_brackets)
      break;
    if (c == '[')
      in_brackets = true;
    if (c == ']')
      in_brackets = false;
  }
  // A non-special URL may have an empty host ("sc:///x"), but not before a port or after an "@".
  if (host_end == host_begin && (special_ || at != std::string_view::npos || host_end < end))
    return std::unexpected(ParseError::missing_host);
  const std::string_view host_text = in_.substr(host_begin, host_end - host_begin);
  const auto kind =
      special_ ? detail::append_host(out_, host_text) : detail::append_opaque_host(out_, host_text);
  if (!kind)
    return std::unexpected(kind.error());
  url_.host_kind_ = *kind;
  url_.host_end_ = static_cast<std::uint32_t>(out_.size());

  if (host_end < end) {
    std::uint32_t port = 0;
    for (std::size_t i = host_end + 1; i < end; ++i) {
      const char c = in_[i];
      if (c < '0' || c > '9')
        return std::unexpected(ParseError::invalid_port);
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535)
        return std::unexpected(ParseError::invalid_port);
    }
    if (host_end + 1 < end && (!special_ || port != default_port(url_.scheme_))) {
      url_.port_ = static_cast<std::uint16_t>(port);
      char buf[8];
      buf[0] = ':';
      const auto stop = std::to_chars(buf + 1, buf + sizeof buf, port).ptr;
      out_.append(buf, static_cast<std::size_t>(stop - buf));
    }
  }
  url_.path_start_ = static_cast<std::uint32_t>(out_.size());
  if (end < n && is_slash(in_[end])) {
    path(end + 1);
  } else if (special_) {
    path(end);
  } else {
    // A non-special URL's path may be empty ("sc://h", "sc://h?q").
    query_and_fragment(end);
  }
  return {};
}

void Parser::shorten_path() {
  // A file path that is only a drive letter keeps it.
  if (url_.scheme_ == Scheme::file && out_.size() == url_.path_start_ + 3 && out_[url_.path_start_] == '/' &&
      is_windows_drive_letter(std::string_view(out_).substr(url_.path_start_ + 1), true))
    return;
  const std::size_t slash = out_.rfind('/');
  if (slash != std::string::npos && slash >= url_.path_start_)
    out_.resize(slash);
}

// `p` is the first byte of a segment: the path's leading slash has been consumed.
void Parser::path(std::size_t p) {
  const std::size_t n = in_.size();
  // Most paths have nothing to encode, no backslash and no dot segment: they are copied as they are.
  constexpr auto kPathBit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(EncodeSet::path));
  bool segment_start = true;
  // A file path also looks at each segment for a drive letter.
  for (std::size_t i = p; url_.scheme_ != Scheme::file; ++i) {
    const auto c = i < n ? static_cast<unsigned char>(in_[i]) : '?';
    if (c == '?' || c == '#') {
      out_.push_back('/');
      out_.append(in_, p, i - p);
      query_and_fragment(i);
      return;
    }
    if ((c == '\\' && special_) || (detail::kEncodeTable[c] & kPathBit) != 0 ||
        (segment_start && (c == '.' || c == '%')))
      break;
    segment_start = c == '/';
  }
  while (true) {
    std::size_t end = p;
    while (end < n) {
      const char c = in_[end];
      if (c == '/' || (c == '\\' && special_) || c == '?' || c == '#')
        break;
      ++end;
    }
    const std::string_view segment = in_.substr(p, end - p);
    const bool more = end < n && is_slash(in_[end]);
    if (segment.size() <= 6 && is_double_dot(segment)) {
      shorten_path();
      if (!more)
        out_.push_back('/');
    } else if (segment.size() <= 3 && is_single_dot(segment)) {
      if (!more)
        out_.push_back('/');
    } else if (url_.scheme_ == Scheme::file && out_.size() == url_.path_start_ &&
               is_windows_drive_letter(segment)) {
      // The first segment of a file path written "C|" is "C:".
      out_.push_back('/');
      out_.push_back(segment[0]);
      out_.push_back(':');
    } else {
      out_.push_back('/');
      percent_encode_append(out_, segment, EncodeSet::path);
    }
    if (!more) {
      query_and_fragment(end);
      return;
    }
    p = end + 1;
  }
}

// Everything up to "?" or "#", as one string.
void Parser::opaque_path(std::size_t p) {
  const std::size_t n = in_.size();
  std::size_t end = p;
  while (end < n && in_[end] != '?' && in_[end] != '#')
    ++end;
  percent_encode_append(out_, in_.substr(p, end - p), EncodeSet::c0_control);
  query_and_fragment(end);
}

// `p` is at "?", "#" or the end.
void Parser::query_and_fragment(std::size_t p) {
  const std::size_t n = in_.size();
  if (p < n && in_[p] == '?') {
    url_.query_start_ = static_cast<std::uint32_t>(out_.size());
    out_.push_back('?');
    std::size_t end = in_.find('#', p + 1);
    if (end == std::string_view::npos)
      end = n;
    percent_encode_append(out_, in_.substr(p + 1, end - p - 1),
                          special_ ? EncodeSet::special_query : EncodeSet::query);
    p = end;
  }
  if (p < n)
    fragment(p + 1);
}

// `p` is just after the "#".
void Parser::fragment(std::size_t p) {
  url_.fragment_start_ = static_cast<std::uint32_t>(out_.size());
  out_.push_back('#');
  percent_encode_append(out_, in_.substr(p), EncodeSet::fragment);
}

// Without a host, a path whose first segment is empty ("sc:/.//x" is the path "//x") would read
// back as "sc://x": the serialisation puts "/." before it.
void Parser::guard_path_from_reading_as_host() {
  const std::uint32_t at = url_.path_start_;
  if (out_.size() < at + 2 || out_[at] != '/' || out_[at + 1] != '/')
    return;
  out_.insert(at, "/.");
  url_.path_start_ += 2;
  if (url_.query_start_ != Url::kNone)
    url_.query_start_ += 2;
  if (url_.fragment_start_ != Url::kNone)
    url_.fragment_start_ += 2;
}

std::expected<Url, ParseError> parse(std::string_view input, const ParseOptions& options) {
  return Parser::run(input, nullptr, options);
}

std::expected<Url, ParseError> parse(std::string_view input, const Url& base, const ParseOptions& options) {
  return Parser::run(input, &base, options);
}

std::string_view Url::href_without_fragment() const noexcept {
  return std::string_view(href_).substr(0, fragment_start_ != kNone ? fragment_start_ : href_.size());
}

std::string_view Url::username() const noexcept {
  if (host_kind_ == HostKind::none)
    return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const noexcept {
  if (username_end_ == host_start_ || href_[username_end_] != ':')
    return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const noexcept {
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::host() const noexcept {
  if (host_kind_ == HostKind::none)
    return {};
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::string_view Url::port() const noexcept {
  if (host_kind_ == HostKind::none || path_start_ == host_end_)
    return {};
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

std::uint16_t Url::effective_port() const noexcept {
  return port_ ? *port_ : default_port(scheme_);
}

std::string_view Url::pathname() const noexcept {
  const std::uint32_t end = query_start_ != kNone      ? query_start_
                            : fragment_start_ != kNone ? fragment_start_
                                                       : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

bool Url::has_opaque_path() const noexcept {
  return host_kind_ == HostKind::none && (path_start_ == href_.size() || href_[path_start_] != '/');
}

std::string_view Url::query() const noexcept {
  if (query_start_ == kNone)
    return {};
  const std::uint32_t end =
      fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::string_view Url::search() const noexcept {
  const std::string_view q = query();
  return q.empty() ? std::string_view() : std::string_view(q.data() - 1, q.size() + 1);
}

std::string_view Url::fragment() const noexcept {
  if (fragment_start_ == kNone)
    return {};
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string_view Url::hash() const noexcept {
  const std::string_view f = fragment();
  return f.empty() ? std::string_view() : std::string_view(f.data() - 1, f.size() + 1);
}

std::string Url::origin() const {
  if (!has_tuple_origin()) {
    if (protocol() == "blob:") {
      if (const auto inner = parse(pathname()))
        return inner->origin();
    }
    return "null";
  }
  std::string out;
  out.reserve(scheme_end_ + 3 + (path_start_ - host_start_));
  out.append(href_, 0, scheme_end_ + 3);
  out.append(host());
  return out;
}

bool Url::same_origin(const Url& other) const {
  if (has_tuple_origin() && other.has_tuple_origin())
    return scheme_ == other.scheme_ && host() == other.host();
  const std::string mine = origin();
  return mine != "null" && mine == other.origin();
}

Url Url::without_fragment() const {
  Url copy = *this;
  if (fragment_start_ != kNone) {
    copy.href_.resize(fragment_start_);
    copy.fragment_start_ = kNone;
    copy.strip_trailing_spaces_from_opaque_path();
  }
  return copy;
}

namespace {

std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r')
      out.push_back(c);
  }
  return out;
}

}  // namespace

void Url::set_search(std::string_view search) {
  const std::string cleaned = without_tabs_and_newlines(search);
  const std::uint32_t end =
      fragment_start_ != kNone ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  const std::uint32_t start = query_start_ != kNone ? query_start_ : end;
  std::string query;
  if (!cleaned.empty()) {
    query.push_back('?');
    percent_encode_append(query, std::string_view(cleaned).substr(cleaned.front() == '?' ? 1 : 0),
                          is_special() ? EncodeSet::special_query : EncodeSet::query);
  }
  href_.replace(start, end - start, query);
  query_start_ = query.empty() ? kNone : start;
  if (fragment_start_ != kNone)
    fragment_start_ = start + static_cast<std::uint32_t>(query.size());
  if (query.empty())
    strip_trailing_spaces_from_opaque_path();
}

// An opaque path ending in spaces is only written so when a query or fragment follows, as the
// parser drops spaces at the end of its input.
void Url::strip_trailing_spaces_from_opaque_path() {
  if (!has_opaque_path() || query_start_ != kNone || fragment_start_ != kNone)
    return;
  while (href_.size() > path_start_ && href_.back() == ' ')
    href_.pop_back();
}

void Url::set_hash(std::string_view hash) {
  const std::string cleaned = without_tabs_and_newlines(hash);
  if (fragment_start_ != kNone)
    href_.resize(fragment_start_);
  if (cleaned.empty()) {
    fragment_start_ = kNone;
    strip_trailing_spaces_from_opaque_path();
    return;
  }
  fragment_start_ = static_cast<std::uint32_t>(href_.size());
  href_.push_back('#');
  percent_encode_append(href_, std::string_view(cleaned).substr(cleaned.front() == '#' ? 1 : 0),
                        EncodeSet::fragment);
}

}  // namespace support::url
