#pragma once

// Strict UTF-8 and the few Unicode properties the product relies on (ICU's data).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace support::unicode {

enum class Utf8ErrorKind {
  truncated,     // the text ends inside a multi-byte sequence
  invalid_byte,  // a byte that cannot start, or cannot continue, a sequence at that place
  overlong,      // a longer encoding than the scalar value needs (C0, C1, E0 80..9F, F0 80..8F)
  surrogate,     // U+D800..U+DFFF (ED A0..BF)
  too_large,     // above U+10FFFF (F4 90.., F5..F7)
  too_long,      // to_lower only: the text is longer than the case mapping takes (256 MiB)
};

struct Utf8Error {
  Utf8ErrorKind kind;
  std::size_t offset;  // byte offset of the first byte of the faulty sequence

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Decodes the scalar value whose sequence starts at byte `offset` (which must be inside the text) and
// moves `offset` past it; on failure `offset` stays where it was.
std::expected<char32_t, Utf8Error> decode_next(std::string_view text, std::size_t& offset);

std::expected<void, Utf8Error> validate_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Unicode scalar values of a well-formed text.
std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view text);
std::expected<std::size_t, Utf8Error> count_scalars(std::string_view text);

// The UTF-8 form of a scalar value; empty for surrogates and values above U+10FFFF.
std::string encode_utf8(char32_t scalar);

// The White_Space property (includes U+0085, U+00A0, U+3000; not U+200B or U+FEFF).
bool is_white_space(char32_t c);
// General category L (Lu, Ll, Lt, Lm, Lo) — ICU's u_isalpha. Marks (Mn, Mc) and letter numbers (Nl)
// are not letters here even where they have the Alphabetic property.
bool is_letter(char32_t c);
// General category Nd (decimal digits of every script) — ICU's u_isdigit. Not No (superscripts,
// circled digits) nor Nl (Roman numerals).
bool is_digit(char32_t c);

// The simple (one scalar to one scalar) case mappings of UnicodeData: "ß" has no simple uppercase and
// stays "ß"; "İ" lowercases to "i". Values that are no scalar come back unchanged.
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);
// Letters, marks, numbers, punctuation and symbols (general categories L, M, N, P, S) and U+0020: the
// scalars a quoted string shows as themselves rather than as an escape.
bool is_printable(char32_t c);

// Full lowercase mapping with the root locale (one scalar may map to several: "İ" becomes "i̇"; a final
// capital sigma becomes "ς").
std::expected<std::string, Utf8Error> to_lower(std::string_view text);
// Full uppercase mapping with the root locale ("ß" becomes "SS").
std::expected<std::string, Utf8Error> to_upper(std::string_view text);

// The value of an ASCII hexadecimal digit of either case, or -1.
inline constexpr int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace support::unicode
