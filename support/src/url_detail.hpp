#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/unicode.hpp"
#include "support/url.hpp"

namespace support::url::detail {

// One bit per EncodeSet, indexed by byte.
consteval std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  auto bit = [](EncodeSet s) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); };
  for (unsigned c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7e;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    const bool component = userinfo || (c >= '$' && c <= '&') || c == '+' || c == ',';
    const bool form = component || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    std::uint8_t v = 0;
    if (c0)
      v |= bit(EncodeSet::c0_control);
    if (fragment)
      v |= bit(EncodeSet::fragment);
    if (query)
      v |= bit(EncodeSet::query);
    if (special_query)
      v |= bit(EncodeSet::special_query);
    if (path)
      v |= bit(EncodeSet::path);
    if (userinfo)
      v |= bit(EncodeSet::userinfo);
    if (component)
      v |= bit(EncodeSet::component);
    if (form)
      v |= bit(EncodeSet::form_urlencoded);
    table[c] = v;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// Length of the well-formed UTF-8 sequence at text[i], or 0 with `skip` set to the length of the
// maximal ill-formed subpart (what one U+FFFD replaces, as the Encoding Standard decodes).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& skip) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

using support::unicode::hex_value;

inline constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

// Appends the serialisation of the host parsed from `input` (the text between the authority's
// "@" and ":" or end), per the host parser for special schemes.
std::expected<HostKind, ParseError> append_host(std::string& out, std::string_view input);

// The same for a non-special scheme: an IPv6 address in brackets, or an opaque host (possibly empty).
std::expected<HostKind, ParseError> append_opaque_host(std::string& out, std::string_view input);

}  // namespace support::url::detail
