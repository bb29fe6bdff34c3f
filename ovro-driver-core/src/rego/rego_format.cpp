#include "rego/rego_format.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "integer_bases.hpp"
#include "rego/rego_builtins.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core::rego {
namespace {

[[noreturn]] void fail(const std::string& message) {
  throw EvalError{"sprintf: " + message};
}

constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// An argument as the language hands it to the formatter.
struct Arg {
  enum class Type { int_, big, float_, string } type = Type::string;
  std::int64_t i = 0;
  std::string big;  // sign and decimal digits
  double f = 0;
  std::string s;

  std::string_view type_name() const {
    switch (type) {
      case Type::int_:
        return "int";
      case Type::big:
        return "*big.Int";
      case Type::float_:
        return "float64";
      case Type::string:
        return "string";
    }
    return "string";
  }
};

Arg arg_of(const Value& v) {
  Arg a;
  if (v.is(Kind::string)) {
    a.s = v.as_string();
  } else if (v.is(Kind::number)) {
    // The number's text decides, as in the language: digits are an int or a *big.Int, anything else a
    // float64, and a real past the float64 range stays its text.
    const Number& n = v.as_number();
    if (auto i = n.as_int64(); i && n.is_integer()) {
      a.type = Arg::Type::int_;
      a.i = *i;
    } else if (n.is_integer()) {
      a.type = Arg::Type::big;
      a.big = n.text();
    } else if (const std::string text = n.text(); std::isinf(std::strtod(text.c_str(), nullptr))) {
      a.s = text;
    } else {
      a.type = Arg::Type::float_;
      a.f = std::strtod(text.c_str(), nullptr);
    }
  } else {
    // Past kMaxSprintfBytes of it, any verb that prints a text writes a result too long to answer, so
    // a longer text is written only that far (a few bytes more, the cut falling between scalars).
    a.s = text_prefix(v, kMaxSprintfBytes + 8);
  }
  return a;
}

struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

std::size_t rune_count(std::string_view s) {
  return support::unicode::count_scalars(s).value_or(s.size());
}

class Printer {
 public:
  std::string out;

  void check_size() const {
    if (out.size() > kMaxSprintfBytes) {
      fail("the result is longer than " + std::to_string(kMaxSprintfBytes) + " bytes");
    }
  }

  void padding(const Flags& f, std::size_t n, bool zero) {
    if (n == 0) {
      return;
    }
    out.append(n, zero && !f.minus ? '0' : ' ');
  }
  // fmt's pad: the width counts scalars; `zero` says whether zero padding applies to this text.
  void pad(const Flags& f, std::string_view s, bool zero) {
    if (!f.wid_present || f.wid == 0) {
      out += s;
      return;
    }
    const std::size_t n = rune_count(s);
    const std::size_t fill = static_cast<std::size_t>(f.wid) > n ? static_cast<std::size_t>(f.wid) - n : 0;
    if (!f.minus) {
      padding(f, fill, zero);
      out += s;
    } else {
      out += s;
      padding(f, fill, false);
    }
  }
  // Text padding: whether fmt pads text with zeros differs between its documentation and its code.
  static void refuse_zero_text(const Flags& f) {
    if (f.zero && !f.minus && f.wid_present) {
      fail("the 0 flag with text is refused: zero padding of text has no single meaning");
    }
  }

  // fmtInteger for a Go int.
  void integer(const Flags& f, std::int64_t value, int base, char32_t verb, std::string_view digits) {
    const bool negative = value < 0;
    std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int prec = 0;
    if (f.prec_present) {
      prec = f.prec;
      if (prec == 0 && u == 0) {
        padding(f, static_cast<std::size_t>(f.wid), false);
        return;
      }
    } else if (f.zero && !f.minus && f.wid_present) {
      prec = f.wid;
      if (negative || f.plus || f.space) {
        --prec;
      }
    }
    std::string buf;
    do {
      buf += digits[u % static_cast<std::uint64_t>(base)];
      u /= static_cast<std::uint64_t>(base);
    } while (u != 0);
    while (static_cast<int>(buf.size()) < prec) {
      buf += '0';
    }
    if (f.sharp) {
      if (base == 2) {
        buf += "b0";
      } else if (base == 8 && buf.back() != '0') {
        buf += '0';
      } else if (base == 16) {
        buf += digits[16];
        buf += '0';
      }
    }
    if (verb == 'O') {
      buf += "o0";
    }
    if (negative) {
      buf += '-';
    } else if (f.plus) {
      buf += '+';
    } else if (f.space) {
      buf += ' ';
    }
    std::reverse(buf.begin(), buf.end());
    pad(f, buf, false);
  }

  // big.Int's Format.
  void big_integer(const Flags& f, const std::string& decimal, char32_t verb) {
    int base = 0;
    switch (verb) {
      case 'b':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'd':
      case 's':
      case 'v':
        base = 10;
        break;
      case 'x':
      case 'X':
        base = 16;
        break;
      default:
        out += "%!";
        out += support::unicode::encode_utf8(verb);
        out += "(big.Int=" + decimal + ")";
        return;
    }
    const bool negative = decimal.starts_with('-');
    const std::string magnitude = decimal.substr(negative ? 1 : 0);
    const bool plus = f.plus || f.plus_v;
    const bool sharp = f.sharp || f.sharp_v;
    std::string sign = negative ? "-" : plus ? "+" : f.space ? " " : "";
    std::string prefix;
    if (sharp) {
      prefix = verb == 'b' ? "0b" : verb == 'o' ? "0" : verb == 'x' ? "0x" : verb == 'X' ? "0X" : "";
    }
    if (verb == 'O') {
      prefix = "0o";
    }
    std::string digits = magnitude;
    if (base != 10) {
      auto hex = hex_of_decimal(magnitude, verb == 'X');
      if (!hex) {
        fail("%" + support::unicode::encode_utf8(verb) + " takes integers of at most " +
             std::to_string(kMaxConvertedDigits) + " digits");
      }
      digits = base == 16 ? *hex : in_base(*hex, base);
    }
    std::size_t zeros = 0;
    if (f.prec_present && digits.size() < static_cast<std::size_t>(f.prec)) {
      zeros = static_cast<std::size_t>(f.prec) - digits.size();
    }
    const std::size_t length = sign.size() + prefix.size() + zeros + digits.size();
    std::size_t left = 0;
    std::size_t right = 0;
    if (f.wid_present && length < static_cast<std::size_t>(f.wid)) {
      const std::size_t d = static_cast<std::size_t>(f.wid) - length;
      if (f.minus) {
        right = d;
      } else if (f.zero && !f.prec_present) {
        zeros = d;
      } else {
        left = d;
      }
    }
    out.append(left, ' ');
    out += sign + prefix;
    out.append(zeros, '0');
    out += digits;
    out.append(right, ' ');
  }

  // Binary or octal digits from hexadecimal ones.
  static std::string in_base(const std::string& hex, int base) {
    std::string bits;
    for (char c : hex) {
      const int v = support::unicode::hex_value(c);
      for (int b = 3; b >= 0; --b) {
        bits += ((v >> b) & 1) != 0 ? '1' : '0';
      }
    }
    if (base == 8) {
      bits.insert(0, (3 - bits.size() % 3) % 3, '0');
      std::string octal;
      for (std::size_t at = 0; at < bits.size(); at += 3) {
        octal +=
            static_cast<char>('0' + (bits[at] - '0') * 4 + (bits[at + 1] - '0') * 2 + (bits[at + 2] - '0'));
      }
      bits = std::move(octal);
    }
    const auto first = bits.find_first_not_of('0');
    return first == std::string::npos ? "0" : bits.substr(first);
  }

  // strconv's escaping of one scalar inside quotes.
  static void escaped_rune(std::string& buf, char32_t r, char quote, bool ascii_only) {
    if (r == static_cast<char32_t>(quote) || r == U'\\') {
      buf += '\\';
      buf += support::unicode::encode_utf8(r);
      return;
    }
    if (ascii_only) {
      if (r < 0x80 && support::unicode::is_printable(r)) {
        buf += static_cast<char>(r);
        return;
      }
    } else if (support::unicode::is_printable(r)) {
      buf += support::unicode::encode_utf8(r);
      return;
    }
    char hex[16];
    switch (r) {
      case U'\a':
        buf += "\\a";
        return;
      case U'\b':
        buf += "\\b";
        return;
      case U'\f':
        buf += "\\f";
        return;
      case U'\n':
        buf += "\\n";
        return;
      case U'\r':
        buf += "\\r";
        return;
      case U'\t':
        buf += "\\t";
        return;
      case U'\v':
        buf += "\\v";
        return;
      default:
        break;
    }
    if (r < U' ' || r == 0x7f) {
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(r));
    } else {
      std::snprintf(hex, sizeof hex, "\\U%08x", static_cast<unsigned>(r));
    }
    buf += hex;
  }

  static std::u32string scalars(std::string_view s) { return support::unicode::decode_utf8(s).value_or(U""); }

  static std::string truncate(const Flags& f, const std::string& s) {
    if (!f.prec_present) {
      return s;
    }
    std::size_t at = 0;
    for (int n = 0; n < f.prec && at < s.size(); ++n) {
      if (!support::unicode::decode_next(s, at)) {
        ++at;
      }
    }
    return s.substr(0, at);
  }

  static bool can_backquote(const std::u32string& s) {
    return std::ranges::none_of(
        s, [](char32_t r) { return (r < U' ' && r != U'\t') || r == U'`' || r == 0x7f || r == 0xFEFF; });
  }

  void quoted(const Flags& f, const std::string& text) {
    refuse_zero_text(f);
    const std::string s = truncate(f, text);
    const auto runes = scalars(s);
    if (f.sharp && can_backquote(runes)) {
      pad(f, "`" + s + "`", false);
      return;
    }
    std::string buf = "\"";
    for (char32_t r : runes) {
      escaped_rune(buf, r, '"', f.plus);
    }
    buf += '"';
    pad(f, buf, false);
  }

  void string_hex(const Flags& f, const std::string& s, std::string_view digits) {
    refuse_zero_text(f);
    std::size_t length = s.size();
    if (f.prec_present && static_cast<std::size_t>(f.prec) < length) {
      length = static_cast<std::size_t>(f.prec);
    }
    std::size_t width = 2 * length;
    if (width > 0) {
      if (f.space) {
        if (f.sharp) {
          width *= 2;
        }
        width += length - 1;
      } else if (f.sharp) {
        width += 2;
      }
    } else {
      if (f.wid_present) {
        padding(f, static_cast<std::size_t>(f.wid), false);
      }
      return;
    }
    const std::size_t fill = f.wid_present && static_cast<std::size_t>(f.wid) > width
                                 ? static_cast<std::size_t>(f.wid) - width
                                 : 0;
    if (!f.minus) {
      out.append(fill, ' ');
    }
    if (f.sharp) {
      out += '0';
      out += digits[16];
    }
    for (std::size_t i = 0; i < length; ++i) {
      if (f.space && i > 0) {
        out += ' ';
        if (f.sharp) {
          out += '0';
          out += digits[16];
        }
      }
      const auto b = static_cast<unsigned char>(s[i]);
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
    if (f.minus) {
      out.append(fill, ' ');
    }
  }

  void text(const Flags& f, const std::string& s) {
    refuse_zero_text(f);
    pad(f, truncate(f, s), false);
  }

  void string_arg(const Flags& f, const std::string& s, char32_t verb, const Arg& whole) {
    switch (verb) {
      case 'v':
        if (f.sharp_v) {
          quoted(f, s);
        } else {
          text(f, s);
        }
        return;
      case 's':
        text(f, s);
        return;
      case 'x':
        string_hex(f, s, kLowerDigits);
        return;
      case 'X':
        string_hex(f, s, kUpperDigits);
        return;
      case 'q':
        quoted(f, s);
        return;
      default:
        bad_verb(f, verb, whole);
    }
  }

  void rune(const Flags& f, std::int64_t value, bool quote) {
    const auto c = static_cast<std::uint64_t>(value);
    char32_t r = c > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(c);
    if (r >= 0xD800 && r <= 0xDFFF) {
      r = 0xFFFD;
    }
    refuse_zero_text(f);
    if (!quote) {
      pad(f, support::unicode::encode_utf8(r), false);
      return;
    }
    std::string buf = "'";
    escaped_rune(buf, r, '\'', f.plus);
    buf += '\'';
    pad(f, buf, false);
  }

  void unicode(const Flags& f, std::int64_t value) {
    const auto u = static_cast<std::uint64_t>(value);
    std::string hex;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(u));
    hex = buffer;
    const std::size_t prec = f.prec_present && f.prec > 4 ? static_cast<std::size_t>(f.prec) : 4;
    if (hex.size() < prec) {
      hex.insert(0, prec - hex.size(), '0');
    }
    std::string buf = "U+" + hex;
    if (f.sharp && u <= 0x10FFFF && support::unicode::is_printable(static_cast<char32_t>(u))) {
      buf += " '" + support::unicode::encode_utf8(static_cast<char32_t>(u)) + "'";
    }
    pad(f, buf, false);
  }

  void int_arg(const Flags& f, std::int64_t v, char32_t verb, const Arg& whole) {
    switch (verb) {
      case 'v':
      case 'd':
        integer(f, v, 10, verb, kLowerDigits);
        return;
      case 'b':
        integer(f, v, 2, verb, kLowerDigits);
        return;
      case 'o':
      case 'O':
        integer(f, v, 8, verb, kLowerDigits);
        return;
      case 'x':
        integer(f, v, 16, verb, kLowerDigits);
        return;
      case 'X':
        integer(f, v, 16, verb, kUpperDigits);
        return;
      case 'c':
        rune(f, v, false);
        return;
      case 'q':
        rune(f, v, true);
        return;
      case 'U':
        unicode(f, v);
        return;
      default:
        bad_verb(f, verb, whole);
    }
  }

  // strconv.AppendFloat with the shortest digits (prec < 0) or a precision, for e, E, f, g, G.
  static std::string float_text(double v, char verb, int prec) {
    const char lower = static_cast<char>(verb | 0x20);
    std::string s;
    if (prec >= 0) {
      // printf rounds the exact binary value half to even, as strconv does.
      const auto print = [&](char* at, std::size_t size) {
        switch (verb) {
          case 'e':
            return std::snprintf(at, size, "%.*e", prec, v);
          case 'E':
            return std::snprintf(at, size, "%.*E", prec, v);
          case 'f':
            return std::snprintf(at, size, "%.*f", prec, v);
          case 'G':
            return std::snprintf(at, size, "%.*G", prec, v);
          default:
            return std::snprintf(at, size, "%.*g", prec, v);
        }
      };
      const int n = print(nullptr, 0);
      s.resize(static_cast<std::size_t>(n) + 1);
      print(s.data(), s.size());
      s.resize(static_cast<std::size_t>(n));
      return s;
    }
    // Shortest digits that read back as v, and the decimal exponent of the first.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
      if (c != '.') {
        digits += c;
      }
    }
    int exp = 0;
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    if (digits == "0") {
      exp = 0;
    }
    const std::string sign = std::signbit(v) ? "-" : "";
    const auto exponent_form = [&](char e_char) {
      std::string r = sign + digits.substr(0, 1);
      if (digits.size() > 1) {
        r += "." + digits.substr(1);
      }
      char tail[16];
      std::snprintf(tail, sizeof tail, "%c%c%02d", e_char, exp < 0 ? '-' : '+', std::abs(exp));
      return r + tail;
    };
    const auto fixed_form = [&] {
      const int dp = exp + 1;  // digits before the point
      std::string r = sign;
      if (dp <= 0) {
        r += "0." + std::string(static_cast<std::size_t>(-dp), '0') + digits;
      } else if (static_cast<std::size_t>(dp) >= digits.size()) {
        r += digits + std::string(static_cast<std::size_t>(dp) - digits.size(), '0');
      } else {
        r += digits.substr(0, static_cast<std::size_t>(dp)) + "." +
             digits.substr(static_cast<std::size_t>(dp));
      }
      return r;
    };
    if (lower == 'e') {
      return exponent_form(verb);
    }
    if (lower == 'f') {
      return fixed_form();
    }
    return exp < -4 || exp >= 6 ? exponent_form(verb == 'G' ? 'E' : 'e') : fixed_form();
  }

  // strconv's %b and %x of a float (no precision).
  static std::string float_binary(double v, char verb) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    int exp = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mant = bits & ((std::uint64_t{1} << 52) - 1);
    if (exp == 0) {
      ++exp;
    } else {
      mant |= std::uint64_t{1} << 52;
    }
    exp -= 1023;
    const std::string sign = (bits >> 63) != 0 ? "-" : "";
    char buf[64];
    if (verb == 'b') {
      std::snprintf(buf, sizeof buf, "%llup%+d", static_cast<unsigned long long>(mant), exp - 52);
      return sign + buf;
    }
    if (mant == 0) {
      exp = 0;
    }
    mant <<= 60 - 52;
    while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
      mant <<= 1;
      --exp;
    }
    const std::string_view hex = verb == 'X' ? kUpperDigits : kLowerDigits;
    std::string r = sign + "0" + verb + static_cast<char>('0' + ((mant >> 60) & 1));
    mant <<= 4;
    if (mant != 0) {
      r += '.';
      while (mant != 0) {
        r += hex[(mant >> 60) & 15];
        mant <<= 4;
      }
    }
    std::snprintf(buf, sizeof buf, "%c%c%02d", verb == 'X' ? 'P' : 'p', exp < 0 ? '-' : '+', std::abs(exp));
    return r + buf;
  }

  // fmt's fmtFloat.
  void float_value(const Flags& f, double v, char verb, int default_prec) {
    const int prec = f.prec_present ? f.prec : default_prec;
    std::string num;
    if (verb == 'b' || ((verb == 'x' || verb == 'X') && prec < 0)) {
      num = float_binary(v, verb);
    } else if (verb == 'x' || verb == 'X') {
      fail("%x and %X of a float with a precision are refused");
    } else {
      num = float_text(v, verb, prec);
    }
    if (num[0] != '-' && num[0] != '+') {
      num.insert(0, 1, '+');
    }
    if (f.space && num[0] == '+' && !f.plus) {
      num[0] = ' ';
    }
    if (f.sharp && verb != 'b') {
      int digits = 0;
      if (verb == 'g' || verb == 'G' || verb == 'x') {
        digits = prec == -1 ? 6 : prec;
      }
      std::string tail;
      bool has_point = false;
      bool nonzero = false;
      for (std::size_t i = 1; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
          has_point = true;
        } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
          tail = num.substr(i);
          num.resize(i);
          break;
        } else {
          nonzero = nonzero || c != '0';
          if (nonzero) {
            --digits;
          }
        }
      }
      if (!has_point) {
        if (num.size() == 2 && num[1] == '0') {
          --digits;
        }
        num += '.';
      }
      for (; digits > 0; --digits) {
        num += '0';
      }
      num += tail;
    }
    if (f.plus || num[0] != '+') {
      if (f.zero && !f.minus && f.wid_present && static_cast<std::size_t>(f.wid) > num.size()) {
        out += num[0];
        out.append(static_cast<std::size_t>(f.wid) - num.size(), '0');
        out += num.substr(1);
        return;
      }
      pad(f, num, f.zero);
      return;
    }
    pad(f, std::string_view(num).substr(1), f.zero);
  }

  void float_arg(const Flags& f, const Arg& a, char32_t verb) {
    switch (verb) {
      case 'v':
        if (f.sharp_v) {
          fail("%#v of a float is refused");
        }
        float_value(f, a.f, 'g', -1);
        return;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        float_value(f, a.f, static_cast<char>(verb), -1);
        return;
      case 'f':
      case 'e':
      case 'E':
        float_value(f, a.f, static_cast<char>(verb), 6);
        return;
      case 'F':
        float_value(f, a.f, 'f', 6);
        return;
      default:
        bad_verb(f, verb, a);
    }
  }

  void bad_verb(const Flags& f, char32_t verb, const Arg& a) {
    out += "%!";
    out += support::unicode::encode_utf8(verb);
    out += "(";
    out += a.type_name();
    out += "=";
    print(f, a, 'v');
    out += ")";
  }

  void print(const Flags& f, const Arg& a, char32_t verb) {
    if (verb == 'T') {
      text(f, std::string(a.type_name()));
      return;
    }
    if (verb == 'p' || verb == 'w') {
      fail("%" + support::unicode::encode_utf8(verb) + " is refused");
    }
    switch (a.type) {
      case Arg::Type::int_:
        int_arg(f, a.i, verb, a);
        return;
      case Arg::Type::big:
        big_integer(f, a.big, verb);
        return;
      case Arg::Type::float_:
        float_arg(f, a, verb);
        return;
      case Arg::Type::string:
        string_arg(f, a.s, verb, a);
        return;
    }
  }
};

}  // namespace

void append_go_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t at = 0;
  while (at < s.size()) {
    if (auto r = support::unicode::decode_next(s, at)) {
      Printer::escaped_rune(out, *r, '"', false);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(s[at])));
      out += hex;
      ++at;
    }
  }
  out += '"';
}

namespace {

// Width or precision digits, as fmt's parsenum reads them: a number past a million ends the format.
std::optional<int> number_at(const std::string& format, std::size_t& i, bool& present) {
  present = false;
  int n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (n > 1'000'000) {
      return std::nullopt;
    }
    n = n * 10 + (format[i] - '0');
    present = true;
    ++i;
  }
  return n;
}

}  // namespace

std::string go_sprintf(const std::string& format, std::span<const Value> values) {
  // Each argument is converted as it is printed, so that only one of their texts is held at a time.
  const std::span<const Value> args = values;
  Printer p;
  std::size_t next = 0;
  const std::size_t end = format.size();
  std::size_t i = 0;
  while (i < end) {
    const std::size_t start = i;
    while (i < end && format[i] != '%') {
      ++i;
    }
    p.out.append(format, start, i - start);
    if (i >= end) {
      break;
    }
    ++i;
    Flags f;
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        f.zero = true;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
      } else if (c == ' ') {
        f.space = true;
      } else {
        break;
      }
    }
    if (i < end && (format[i] == '[' || format[i] == '*')) {
      fail("argument indexes and * widths are refused");
    }
    auto wid = number_at(format, i, f.wid_present);
    if (!wid) {
      p.out += "%!(NOVERB)";
      break;
    }
    f.wid = *wid;
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (format[i] == '[' || format[i] == '*') {
        fail("argument indexes and * precisions are refused");
      }
      auto prec = number_at(format, i, f.prec_present);
      if (!prec) {
        p.out += "%!(NOVERB)";
        break;
      }
      f.prec = *prec;
      f.prec_present = true;
    }
    if (i < end && format[i] == '[') {
      fail("argument indexes are refused");
    }
    if (i >= end) {
      p.out += "%!(NOVERB)";
      break;
    }
    if (static_cast<std::size_t>(f.wid) > kMaxSprintfBytes ||
        static_cast<std::size_t>(f.prec) > kMaxSprintfBytes) {
      fail("a width or precision past " + std::to_string(kMaxSprintfBytes) + " is refused");
    }
    std::size_t verb_end = i;
    const char32_t verb = support::unicode::decode_next(format, verb_end).value_or(U'\uFFFD');
    i = verb_end;
    if (verb == '%') {
      p.out += '%';
    } else if (next >= args.size()) {
      p.out += "%!" + support::unicode::encode_utf8(verb) + "(MISSING)";
    } else {
      if (verb == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      p.print(f, arg_of(args[next++]), verb);
    }
    p.check_size();
  }
  if (next < args.size()) {
    p.out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) {
        p.out += ", ";
      }
      const Arg extra = arg_of(args[k]);
      p.out += extra.type_name();
      p.out += '=';
      p.print(Flags{}, extra, 'v');
      p.check_size();
    }
    p.out += ')';
    p.check_size();
  }
  return std::move(p.out);
}

}  // namespace ovro_driver_core::rego
