#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "support/unicode.hpp"
#include "url_detail.hpp"

namespace support::url::detail {
namespace {

consteval std::array<bool, 256> make_forbidden_domain() {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c <= 0x20; ++c)
    table[c] = true;
  for (char c : std::string_view("#%/:<>?@[\\]^|"))
    table[static_cast<unsigned char>(c)] = true;
  table[0x7f] = true;
  return table;
}
constexpr std::array<bool, 256> kForbiddenDomain = make_forbidden_domain();

// The forbidden host code points: the forbidden domain ones without the other C0 controls, "%" and
// DEL, which an opaque host keeps (the controls percent-encoded).
consteval std::array<bool, 256> make_forbidden_host() {
  std::array<bool, 256> table{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kForbiddenHost = make_forbidden_host();

// ---- IPv4 ----

// The IPv4 number parser: decimal, "0x" hex or "0" octal; nullopt on failure. Values saturate
// above 2^32 so that overlong parts still fail the range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty())
    return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix)
      return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > (1ull << 32))
      value = (1ull << 33);
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
    if (host.empty())
      return false;
  }
  // Only digits, or "0x" and hex digits, can end a number.
  if (host.empty() || (hex_value(host.back()) < 0 && (host.back() | 0x20) != 'x'))
    return false;
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty())
    return false;
  bool digits = true;
  for (char c : last)
    digits = digits && c >= '0' && c <= '9';
  if (digits)
    return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!host.empty() && host.back() == '.')
    host.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos)
      dot = host.size();
    if (count == 4)
      return std::nullopt;
    const auto number = parse_ipv4_number(host.substr(start, dot - start));
    if (!number)
      return std::nullopt;
    numbers[count++] = *number;
    if (dot == host.size())
      break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255)
      return std::nullopt;
  }
  if (numbers[count - 1] >= (1ull << (8 * (5 - count))))
    return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i)
    address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, buf + sizeof buf, (address >> shift) & 0xff).ptr;
    if (shift != 0)
      *p++ = '.';
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

// ---- IPv6 ----

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':')
      return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8)
      return std::nullopt;
    if (input[p] == ':') {
      if (compress)
        return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0)
        return std::nullopt;
      p -= length;
      if (piece > 6)
        return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p)))
          return std::nullopt;
        while (is_digit(at(p))) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255)
            return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece;
      }
      if (numbers_seen != 4)
        return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (p == n)
        return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0)
      ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0)
      continue;
    ignore0 = false;
    if (i == best_start) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    char buf[4];
    const auto end = std::to_chars(buf, buf + 4, address[i], 16).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
    if (i != 7)
      out.push_back(':');
  }
  out.push_back(']');
}

// ---- IDNA ----

const UIDNA* uts46() {
  // Non-transitional UTS #46 with CheckJoiners. CheckBidi is applied below instead: ICU also holds
  // left-to-right labels of a bidi domain to the bidi rule, which the URL Standard's vectors do not.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// CheckHyphens and VerifyDnsLength are off for URLs.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// RFC 5893 rules 1 to 4 for a label holding a right-to-left character (R, AL or AN).
bool rtl_label_valid(std::string_view label) {
  std::uint32_t seen = 0;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(label.size());
  UCharDirection first = U_LEFT_TO_RIGHT;
  UCharDirection last_non_nsm = U_DIR_NON_SPACING_MARK;
  bool any = false;
  while (i < length) {
    UChar32 c;
    U8_NEXT(label.data(), i, length, c);
    if (c < 0)
      return false;
    const UCharDirection d = u_charDirection(c);
    if (!any)
      first = d;
    any = true;
    seen |= 1u << d;
    if (d != U_DIR_NON_SPACING_MARK)
      last_non_nsm = d;
  }
  constexpr std::uint32_t rtl_mask =
      (1u << U_RIGHT_TO_LEFT) | (1u << U_RIGHT_TO_LEFT_ARABIC) | (1u << U_ARABIC_NUMBER);
  if ((seen & rtl_mask) == 0)
    return true;
  if (first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC)
    return false;
  constexpr std::uint32_t allowed = rtl_mask | (1u << U_EUROPEAN_NUMBER) |
                                    (1u << U_EUROPEAN_NUMBER_SEPARATOR) | (1u << U_COMMON_NUMBER_SEPARATOR) |
                                    (1u << U_EUROPEAN_NUMBER_TERMINATOR) | (1u << U_OTHER_NEUTRAL) |
                                    (1u << U_BOUNDARY_NEUTRAL) | (1u << U_DIR_NON_SPACING_MARK);
  if ((seen & ~allowed) != 0)
    return false;
  if (last_non_nsm != U_RIGHT_TO_LEFT && last_non_nsm != U_RIGHT_TO_LEFT_ARABIC &&
      last_non_nsm != U_EUROPEAN_NUMBER && last_non_nsm != U_ARABIC_NUMBER) {
    return false;
  }
  return !((seen & (1u << U_EUROPEAN_NUMBER)) && (seen & (1u << U_ARABIC_NUMBER)));
}

// The URL Standard's "domain to ASCII" with beStrict false, for a domain that needs UTS #46
// processing (non-ASCII, or holding an "xn--" label).
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr)
    return std::nullopt;
  std::string result(domain.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), result.data(),
                             static_cast<std::int32_t>(result.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                    result.data(), static_cast<std::int32_t>(result.size()), &info, &status);
  }
  if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0)
    return std::nullopt;
  result.resize(static_cast<std::size_t>(length));
  if (result.empty())
    return std::nullopt;

  // Only a punycode label can hold a right-to-left character.
  std::size_t start = 0;
  std::string unicode(256, '\0');
  while (start <= result.size()) {
    std::size_t end = result.find('.', start);
    if (end == std::string::npos)
      end = result.size();
    const std::string_view label = std::string_view(result).substr(start, end - start);
    if (label.size() > 4 && label.starts_with("xn--")) {
      UIDNAInfo label_info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      if (unicode.size() < label.size() * 4)
        unicode.resize(label.size() * 4);
      const std::int32_t n = uidna_labelToUnicodeUTF8(
          idna, label.data(), static_cast<std::int32_t>(label.size()), unicode.data(),
          static_cast<std::int32_t>(unicode.size()), &label_info, &status);
      if (U_FAILURE(status))
        return std::nullopt;
      if (!rtl_label_valid(std::string_view(unicode.data(), static_cast<std::size_t>(n))))
        return std::nullopt;
    }
    start = end + 1;
  }
  return result;
}

bool has_punycode_label(std::string_view domain) {
  std::size_t start = 0;
  while (start < domain.size()) {
    const std::string_view rest = domain.substr(start);
    if (rest.size() >= 4 && (rest[0] | 0x20) == 'x' && (rest[1] | 0x20) == 'n' && rest[2] == '-' &&
        rest[3] == '-') {
      return true;
    }
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
      break;
    start += dot + 1;
  }
  return false;
}

std::expected<HostKind, ParseError> finish_domain(std::string& out, std::size_t mark) {
  const std::string_view domain = std::string_view(out).substr(mark);
  if (!ends_in_a_number(domain))
    return HostKind::domain;
  const auto address = parse_ipv4(domain);
  if (!address)
    return std::unexpected(ParseError::invalid_host);
  out.resize(mark);
  append_ipv4(out, *address);
  return HostKind::ipv4;
}

std::expected<HostKind, ParseError> append_bracketed_ipv6(std::string& out, std::string_view input) {
  if (input.size() < 2 || input.back() != ']')
    return std::unexpected(ParseError::invalid_host);
  const auto address = parse_ipv6(input.substr(1, input.size() - 2));
  if (!address)
    return std::unexpected(ParseError::invalid_host);
  append_ipv6(out, *address);
  return HostKind::ipv6;
}

}  // namespace

std::expected<HostKind, ParseError> append_opaque_host(std::string& out, std::string_view input) {
  if (!input.empty() && input.front() == '[')
    return append_bracketed_ipv6(out, input);
  for (char c : input) {
    if (kForbiddenHost[static_cast<unsigned char>(c)])
      return std::unexpected(ParseError::invalid_host);
  }
  percent_encode_append(out, input, EncodeSet::c0_control);
  return HostKind::opaque;
}

std::expected<HostKind, ParseError> append_host(std::string& out, std::string_view input) {
  if (input.empty())
    return std::unexpected(ParseError::missing_host);
  if (input.front() == '[')
    return append_bracketed_ipv6(out, input);

  // Plain ASCII without escapes or punycode maps to its lower case; everything else goes through
  // percent-decoding and UTS #46.
  const std::size_t mark = out.size();
  out.resize(mark + input.size());
  char* dst = out.data() + mark;
  bool simple = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c >= 0x80 || c == '%') {
      simple = false;
      break;
    }
    if (kForbiddenDomain[c])
      return std::unexpected(ParseError::invalid_host);
    dst[i] = ascii_lower(static_cast<char>(c));
    if (c == '-' && i >= 3 && dst[i - 1] == '-' && dst[i - 2] == 'n' && dst[i - 3] == 'x' &&
        (i == 3 || dst[i - 4] == '.')) {
      simple = false;
      break;
    }
  }
  if (simple)
    return finish_domain(out, mark);
  out.resize(mark);

  const std::string decoded = percent_decode(input);
  if (!unicode::is_valid_utf8(decoded))
    return std::unexpected(ParseError::invalid_host);
  bool ascii = true;
  for (char c : decoded)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii && !has_punycode_label(decoded)) {
    for (char c : decoded)
      out.push_back(ascii_lower(c));
  } else {
    const auto converted = domain_to_ascii(decoded);
    if (!converted)
      return std::unexpected(ParseError::invalid_host);
    out.append(*converted);
  }
  const std::string_view domain = std::string_view(out).substr(mark);
  if (domain.empty())
    return std::unexpected(ParseError::invalid_host);
  for (char c : domain) {
    if (kForbiddenDomain[static_cast<unsigned char>(c)])
      return std::unexpected(ParseError::invalid_host);
  }
  return finish_domain(out, mark);
}

}  // namespace support::url::detail
