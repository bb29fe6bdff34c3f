#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "json_wide_integer.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace support::json {
namespace {

enum class Style { compact, pretty, script };

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  char buf[6] = {'\\',
                 'u',
                 kHex[(unit >> 12) & 0xF],
                 kHex[(unit >> 8) & 0xF],
                 kHex[(unit >> 4) & 0xF],
                 kHex[unit & 0xF]};
  out.append(buf, 6);
}

// Values built in code can hold bytes that are not UTF-8; they are written as U+FFFD so the output is
// always valid JSON.
void append_string(std::string& out, std::string_view text, Style style) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of bytes that are written as they are goes out in one append.
    std::size_t plain = i;
    while (plain < n && s[plain] >= 0x20 && s[plain] < 0x80 && s[plain] != '"' && s[plain] != '\\' &&
           (style != Style::script || (s[plain] != '<' && s[plain] != '>' && s[plain] != '&'))) {
      ++plain;
    }
    if (plain != i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      if (i == n) {
        break;
      }
    }
    unsigned char c = s[i];
    if (c >= 0x80) {
      const std::size_t start = i;
      auto scalar = unicode::decode_next(text, i);
      if (!scalar)
        ++i;  // each byte that is not part of a well-formed sequence becomes one U+FFFD
      if (style == Style::script) {
        const char32_t cp = scalar.value_or(0xFFFD);
        if (cp >= 0x10000) {
          char32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + unsigned(v >> 10));
          append_u_escape(out, 0xDC00 + unsigned(v & 0x3FF));
        } else {
          append_u_escape(out, unsigned(cp));
        }
      } else if (scalar) {
        out.append(text.substr(start, i - start));
      } else {
        out.append("\xEF\xBF\xBD");
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (c < 0x20 || (style == Style::script && (c == '<' || c == '>' || c == '&'))) {
          append_u_escape(out, c);
        } else {
          out.push_back(char(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// Shortest round-trip digits laid out in fixed notation for magnitudes from 1e-5 up to 1e16 and in
// exponent notation outside that, always with a ".0", a fraction or an exponent so that the number
// reads back as a double.
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    // JSON has no form for it, and the text must stay JSON: null stands in, and says so, since the
    // reader of the text will take it for a value that was never there.
    log::get("support::json")
        ->warn("a non-finite number ({}) has no JSON form and was written as null",
               std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf"));
    out.append("null");
    return;
  }
  char sci[32];
  auto [end, ec] = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  (void)ec;
  const char* p = sci;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[20];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.')
      digits[n++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  const int kk = exponent + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - n;
  if (k >= 0 && kk <= 16) {
    out.append(digits, n);
    out.append(std::size_t(k), '0');
    out.append(".0");
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, n - kk);
  } else if (kk > -5 && kk <= 0) {
    out.append("0.");
    out.append(std::size_t(-kk), '0');
    out.append(digits, n);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

template <class Int>
void append_integer(std::string& out, Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void newline_indent(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(level * 2, ' ');
}

// Both value types share one writer; they differ only in the order their objects keep.
template <class Json>
void append_value(std::string& out, const Json& v, Style style, std::size_t level) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out.append("null");
      return;
    case Json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      return;
    case Json::value_t::number_integer:
      append_integer(out, v.template get<typename Json::number_integer_t>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, v.template get<typename Json::number_unsigned_t>());
      return;
    case Json::value_t::number_float:
      append_double(out, v.template get<double>());
      return;
    case Json::value_t::string:
      append_string(out, v.template get_ref<const std::string&>(), style);
      return;
    case Json::value_t::binary:
      if (auto digits = detail::wide_digits(v)) {
        out.append(*digits);
        return;
      }
      // Never produced by parsing; written as its bytes.
      append_byte_array(out, v.get_binary());
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& element : v) {
        if (!first)
          out.push_back(',');
        first = false;
        if (style == Style::pretty)
          newline_indent(out, level + 1);
        append_value(out, element, style, level + 1);
      }
      if (style == Style::pretty)
        newline_indent(out, level);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first)
          out.push_back(',');
        first = false;
        if (style == Style::pretty)
          newline_indent(out, level + 1);
        append_string(out, key, style);
        out.append(style == Style::pretty ? ": " : ":");
        append_value(out, member, style, level + 1);
      }
      if (style == Style::pretty)
        newline_indent(out, level);
      out.push_back('}');
      return;
    }
  }
}

struct ByteEntry {
  char text[4];  // the decimal digits followed by a comma
  std::uint8_t length;
};

constexpr std::array<ByteEntry, 256> make_byte_table() {
  std::array<ByteEntry, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    ByteEntry e{};
    unsigned len = 0;
    if (b >= 100)
      e.text[len++] = char('0' + b / 100);
    if (b >= 10)
      e.text[len++] = char('0' + b / 10 % 10);
    e.text[len++] = char('0' + b % 10);
    e.text[len++] = ',';
    for (unsigned i = len; i < 4; ++i)
      e.text[i] = ',';
    e.length = std::uint8_t(len);
    table[b] = e;
  }
  return table;
}

constexpr std::array<ByteEntry, 256> kByteTable = make_byte_table();

}  // namespace

void append_compact(std::string& out, const Value& value) {
  append_value(out, value, Style::compact, 0);
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void append_compact(std::string& out, const OrderedValue& value) {
  append_value(out, value, Style::compact, 0);
}

void append_compact_string(std::string& out, std::string_view text) {
  append_string(out, text, Style::compact);
}

std::string write_compact(const OrderedValue& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  append_value(out, value, Style::pretty, 0);
  return out;
}

std::string write_script_literal(const Value& value) {
  std::string out;
  append_value(out, value, Style::script, 0);
  return out;
}

bool typed_equal(const Value& a, const Value& b) {
  using T = Value::value_t;
  const bool a_int = a.type() == T::number_integer || a.type() == T::number_unsigned;
  const bool b_int = b.type() == T::number_integer || b.type() == T::number_unsigned;
  if (a_int && b_int) {
    if (a.type() == b.type())
      return a == b;
    const Value& s = a.type() == T::number_integer ? a : b;
    const Value& u = a.type() == T::number_integer ? b : a;
    auto sv = s.get<Value::number_integer_t>();
    return sv >= 0 && static_cast<Value::number_unsigned_t>(sv) == u.get<Value::number_unsigned_t>();
  }
  if (a.type() != b.type())
    return false;
  switch (a.type()) {
    case T::array: {
      if (a.size() != b.size())
        return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!typed_equal(a[i], b[i]))
          return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size())
        return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !typed_equal(ia.value(), ib.value()))
          return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

void append_byte_elements(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Each entry is copied as four bytes and the cursor moves by its real length, so the buffer keeps
  // four bytes per element of room.
  const std::size_t room = bytes.size() * 4;
  auto fill = [&](char* buffer, std::size_t) {
    char* p = buffer + start;
    for (std::uint8_t b : bytes) {
      const ByteEntry& e = kByteTable[b];
      std::memcpy(p, e.text, 4);
      p += e.length;
    }
    return static_cast<std::size_t>(p - buffer);
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(start + room, fill);
#else
  out.resize(start + room);
  out.resize(fill(out.data(), out.size()));
#endif
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    out.append("[]");
    return;
  }
  out.push_back('[');
  append_byte_elements(out, bytes);
  // The last comma becomes the closing bracket.
  out.back() = ']';
}

}  // namespace support::json
