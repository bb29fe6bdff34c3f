#pragma once

// The strict reader shared by every form a JSON text is read into: one pass over the text with an
// explicit stack, which hands what it reads to a builder. Every rule (syntax, depth, duplicate keys,
// exact integers, typed numbers) and every message lives here once; a builder only stores values.
// Runs of plain string bytes are skipped sixteen at a time and numbers are converted with
// std::from_chars. The messages and byte offsets are the ones this reader has always given:
// nlohmann's lexer wording for faults in the text, ours for the rules the options add.
//
// A builder has:
//   void open(bool array);  void close(bool array);
//   void scalar(T) for std::string_view, std::uint64_t, std::int64_t, double, bool and std::nullptr_t,
//   and, to keep integers past 64 bits exact when asked, WideInteger;
//   bool add_key(std::string_view name): false, and nothing added, when the open object has the key;
//   void replace_repeated(std::string_view name): the repeated key's value is the one read next.
// Strings are views valid only during the call.
// The reader calls none of these for what it drops (a repeated key's value under first_wins).

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/json.hpp"

namespace support::json::detail {

enum class Token : std::uint8_t {
  begin_array,
  end_array,
  begin_object,
  end_object,
  name_separator,
  value_separator,
  literal_true,
  literal_false,
  literal_null,
  string,
  number_unsigned,
  number_integer,
  number_float,
  end_of_input,
  parse_error,
};

inline const char* token_name(Token token) {
  switch (token) {
    case Token::begin_array:
      return "'['";
    case Token::end_array:
      return "']'";
    case Token::begin_object:
      return "'{'";
    case Token::end_object:
      return "'}'";
    case Token::name_separator:
      return "':'";
    case Token::value_separator:
      return "','";
    case Token::literal_true:
      return "true literal";
    case Token::literal_false:
      return "false literal";
    case Token::literal_null:
      return "null literal";
    case Token::string:
      return "string literal";
    case Token::number_unsigned:
    case Token::number_integer:
    case Token::number_float:
      return "number literal";
    case Token::end_of_input:
      return "end of input";
    case Token::parse_error:
      break;
  }
  return "<parse error>";
}

inline bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

inline std::string control_character_message(unsigned char c) {
  static constexpr std::array<const char*, 32> kNames = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string code = std::string("00") + kHex[c >> 4] + kHex[c & 0xF];
  std::string message =
      "invalid string: control character U+" + code + " (" + kNames[c] + ") must be escaped to \\u" + code;
  switch (c) {
    case '\b':
      return message + " or \\b";
    case '\t':
      return message + " or \\t";
    case '\n':
      return message + " or \\n";
    case '\f':
      return message + " or \\f";
    case '\r':
      return message + " or \\r";
    default:
      return message;
  }
}

// Bytes as a fault's "last read" shows them: control characters spelled out as <U+001F>.
inline std::string spelled_out(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c <= 0x1F) {
      out += "<U+00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '>';
    } else {
      out += byte;
    }
  }
  return out;
}

// Whether a number's digits before its exponent are not all zeros.
inline bool has_nonzero_digit(std::string_view number) {
  for (const char c : number) {
    if (c == 'e' || c == 'E') {
      return false;
    }
    if (c >= '1' && c <= '9') {
      return true;
    }
  }
  return false;
}

// A number std::from_chars finds beyond the range of a double, as strtod rounds it: infinity when its
// leading digit stands at a positive power of ten, zero (keeping the sign) when it is that small.
inline double beyond_range(std::string_view number) {
  const bool negative = number.front() == '-';
  std::size_t i = negative ? 1 : 0;
  long long power = 0;
  bool leading_found = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (leading_found)
      ++power;
    else if (number[i] != '0')
      leading_found = true;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (!leading_found) {
        --power;
        leading_found = number[i] != '0';
      }
    }
  }
  if (i < number.size()) {
    ++i;  // 'e' or 'E'
    const bool minus = number[i] == '-';
    if (number[i] == '+' || number[i] == '-')
      ++i;
    long long exponent = 0;
    for (; i < number.size(); ++i) {
      exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
    }
    power += minus ? -exponent : exponent;
  }
  const double magnitude = power > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// Index of the first byte at or after `at` that ends a plain run: a quote, a backslash, a control
// character or any byte of a multi-byte sequence.
inline std::size_t skip_plain(const char* s, std::size_t at, std::size_t size) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (at + 16 <= size) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    // Signed comparison: bytes from 0x80 up count as negative, below the space, and stop the run too.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmplt_epi8(chunk, space));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0)
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    at += 16;
  }
#endif
  while (at < size) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
      break;
    ++at;
  }
  return at;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text.data()), size_(text.size()) {}

  Token scan() {
    while (pos_ < size_ && is_json_space(s_[pos_]))
      ++pos_;
    if (pos_ == size_) {
      last_ = size_;
      return Token::end_of_input;
    }
    const char c = s_[pos_];
    switch (c) {
      case '[':
        return single(Token::begin_array);
      case ']':
        return single(Token::end_array);
      case '{':
        return single(Token::begin_object);
      case '}':
        return single(Token::end_object);
      case ':':
        return single(Token::name_separator);
      case ',':
        return single(Token::value_separator);
      case 't':
        return literal("true", Token::literal_true);
      case 'f':
        return literal("false", Token::literal_false);
      case 'n':
        return literal("null", Token::literal_null);
      case '"':
        return scan_string();
      case '\0':
        // A NUL byte where a token starts reads as the end of the input; the text after it is
        // refused as trailing characters once the value is complete.
        return single(Token::end_of_input);
      default:
        if (c == '-' || is_digit(c))
          return scan_number();
        return fail("invalid literal", pos_);
    }
  }

  // Index of the last byte of the token just read, or of the byte a lexical fault was found at; the
  // text's length for the end of the input.
  std::size_t last() const { return last_; }
  // Where reading goes on: just past the token.
  std::size_t position() const { return pos_; }
  void skip_space() {
    while (pos_ < size_ && is_json_space(s_[pos_]))
      ++pos_;
  }

  const std::string& error() const { return error_; }
  // The bytes read since the last string or number began.
  std::string last_read() const {
    const std::size_t end = last_ < size_ ? last_ + 1 : size_;
    return spelled_out({s_ + reset_, end - reset_});
  }
  std::string_view token_text() const { return {s_ + reset_, last_ + 1 - reset_}; }

  // The string just read, unescaped; valid until the next token.
  std::string_view text() const { return text_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  std::int64_t integer_value() const { return integer_; }
  double float_value() const { return float_; }

 private:
  Token single(Token token) {
    last_ = pos_++;
    return token;
  }

  Token fail(std::string message, std::size_t at) {
    error_ = std::move(message);
    last_ = at < size_ ? at : size_;
    return Token::parse_error;
  }

  Token literal(std::string_view word, Token token) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (pos_ + i >= size_ || s_[pos_ + i] != word[i])
        return fail("invalid literal", pos_ + i);
    }
    last_ = pos_ + word.size() - 1;
    pos_ += word.size();
    return token;
  }

  Token scan_number() {
    reset_ = pos_;
    std::size_t i = pos_;
    Token kind = Token::number_unsigned;
    if (s_[i] == '-') {
      kind = Token::number_integer;
      ++i;
      if (i == size_ || !is_digit(s_[i]))
        return fail("invalid number; expected digit after '-'", i);
    }
    if (s_[i] == '0') {
      ++i;
    } else {
      while (i < size_ && is_digit(s_[i]))
        ++i;
    }
    if (i < size_ && s_[i] == '.') {
      kind = Token::number_float;
      ++i;
      if (i == size_ || !is_digit(s_[i]))
        return fail("invalid number; expected digit after '.'", i);
      while (i < size_ && is_digit(s_[i]))
        ++i;
    }
    if (i < size_ && (s_[i] == 'e' || s_[i] == 'E')) {
      kind = Token::number_float;
      ++i;
      if (i < size_ && (s_[i] == '+' || s_[i] == '-')) {
        ++i;
        if (i == size_ || !is_digit(s_[i]))
          return fail("invalid number; expected digit after exponent sign", i);
      } else if (i == size_ || !is_digit(s_[i])) {
        return fail("invalid number; expected '+', '-', or digit after exponent", i);
      }
      while (i < size_ && is_digit(s_[i]))
        ++i;
    }
    const char* first = s_ + pos_;
    const char* end = s_ + i;
    last_ = i - 1;
    pos_ = i;
    // Integers that fit keep their kind; the others are read as doubles, as written. Up to nineteen
    // digits cannot overflow and are summed here, the commonest case, without a call.
    if (kind == Token::number_unsigned) {
      if (end - first <= 19) {
        std::uint64_t sum = 0;
        for (const char* digit = first; digit != end; ++digit)
          sum = sum * 10 + static_cast<std::uint64_t>(*digit - '0');
        unsigned_ = sum;
        return kind;
      }
      if (std::from_chars(first, end, unsigned_).ec == std::errc{})
        return kind;
    } else if (kind == Token::number_integer) {
      if (std::from_chars(first, end, integer_).ec == std::errc{})
        return kind;
    }
    if (std::from_chars(first, end, float_).ec != std::errc{}) {
      float_ = beyond_range({first, end});
    }
    return Token::number_float;
  }

  Token scan_string() {
    reset_ = pos_;
    string_.clear();
    bool escaped = false;
    std::size_t i = pos_ + 1;
    std::size_t run = i;
    while (true) {
      i = skip_plain(s_, i, size_);
      if (i == size_)
        return fail("invalid string: missing closing quote", size_);
      const auto c = static_cast<unsigned char>(s_[i]);
      if (c == '"') {
        // Without an escape the string is its own bytes in the text.
        if (escaped) {
          string_.append(s_ + run, i - run);
          text_ = string_;
        } else {
          text_ = std::string_view(s_ + run, i - run);
        }
        last_ = i;
        pos_ = i + 1;
        return Token::string;
      }
      if (c == '\\') {
        escaped = true;
        string_.append(s_ + run, i - run);
        if (!unescape(i))
          return Token::parse_error;
        run = i;
        continue;
      }
      if (c < 0x20)
        return fail(control_character_message(c), i);
      if (!skip_utf8(i))
        return Token::parse_error;
    }
  }

  // Reads four hex digits from `at`; -1 (with the fault set) when one is missing.
  int hex4(std::size_t at) {
    int code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = at + k < size_ ? hex_value(s_[at + k]) : -1;
      if (digit < 0) {
        fail("invalid string: '\\u' must be followed by 4 hex digits", at + k);
        return -1;
      }
      code = code * 16 + digit;
    }
    return code;
  }

  // `at` is on a backslash; on success it is moved past the escape.
  bool unescape(std::size_t& at) {
    const std::size_t i = at + 1;
    if (i == size_) {
      fail("invalid string: forbidden character after backslash", size_);
      return false;
    }
    char plain = 0;
    switch (s_[i]) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unescape_code_point(at);
      default:
        fail("invalid string: forbidden character after backslash", i);
        return false;
    }
    string_ += plain;
    at = i + 1;
    return true;
  }

  bool unescape_code_point(std::size_t& at) {
    static constexpr const char* kUnpairedHigh =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    std::size_t i = at + 2;
    const int first = hex4(i);
    if (first < 0)
      return false;
    i += 4;
    auto code = static_cast<std::uint32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (i >= size_ || s_[i] != '\\') {
        fail(kUnpairedHigh, i);
        return false;
      }
      if (i + 1 >= size_ || s_[i + 1] != 'u') {
        fail(kUnpairedHigh, i + 1);
        return false;
      }
      const int second = hex4(i + 2);
      if (second < 0)
        return false;
      if (second < 0xDC00 || second > 0xDFFF) {
        fail(kUnpairedHigh, i + 5);
        return false;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
      i += 6;
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
      fail("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", i - 1);
      return false;
    }
    if (code < 0x80) {
      string_ += static_cast<char>(code);
    } else if (code < 0x800) {
      string_ += static_cast<char>(0xC0 | (code >> 6));
      string_ += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      string_ += static_cast<char>(0xE0 | (code >> 12));
      string_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      string_ += static_cast<char>(0xF0 | (code >> 18));
      string_ += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      string_ += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      string_ += static_cast<char>(0x80 | (code & 0x3F));
    }
    at = i;
    return true;
  }

  // `at` is on the lead byte of a multi-byte sequence; on success it is moved past the sequence.
  bool skip_utf8(std::size_t& at) {
    const auto lead = static_cast<unsigned char>(s_[at]);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t count = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      fail("invalid string: ill-formed UTF-8 byte", at);
      return false;
    }
    for (std::size_t k = 1; k <= count; ++k) {
      const auto byte = at + k < size_ ? static_cast<unsigned char>(s_[at + k]) : 0;
      if (at + k >= size_ || byte < low || byte > high) {
        fail("invalid string: ill-formed UTF-8 byte", at + k);
        return false;
      }
      low = 0x80;
      high = 0xBF;
    }
    at += count + 1;
    return true;
  }

  const char* s_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t last_ = 0;
  // Where the last string or number began: the start of what a fault's "last read" shows.
  std::size_t reset_ = 0;
  std::string error_;
  std::string string_;
  std::string_view text_;
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double float_ = 0;
};

// An integer past 64 bits, as written, for a builder that keeps such integers exact.
struct WideInteger {
  std::string_view text;
};

// A number written with a fraction or an exponent, or an integer past 64 bits, as written, for a
// builder that keeps every number's text.
struct NumberText {
  std::string_view text;
};

// A number token without a fraction or an exponent.
inline bool is_integer_text(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

template <class Builder>
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options, Builder& builder, bool exact_integers,
         bool number_texts)
      : lexer_(text),
        size_(text.size()),
        options_(options),
        builder_(builder),
        exact_integers_(exact_integers),
        number_texts_(number_texts) {}

  std::optional<ParseError> read() && {
    if (!read_value()) {
      return std::move(error_);
    }
    lexer_.skip_space();
    if (const std::size_t at = lexer_.position(); at < size_) {
      fail("trailing characters after the JSON value", at);
      return std::move(error_);
    }
    return std::nullopt;
  }

 private:
  // An open container. `drop_member` marks an object member whose value is read but not kept (a
  // repeated key under first_wins); a skipped container keeps nothing and checks no keys.
  struct Frame {
    bool array = false;
    bool skip = false;
    bool drop_member = false;
  };

  bool read_value() {
    Token token = lexer_.scan();
    while (true) {
      switch (token) {
        case Token::begin_object: {
          if (!open(false))
            return false;
          token = lexer_.scan();
          if (token == Token::end_object) {
            close();
            break;
          }
          if (!member(token))
            return false;
          token = lexer_.scan();
          continue;
        }
        case Token::begin_array:
          if (!open(true))
            return false;
          token = lexer_.scan();
          if (token == Token::end_array) {
            close();
            break;
          }
          continue;
        case Token::string:
          deliver(lexer_.text());
          break;
        case Token::number_unsigned:
          deliver(lexer_.unsigned_value());
          break;
        case Token::number_integer:
          deliver(lexer_.integer_value());
          break;
        case Token::number_float:
          if constexpr (requires(Builder & b) { b.scalar(NumberText{}); }) {
            if (number_texts_) {
              deliver(NumberText{lexer_.token_text()});
              break;
            }
          }
          if constexpr (requires(Builder & b) { b.scalar(WideInteger{}); }) {
            if (exact_integers_ && is_integer_text(lexer_.token_text())) {
              deliver(WideInteger{lexer_.token_text()});
              break;
            }
          }
          if (!std::isfinite(lexer_.float_value())) {
            return fail("number overflow parsing '" + std::string(lexer_.token_text()) + "'", lexer_.last());
          }
          // Readers that compare numbers as written take no number for another: one too small for a
          // double is refused as one too large is, not read as zero.
          if (exact_integers_ && lexer_.float_value() == 0 && has_nonzero_digit(lexer_.token_text())) {
            return fail("number underflow parsing '" + std::string(lexer_.token_text()) + "'", lexer_.last());
          }
          deliver(lexer_.float_value());
          break;
        case Token::literal_true:
          deliver(true);
          break;
        case Token::literal_false:
          deliver(false);
          break;
        case Token::literal_null:
          deliver(nullptr);
          break;
        default:
          return syntax_error("value", "'[', '{', or a literal", token, false);
      }
      // A value is complete: close what it completes and find where the next one starts.
      while (true) {
        if (frames_.empty())
          return true;
        const bool array = frames_.back().array;
        token = lexer_.scan();
        if (token == Token::value_separator) {
          token = lexer_.scan();
          if (!array && !member(token))
            return false;
          if (!array)
            token = lexer_.scan();
          break;
        }
        if (token == (array ? Token::end_array : Token::end_object)) {
          close();
          continue;
        }
        return array ? syntax_error("array", "']'", token) : syntax_error("object", "'}'", token);
      }
    }
  }

  // `token` should be a member's key; reads it and the separator after it.
  bool member(Token token) {
    if (token != Token::string)
      return syntax_error("object key", "string literal", token);
    if (!key())
      return false;
    token = lexer_.scan();
    if (token != Token::name_separator)
      return syntax_error("object separator", "':'", token);
    return true;
  }

  bool key() {
    Frame& top = frames_.back();
    top.drop_member = false;
    if (top.skip)
      return true;
    const std::string_view name = lexer_.text();
    if (builder_.add_key(name))
      return true;
    const DuplicateKeys policy =
        frames_.size() == 1 ? options_.duplicates : options_.nested_duplicates.value_or(options_.duplicates);
    switch (policy) {
      case DuplicateKeys::refuse:
        return fail("duplicate key \"" + std::string(name) + "\"", lexer_.last());
      case DuplicateKeys::first_wins:
        top.drop_member = true;
        break;
      case DuplicateKeys::last_wins:
        builder_.replace_repeated(name);
        break;
    }
    return true;
  }

  bool dropping() const {
    if (frames_.empty())
      return false;
    const Frame& top = frames_.back();
    return top.skip || top.drop_member;
  }

  bool open(bool array) {
    if (++depth_ > options_.max_depth) {
      return fail("nesting deeper than " + std::to_string(options_.max_depth) + " levels", lexer_.last());
    }
    const bool skip = dropping();
    frames_.push_back(Frame{array, skip, false});
    if (!skip)
      builder_.open(array);
    return true;
  }

  void close() {
    --depth_;
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (!frame.skip)
      builder_.close(frame.array);
  }

  template <class T>
  void deliver(T&& value) {
    if (!dropping())
      builder_.scalar(std::forward<T>(value));
  }

  // The parser's message for a token that cannot stand where it does: a lexical fault with what was
  // read, or the token's name, and then what could have stood there.
  bool syntax_error(const char* context, const char* expected, Token token,
                    bool expected_after_fault = true) {
    std::string message = std::string("syntax error while parsing ") + context + " - ";
    if (token == Token::parse_error) {
      message += lexer_.error() + "; last read: '" + lexer_.last_read() + "'";
    } else {
      message += std::string("unexpected ") + token_name(token);
    }
    if (token != Token::parse_error || expected_after_fault) {
      message += std::string("; expected ") + expected;
    }
    return fail(std::move(message), lexer_.last());
  }

  bool fail(std::string message, std::size_t at) {
    error_ = ParseError{std::move(message) + " at byte " + std::to_string(at), at};
    return false;
  }

  Lexer lexer_;
  std::size_t size_;
  const ParseOptions& options_;
  Builder& builder_;
  bool exact_integers_;
  bool number_texts_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  ParseError error_;
};

// Reads one value of `text` into `builder`; the fault when the text is not one. With `exact_integers`
// an integer past 64 bits goes to the builder as written, and is never refused as too large.
template <class Builder>
std::optional<ParseError> read_text(std::string_view text, const ParseOptions& options, Builder& builder,
                                    bool exact_integers = false, bool number_texts = false) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return ParseError{"byte-order mark before the JSON value at byte 0", 0};
  }
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    // The start of a byte-order mark that is not one.
    const std::size_t at = text.size() < 2 || static_cast<unsigned char>(text[1]) != 0xBB ? 1 : 2;
    const std::size_t offset = std::min(at, text.size());
    return ParseError{
        "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '" +
            spelled_out(text.substr(0, at + 1)) + "' at byte " + std::to_string(offset),
        offset};
  }
  return Reader<Builder>(text, options, builder, exact_integers, number_texts).read();
}

}  // namespace support::json::detail
