#include "ovro_driver_contract/decode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace ovro_driver_contract {
namespace {

// Characters written as \u{hex} inside a described string: controls, unassigned and private-use code
// points, separators other than the plain space, format characters and combining marks.
bool needs_hex_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
    return true;
  }
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    default:
      return false;
  }
}

void append_hex_escape(std::string& out, UChar32 c) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

std::string quote_string(std::string_view text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not UTF-8: the replacement character stands for the broken sequence.
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (needs_hex_escape(c)) {
      append_hex_escape(out, c);
    } else {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0.0) {
    return out + "0.0";
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07"; split into digits and exponent.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') {
      digits += ch;
    }
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.pop_back();
  }
  if (value >= 1e-5 && value < 1e16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::string describe_unexpected(Node value) {
  using support::json::Kind;
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return value.as_boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::number_unsigned:
      return "integer `" + std::to_string(value.as_unsigned()) + "`";
    case Kind::number_integer:
      return "integer `" + std::to_string(value.as_integer()) + "`";
    case Kind::number_float:
      return "floating point `" + format_float(value.as_float()) + "`";
    case Kind::string:
      return "string " + quote_string(value.as_string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      break;
  }
  return "map";
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) {
    out = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    return out;
  }
  if (names.size() > 2) {
    out = "one of ";
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

DecodeError invalid_type(Node found, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected)};
}

DecodeError invalid_value(Node found, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t count, std::string_view expected) {
  return {"invalid length " + std::to_string(count) + ", expected " + std::string(expected)};
}

DecodeError missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`"};
}

DecodeError duplicate_field(std::string_view key) {
  return {"duplicate field `" + std::string(key) + "`"};
}

DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string text = "unknown field `" + std::string(key) + "`, ";
  text += expected.empty() ? "there are no fields" : "expected " + name_list(expected);
  return {std::move(text)};
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string text = "unknown variant `" + std::string(name) + "`, ";
  text += expected.empty() ? "there are no variants" : "expected " + name_list(expected);
  return {std::move(text)};
}

Read<bool> read_bool_value(Node value) {
  if (!value.is_boolean()) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.as_boolean();
}

Read<std::string> read_string_value(Node value) {
  if (!value.is_string()) {
    return std::unexpected(invalid_type(value, "a string"));
  }
  return std::string(value.as_string());
}

namespace {

// Integers of one width: an unsigned literal up to `max`, a negative one down to `min`; a double is never
// an integer, not even a whole one.
template <class Int>
Read<Int> read_integer(Node value, std::string_view width) {
  if (value.is_number_unsigned()) {
    const auto u = value.as_unsigned();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return std::unexpected(invalid_value(value, width));
    }
    return static_cast<Int>(u);
  }
  if (value.is_number_integer()) {
    const auto s = value.as_integer();
    if constexpr (std::is_unsigned_v<Int>) {
      if (s >= 0) {
        return static_cast<Int>(s);
      }
      return std::unexpected(invalid_value(value, width));
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
        return std::unexpected(invalid_value(value, width));
      }
      return static_cast<Int>(s);
    }
  }
  return std::unexpected(invalid_type(value, width));
}

}  // namespace

Read<std::uint32_t> read_u32_value(Node value) {
  return read_integer<std::uint32_t>(value, "u32");
}
Read<std::uint64_t> read_u64_value(Node value) {
  return read_integer<std::uint64_t>(value, "u64");
}
Read<std::int32_t> read_i32_value(Node value) {
  return read_integer<std::int32_t>(value, "i32");
}
Read<std::int64_t> read_i64_value(Node value) {
  return read_integer<std::int64_t>(value, "i64");
}

Read<double> read_f64_value(Node value) {
  if (value.is_number_float()) {
    // JSON has no form for these: written out, the number would become something else.
    if (!std::isfinite(value.as_float())) {
      return std::unexpected(invalid_value(value, "a finite f64"));
    }
    return value.as_float();
  }
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.as_unsigned());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.as_integer());
  }
  return std::unexpected(invalid_type(value, "f64"));
}

std::optional<DecodeError> first_non_finite_number(Node value) {
  switch (value.kind()) {
    case support::json::Kind::number_float:
      if (!std::isfinite(value.as_float())) {
        return invalid_value(value, "a finite number");
      }
      return std::nullopt;
    case support::json::Kind::array:
      for (Node element : value.elements()) {
        if (auto error = first_non_finite_number(element)) {
          return error;
        }
      }
      return std::nullopt;
    case support::json::Kind::object:
      for (const auto& [key, member] : value.members()) {
        if (auto error = first_non_finite_number(member)) {
          return error;
        }
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

namespace {

constexpr support::json::ParseOptions kContractReading{.duplicates = support::json::DuplicateKeys::refuse};

}  // namespace

std::expected<Value, std::string> parse_contract_json(std::string_view text) {
  auto value = support::json::parse(text, kContractReading);
  if (!value) {
    return std::unexpected(std::move(value.error().message));
  }
  return std::move(*value);
}

std::expected<Document, std::string> parse_contract_document(std::string_view text) {
  auto document = support::json::parse_document(text, kContractReading);
  if (!document) {
    return std::unexpected(std::move(document.error().message));
  }
  return std::move(*document);
}

}  // namespace ovro_driver_contract
