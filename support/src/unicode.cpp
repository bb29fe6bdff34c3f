#include "support/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace support::unicode {
namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;
// ICU measures strings in int32_t; this keeps every intermediate length well inside it.
constexpr std::size_t kMaxCaseMappingBytes = std::size_t{256} << 20;

bool is_continuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

std::expected<char32_t, Utf8Error> decode_next(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
  const std::size_t start = i;
  const std::uint8_t lead = byte(start);
  const auto fail = [start](Utf8ErrorKind kind) { return std::unexpected(Utf8Error{kind, start}); };

  if (lead < 0x80) {
    ++i;
    return char32_t{lead};
  }
  std::size_t length = 0;
  // The second byte's allowed range is narrower than 80..BF exactly where the other errors hide.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  Utf8ErrorKind narrow_kind = Utf8ErrorKind::invalid_byte;
  char32_t value = 0;
  if (lead < 0xC0 || lead >= 0xF8) {
    return fail(Utf8ErrorKind::invalid_byte);
  }
  if (lead < 0xC2) {
    return fail(Utf8ErrorKind::overlong);
  }
  if (lead >= 0xF5) {
    return fail(Utf8ErrorKind::too_large);
  }
  if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
      narrow_kind = Utf8ErrorKind::overlong;
    } else if (lead == 0xED) {
      high = 0x9F;
      narrow_kind = Utf8ErrorKind::surrogate;
    }
  } else {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
      narrow_kind = Utf8ErrorKind::overlong;
    } else if (lead == 0xF4) {
      high = 0x8F;
      narrow_kind = Utf8ErrorKind::too_large;
    }
  }

  for (std::size_t k = 1; k < length; ++k) {
    if (start + k >= text.size()) {
      return fail(Utf8ErrorKind::truncated);
    }
    const std::uint8_t b = byte(start + k);
    if (!is_continuation(b)) {
      return fail(Utf8ErrorKind::invalid_byte);
    }
    if (k == 1 && (b < low || b > high)) {
      return fail(narrow_kind);
    }
    value = (value << 6) | (b & 0x3F);
  }
  i = start + length;
  return value;
}

std::expected<void, Utf8Error> validate_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto step = decode_next(text, i); !step) {
      return std::unexpected(step.error());
    }
  }
  return {};
}

bool is_valid_utf8(std::string_view text) {
  return validate_utf8(text).has_value();
}

std::expected<std::u32string, Utf8Error> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto scalar = decode_next(text, i);
    if (!scalar) {
      return std::unexpected(scalar.error());
    }
    out.push_back(*scalar);
  }
  return out;
}

std::expected<std::size_t, Utf8Error> count_scalars(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto step = decode_next(text, i); !step) {
      return std::unexpected(step.error());
    }
    ++count;
  }
  return count;
}

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      return out;
    }
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= kMaxScalar) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

bool is_white_space(char32_t c) {
  return c <= kMaxScalar && u_isUWhiteSpace(static_cast<UChar32>(c));
}
bool is_letter(char32_t c) {
  return c <= kMaxScalar && u_isalpha(static_cast<UChar32>(c));
}
bool is_digit(char32_t c) {
  return c <= kMaxScalar && u_isdigit(static_cast<UChar32>(c));
}

char32_t simple_lower(char32_t c) {
  return c <= kMaxScalar ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))) : c;
}
char32_t simple_upper(char32_t c) {
  return c <= kMaxScalar ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))) : c;
}
bool is_printable(char32_t c) {
  if (c == U' ') {
    return true;
  }
  if (c > kMaxScalar) {
    return false;
  }
  constexpr std::uint32_t kShown = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kShown) != 0;
}

namespace {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::expected<std::string, Utf8Error> map_case(std::string_view text, CaseMapping mapping) {
  if (auto valid = validate_utf8(text); !valid) {
    return std::unexpected(valid.error());
  }
  if (text.empty()) {
    return std::string();
  }
  if (text.size() > kMaxCaseMappingBytes) {
    return std::unexpected(Utf8Error{Utf8ErrorKind::too_long, 0});
  }
  // A valid text converts to UTF-16 without errors; ICU's case mapping works on UTF-16.
  std::u16string wide(text.size(), u'\0');
  int32_t wide_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &wide_length,
                text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    return std::unexpected(Utf8Error{Utf8ErrorKind::too_long, 0});
  }
  wide.resize(static_cast<std::size_t>(wide_length));

  // Full lowercasing can grow the text (İ → i + U+0307); ask ICU for the size when the guess is short.
  std::u16string lower(wide.size() + 8, u'\0');
  status = U_ZERO_ERROR;
  int32_t lower_length = mapping(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                                 reinterpret_cast<const UChar*>(wide.data()), wide_length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<std::size_t>(lower_length), u'\0');
    status = U_ZERO_ERROR;
    lower_length = mapping(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                           reinterpret_cast<const UChar*>(wide.data()), wide_length, "", &status);
  }
  if (U_FAILURE(status)) {
    return std::unexpected(Utf8Error{Utf8ErrorKind::too_long, 0});
  }

  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_length, reinterpret_cast<const UChar*>(lower.data()), lower_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return std::unexpected(Utf8Error{Utf8ErrorKind::too_long, 0});
  }
  std::string out(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, &out_length, reinterpret_cast<const UChar*>(lower.data()), lower_length,
              &status);
  if (U_FAILURE(status)) {
    return std::unexpected(Utf8Error{Utf8ErrorKind::too_long, 0});
  }
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace

std::expected<std::string, Utf8Error> to_lower(std::string_view text) {
  return map_case(text, u_strToLower);
}
std::expected<std::string, Utf8Error> to_upper(std::string_view text) {
  return map_case(text, u_strToUpper);
}

}  // namespace support::unicode
