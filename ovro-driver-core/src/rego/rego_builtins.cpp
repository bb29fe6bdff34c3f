#include "rego/rego_builtins.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integer_bases.hpp"
#include "support/json_exact.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core::rego {
namespace {

using Args = std::span<const Value>;

[[noreturn]] void fail(std::string message) {
  throw EvalError{std::move(message)};
}

const std::string& string_arg(const Term& call, Args args, std::size_t i) {
  if (!args[i].is(Kind::string)) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be a string, got " +
         std::string(kind_name(args[i].kind())));
  }
  return args[i].as_string();
}

const Number& number_arg(const Term& call, Args args, std::size_t i) {
  if (!args[i].is(Kind::number)) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be a number, got " +
         std::string(kind_name(args[i].kind())));
  }
  return args[i].as_number();
}

std::int64_t integer_arg(const Term& call, Args args, std::size_t i) {
  auto n = number_arg(call, args, i).as_integer();
  if (!n) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be an integer");
  }
  return *n;
}

// The members of an array or a set, in order.
std::vector<Value> members_arg(const Term& call, Args args, std::size_t i) {
  if (args[i].is(Kind::array)) {
    return args[i].as_array();
  }
  if (args[i].is(Kind::set)) {
    return {args[i].as_set().begin(), args[i].as_set().end()};
  }
  fail(call.name + ": argument " + std::to_string(i + 1) + " must be an array or a set, got " +
       std::string(kind_name(args[i].kind())));
}

std::u32string scalars(const std::string& s) {
  return support::unicode::decode_utf8(s).value_or(U"");
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    out += support::unicode::encode_utf8(c);
  }
  return out;
}

Value str(std::string s) {
  return Value(std::move(s));
}

// Strings --------------------------------------------------------------------------------------------

std::optional<Value> count(const Term& call, Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::string:
      return Value::integer(
          static_cast<std::int64_t>(support::unicode::count_scalars(v.as_string()).value_or(0)));
    case Kind::array:
      return Value::integer(static_cast<std::int64_t>(v.as_array().size()));
    case Kind::object:
      return Value::integer(static_cast<std::int64_t>(v.as_object().size()));
    case Kind::set:
      return Value::integer(static_cast<std::int64_t>(v.as_set().size()));
    default:
      fail(call.name + ": argument 1 must be a string or a collection, got " +
           std::string(kind_name(v.kind())));
  }
}

std::optional<Value> startswith(const Term& c, Args a) {
  return Value(string_arg(c, a, 0).starts_with(string_arg(c, a, 1)));
}
std::optional<Value> endswith(const Term& c, Args a) {
  return Value(string_arg(c, a, 0).ends_with(string_arg(c, a, 1)));
}
std::optional<Value> contains(const Term& c, Args a) {
  return Value(string_arg(c, a, 0).find(string_arg(c, a, 1)) != std::string::npos);
}
std::optional<Value> lower(const Term& c, Args a) {
  return str(support::unicode::to_lower(string_arg(c, a, 0)).value_or(""));
}
std::optional<Value> upper(const Term& c, Args a) {
  return str(support::unicode::to_upper(string_arg(c, a, 0)).value_or(""));
}

std::u32string_view trim_view(std::u32string_view s, std::u32string_view cut, bool left, bool right) {
  auto in_cut = [&](char32_t ch) {
    return cut.empty() ? support::unicode::is_white_space(ch) : cut.find(ch) != std::u32string_view::npos;
  };
  while (left && !s.empty() && in_cut(s.front())) {
    s.remove_prefix(1);
  }
  while (right && !s.empty() && in_cut(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<Value> trim_space(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  return str(utf8(trim_view(s, U"", true, true)));
}
std::optional<Value> trim(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  auto cut = scalars(string_arg(c, a, 1));
  if (cut.empty()) {
    return str(a[0].as_string());
  }
  return str(utf8(trim_view(s, cut, true, true)));
}
std::optional<Value> trim_prefix(const Term& c, Args a) {
  std::string_view s = string_arg(c, a, 0);
  const auto& p = string_arg(c, a, 1);
  return str(std::string(s.starts_with(p) ? s.substr(p.size()) : s));
}
std::optional<Value> trim_suffix(const Term& c, Args a) {
  std::string_view s = string_arg(c, a, 0);
  const auto& p = string_arg(c, a, 1);
  return str(std::string(s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s));
}

std::optional<Value> split(const Term& c, Args a) {
  const auto& s = string_arg(c, a, 0);
  const auto& d = string_arg(c, a, 1);
  Array out;
  if (d.empty()) {
    for (char32_t ch : scalars(s)) {
      out.push_back(str(support::unicode::encode_utf8(ch)));
    }
    return Value(std::move(out));
  }
  std::size_t start = 0;
  while (true) {
    auto at = s.find(d, start);
    if (at == std::string::npos) {
      out.push_back(str(s.substr(start)));
      break;
    }
    out.push_back(str(s.substr(start, at - start)));
    start = at + d.size();
  }
  return Value(std::move(out));
}

std::optional<Value> concat(const Term& c, Args a) {
  const auto& d = string_arg(c, a, 0);
  std::string out;
  bool first = true;
  for (const auto& m : members_arg(c, a, 1)) {
    if (!m.is(Kind::string)) {
      fail(c.name + ": argument 2 must hold strings only");
    }
    out += first ? "" : d;
    first = false;
    out += m.as_string();
  }
  return str(std::move(out));
}

std::optional<Value> replace(const Term& c, Args a) {
  const auto& s = string_arg(c, a, 0);
  const auto& old = string_arg(c, a, 1);
  const auto& with = string_arg(c, a, 2);
  if (old.empty()) {
    return str(s);
  }
  std::string out;
  std::size_t start = 0;
  for (auto at = s.find(old); at != std::string::npos; at = s.find(old, start)) {
    out.append(s, start, at - start);
    out += with;
    start = at + old.size();
  }
  out.append(s, start);
  return str(std::move(out));
}

std::optional<Value> indexof(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  auto needle = scalars(string_arg(c, a, 1));
  auto at = s.find(needle);
  return Value::integer(at == std::u32string::npos ? -1 : static_cast<std::int64_t>(at));
}

std::optional<Value> substring(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  auto offset = integer_arg(c, a, 1);
  auto length = integer_arg(c, a, 2);
  if (offset < 0) {
    fail(c.name + ": negative offset");
  }
  if (static_cast<std::uint64_t>(offset) >= s.size()) {
    return str("");
  }
  std::size_t take = length < 0 ? std::u32string::npos : static_cast<std::size_t>(length);
  return str(utf8(std::u32string_view(s).substr(static_cast<std::size_t>(offset), take)));
}

// sprintf: the verbs %v %s %d %f %F %e %E %g %G %x %X %q %t and %%, with width and precision.
std::string pad(std::string s, int width, bool left, char fill) {
  auto n = static_cast<int>(support::unicode::count_scalars(s).value_or(s.size()));
  if (width > n) {
    std::string padding(static_cast<std::size_t>(width - n), fill);
    return left ? s + std::string(static_cast<std::size_t>(width - n), ' ') : padding + s;
  }
  return s;
}

std::string plain(const Value& v) {
  return v.is(Kind::string) ? v.as_string() : to_text(v);
}

// An integer's decimal text (an optional '-' and digits without leading zeros) as %e, %f or %g with
// precision `p` print it, rounded half to even as printf rounds an exact value: the same text printf
// gives for a double holding that integer, at any size and in time linear in its length.
std::string format_integer(std::string_view text, char verb, int p) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = text.substr(negative ? 1 : 0);
  const std::string sign = negative ? "-" : "";
  if (verb == 'f') {
    return sign + std::string(digits) + (p > 0 ? "." + std::string(static_cast<std::size_t>(p), '0') : "");
  }
  // %g prints at least one significant digit; it shows the integer whole when it has at most that many.
  const auto significant = static_cast<std::size_t>(verb == 'g' ? std::max(p, 1) : p + 1);
  if (verb == 'g' && digits.size() <= significant) {
    return sign + std::string(digits);
  }
  std::string kept(digits.substr(0, std::min(significant, digits.size())));
  kept.resize(significant, '0');
  std::size_t exponent = digits.size() - 1;
  if (digits.size() > significant) {
    const char next = digits[significant];
    const bool beyond = digits.find_first_not_of('0', significant + 1) != std::string_view::npos;
    const bool odd = ((kept.back() - '0') & 1) != 0;
    if (next > '5' || (next == '5' && (beyond || odd))) {
      std::size_t at = kept.size();
      while (at > 0 && kept[at - 1] == '9') {
        kept[--at] = '0';
      }
      if (at == 0) {
        kept.insert(kept.begin(), '1');
        kept.pop_back();
        ++exponent;
      } else {
        ++kept[at - 1];
      }
    }
  }
  std::string fraction = kept.substr(1);
  if (verb == 'g') {
    fraction.erase(std::min(fraction.find_last_not_of('0') + 1, fraction.size()));
  }
  const std::string written = std::to_string(exponent);
  return sign + kept[0] + (fraction.empty() ? "" : "." + fraction) + "e+" + (written.size() < 2 ? "0" : "") +
         written;
}

std::string format_one(const Term& c, char verb, const Value& v, int precision) {
  char buffer[512];
  switch (verb) {
    case 'v':
    case 's':
      return plain(v);
    case 'q':
      return v.is(Kind::string) ? to_text(v) : plain(v);
    case 't':
      return v.is(Kind::boolean) ? plain(v) : "%!t(" + plain(v) + ")";
    // Integers print exactly at any size, from their decimal text.
    case 'd':
      if (auto text = v.is(Kind::number) ? integer_text(v.as_number()) : std::nullopt) {
        return *text;
      }
      return "%!d(" + plain(v) + ")";
    case 'x':
    case 'X':
      if (auto text = v.is(Kind::number) ? integer_text(v.as_number()) : std::nullopt) {
        auto hex = hex_of_decimal(*text, verb == 'X');
        if (!hex) {
          fail(c.name + ": %" + verb + " takes integers of at most " + std::to_string(kMaxConvertedDigits) +
               " digits");
        }
        return *hex;
      }
      if (v.is(Kind::string)) {
        std::string out;
        for (unsigned char ch : v.as_string()) {
          std::snprintf(buffer, sizeof buffer, verb == 'x' ? "%02x" : "%02X", ch);
          out += buffer;
        }
        return out;
      }
      return std::string("%!") + verb + "(" + plain(v) + ")";
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      if (!v.is(Kind::number)) {
        return std::string("%!") + verb + "(" + plain(v) + ")";
      }
      const char lower = static_cast<char>(verb | 0x20);
      const int p = precision >= 0 ? std::min(precision, 64) : (lower == 'g' ? -1 : 6);
      const Number& n = v.as_number();
      std::string out;
      if (lower == 'g' && p < 0) {
        out = plain(v);
      } else if (n.integral || !n.big.empty()) {
        // An integer past the float range has no double to print (its nearest is an infinity), and one
        // past 2^53 has a nearest double of other digits: every integer prints from its exact digits.
        out = format_integer(*integer_text(n), lower, p);
      } else {
        if (lower == 'f') {
          std::snprintf(buffer, sizeof buffer, "%.*f", p, n.d);
        } else if (lower == 'e') {
          std::snprintf(buffer, sizeof buffer, "%.*e", p, n.d);
        } else {
          std::snprintf(buffer, sizeof buffer, "%.*g", p, n.d);
        }
        out = buffer;
      }
      if (verb != lower) {
        std::transform(out.begin(), out.end(), out.begin(), [](char ch) { return ch == 'e' ? 'E' : ch; });
      }
      return out;
    }
    default:
      return std::string("%!") + verb + "(" + plain(v) + ")";
  }
}

std::optional<Value> sprintf(const Term& c, Args a) {
  const auto& format = string_arg(c, a, 0);
  auto values = members_arg(c, a, 1);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    bool left = false;
    char fill = ' ';
    while (i + 1 < format.size() && (format[i + 1] == '-' || format[i + 1] == '0' || format[i + 1] == '+' ||
                                     format[i + 1] == ' ' || format[i + 1] == '#')) {
      left = left || format[i + 1] == '-';
      fill = format[i + 1] == '0' ? '0' : fill;
      ++i;
    }
    int width = 0;
    while (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9' && width < 1000) {
      width = width * 10 + (format[++i] - '0');
    }
    int precision = -1;
    if (i + 1 < format.size() && format[i + 1] == '.') {
      ++i;
      precision = 0;
      while (i + 1 < format.size() && format[i + 1] >= '0' && format[i + 1] <= '9' && precision < 1000) {
        precision = precision * 10 + (format[++i] - '0');
      }
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= values.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += pad(format_one(c, verb, values[next++], precision), width, left, left ? ' ' : fill);
  }
  if (next < values.size()) {
    out += "%!(EXTRA";
    for (; next < values.size(); ++next) {
      out += " " + plain(values[next]);
    }
    out += ")";
  }
  return str(std::move(out));
}

// Patterns ----------------------------------------------------------------------------------------------

std::expected<std::shared_ptr<const RE2>, std::string> compile_regex(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(pattern, options);
  if (!re->ok()) {
    return std::unexpected("invalid regular expression: " + re->error());
  }
  return re;
}

const Term* constant_arg(const Term& call, std::size_t i) {
  const Term* t = call.items[i].get();
  return t->kind == TermKind::scalar ? t : nullptr;
}

std::expected<std::shared_ptr<const void>, std::string> prepare_regex(const Term& call) {
  const Term* pattern = constant_arg(call, 0);
  if (pattern == nullptr || !pattern->value.is(Kind::string)) {
    return nullptr;
  }
  auto re = compile_regex(pattern->value.as_string());
  if (!re) {
    return std::unexpected(re.error());
  }
  return std::shared_ptr<const void>(*re);
}

std::optional<Value> regex_match(const Term& c, Args a) {
  const auto& pattern = string_arg(c, a, 0);
  const auto& value = string_arg(c, a, 1);
  std::shared_ptr<const RE2> re = std::static_pointer_cast<const RE2>(c.cache);
  if (!re) {
    auto compiled = compile_regex(pattern);
    if (!compiled) {
      fail(c.name + ": " + compiled.error());
    }
    re = *compiled;
  }
  return Value(RE2::PartialMatch(value, *re));
}

void append_literal(std::string& out, char32_t ch) {
  std::string s = support::unicode::encode_utf8(ch);
  out += RE2::QuoteMeta(s);
}

// A glob as a regular expression: `*` stays within delimiters, `**` crosses them, `?` one character,
// [abc] and [!abc] classes, {a,b} alternatives, `\` escapes.
std::expected<std::string, std::string> glob_regex(const std::string& glob,
                                                   const std::u32string& delimiters) {
  std::string not_delim;
  if (delimiters.empty()) {
    not_delim = "(?s:.)";
  } else {
    not_delim = "[^";
    for (char32_t d : delimiters) {
      if (d == '\\' || d == ']' || d == '[' || d == '^' || d == '-') {
        not_delim += '\\';
      }
      not_delim += support::unicode::encode_utf8(d);
    }
    not_delim += "]";
  }
  auto g = scalars(glob);
  std::string out;
  int braces = 0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    char32_t ch = g[i];
    switch (ch) {
      case '*':
        if (i + 1 < g.size() && g[i + 1] == '*') {
          out += "(?s:.)*";
          ++i;
        } else {
          out += not_delim + "*";
        }
        break;
      case '?':
        out += not_delim;
        break;
      case '\\':
        if (i + 1 >= g.size()) {
          return std::unexpected(std::string("glob ends with an escape"));
        }
        append_literal(out, g[++i]);
        break;
      case '[': {
        std::size_t end = i + 1;
        while (end < g.size() && g[end] != ']') {
          ++end;
        }
        if (end >= g.size()) {
          return std::unexpected(std::string("unterminated character class in glob"));
        }
        out += '[';
        std::size_t k = i + 1;
        if (k < end && g[k] == '!') {
          out += '^';
          ++k;
        }
        if (k == end) {
          return std::unexpected(std::string("empty character class in glob"));
        }
        for (; k < end; ++k) {
          if (g[k] == '-' && k != i + 1 && k + 1 != end) {
            out += '-';
          } else {
            if (g[k] == '\\' || g[k] == '[' || g[k] == '^' || g[k] == '-') {
              out += '\\';
            }
            out += support::unicode::encode_utf8(g[k]);
          }
        }
        out += ']';
        i = end;
        break;
      }
      case '{':
        ++braces;
        out += "(?:";
        break;
      case '}':
        if (braces == 0) {
          append_literal(out, ch);
        } else {
          --braces;
          out += ')';
        }
        break;
      case ',':
        if (braces > 0) {
          out += '|';
        } else {
          append_literal(out, ch);
        }
        break;
      default:
        append_literal(out, ch);
    }
  }
  if (braces != 0) {
    return std::unexpected(std::string("unterminated alternatives in glob"));
  }
  return out;
}

std::expected<std::shared_ptr<const RE2>, std::string> compile_glob(const Value& pattern,
                                                                    const Value& delims) {
  if (!pattern.is(Kind::string)) {
    return std::unexpected(std::string("glob.match: argument 1 must be a string"));
  }
  std::u32string delimiters;
  if (delims.is(Kind::array)) {
    for (const auto& d : delims.as_array()) {
      if (!d.is(Kind::string)) {
        return std::unexpected(std::string("glob.match: delimiters must be strings"));
      }
      delimiters += scalars(d.as_string());
    }
    if (delims.as_array().empty()) {
      delimiters.assign(1, U'.');
    }
  } else if (!delims.is(Kind::null)) {
    return std::unexpected(std::string("glob.match: argument 2 must be an array of strings or null"));
  }
  auto regex = glob_regex(pattern.as_string(), delimiters);
  if (!regex) {
    return std::unexpected("glob.match: " + regex.error());
  }
  return compile_regex(*regex);
}

std::expected<Value, std::string> ground_value(const Term& t) {
  if (t.kind == TermKind::scalar) {
    return t.value;
  }
  if (t.kind == TermKind::array) {
    Array items;
    for (const auto& item : t.items) {
      auto v = ground_value(*item);
      if (!v) {
        return v;
      }
      items.push_back(*v);
    }
    return Value(std::move(items));
  }
  return std::unexpected(std::string());
}

std::expected<std::shared_ptr<const void>, std::string> prepare_glob(const Term& call) {
  auto pattern = ground_value(*call.items[0]);
  auto delims = ground_value(*call.items[1]);
  if (!pattern || !delims) {
    return nullptr;
  }
  auto re = compile_glob(*pattern, *delims);
  if (!re) {
    return std::unexpected(re.error());
  }
  return std::shared_ptr<const void>(*re);
}

std::optional<Value> glob_match(const Term& c, Args a) {
  const auto& value = string_arg(c, a, 2);
  std::shared_ptr<const RE2> re = std::static_pointer_cast<const RE2>(c.cache);
  if (!re) {
    auto compiled = compile_glob(a[0], a[1]);
    if (!compiled) {
      fail(compiled.error());
    }
    re = *compiled;
  }
  return Value(RE2::FullMatch(value, *re));
}

// Types -------------------------------------------------------------------------------------------------

template <Kind K>
std::optional<Value> is_kind(const Term&, Args a) {
  return Value(a[0].is(K));
}

std::optional<Value> type_name(const Term&, Args a) {
  return str(std::string(kind_name(a[0].kind())));
}

std::optional<Value> to_number(const Term& c, Args a) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::null:
      return Value::integer(0);
    case Kind::boolean:
      return Value::integer(v.as_bool() ? 1 : 0);
    case Kind::number:
      return v;
    case Kind::string: {
      auto parsed = support::json::parse_exact(v.as_string());
      if (!parsed || !support::json::number_as_double(*parsed) ||
          v.as_string().find_first_of(" \t\r\n") != std::string::npos) {
        fail(c.name + ": invalid number " + to_text(v));
      }
      return from_json(*parsed, 0).value();
    }
    default:
      fail(c.name + ": argument 1 must be a null, boolean, number or string, got " +
           std::string(kind_name(v.kind())));
  }
}

// Objects and collections -------------------------------------------------------------------------------

const Value& object_arg(const Term& c, Args a, std::size_t i) {
  if (!a[i].is(Kind::object)) {
    fail(c.name + ": argument " + std::to_string(i + 1) + " must be an object, got " +
         std::string(kind_name(a[i].kind())));
  }
  return a[i];
}

const Value* child(const Value& v, const Value& key) {
  if (v.is(Kind::object)) {
    auto it = v.as_object().find(key);
    return it == v.as_object().end() ? nullptr : &it->second;
  }
  if (v.is(Kind::array) && key.is(Kind::number)) {
    auto i = key.as_number().as_integer();
    if (i && *i >= 0 && static_cast<std::uint64_t>(*i) < v.as_array().size()) {
      return &v.as_array()[static_cast<std::size_t>(*i)];
    }
  }
  return nullptr;
}

std::optional<Value> object_get(const Term& c, Args a) {
  const Value& obj = object_arg(c, a, 0);
  if (!a[1].is(Kind::array)) {
    const Value* found = child(obj, a[1]);
    return found != nullptr ? *found : a[2];
  }
  const Value* at = &obj;
  for (const auto& key : a[1].as_array()) {
    at = child(*at, key);
    if (at == nullptr) {
      return a[2];
    }
  }
  return *at;
}

std::optional<Value> object_keys(const Term& c, Args a) {
  Set keys;
  for (const auto& [key, member] : object_arg(c, a, 0).as_object()) {
    (void)member;
    keys.insert(key);
  }
  return Value(std::move(keys));
}

std::optional<Value> array_concat(const Term& c, Args a) {
  if (!a[0].is(Kind::array) || !a[1].is(Kind::array)) {
    fail(c.name + ": arguments must be arrays");
  }
  Array out = a[0].as_array();
  out.insert(out.end(), a[1].as_array().begin(), a[1].as_array().end());
  return Value(std::move(out));
}

std::optional<Value> sum(const Term& c, Args a) {
  Value total = Value::integer(0);
  for (const auto& m : members_arg(c, a, 0)) {
    if (!m.is(Kind::number)) {
      fail(c.name + ": argument 1 must hold numbers only");
    }
    const Number& x = total.as_number();
    const Number& y = m.as_number();
    std::int64_t r = 0;
    if (x.integral && y.integral && !__builtin_add_overflow(x.i, y.i, &r)) {
      total = Value::integer(r);
    } else if (const double real = x.as_double() + y.as_double(); std::isfinite(real)) {
      total = Value::real(real);
    } else {
      fail(c.name + ": arithmetic result is out of range");
    }
  }
  return total;
}

template <bool Max>
std::optional<Value> extreme(const Term& c, Args a) {
  auto items = members_arg(c, a, 0);
  if (items.empty()) {
    return std::nullopt;
  }
  const Value* best = &items[0];
  for (const auto& m : items) {
    if (Max ? compare(m, *best) > 0 : compare(m, *best) < 0) {
      best = &m;
    }
  }
  return *best;
}

std::optional<Value> abs_value(const Term& c, Args a) {
  const Number& n = number_arg(c, a, 0);
  if (n.integral && n.i != INT64_MIN) {
    return Value::integer(n.i < 0 ? -n.i : n.i);
  }
  // Integers past 64 bits stay exact: past the float range their nearest double is an infinity.
  if (n.integral || !n.big.empty()) {
    return Value(n.integral || n.big.starts_with('-') ? n.negated() : n);
  }
  return Value::real(std::fabs(n.d));
}

constexpr std::array kBuiltins = {
    Builtin{"abs", 1, abs_value},
    Builtin{"array.concat", 2, array_concat},
    Builtin{"concat", 2, concat},
    Builtin{"contains", 2, contains},
    Builtin{"count", 1, count},
    Builtin{"endswith", 2, endswith},
    Builtin{"glob.match", 3, glob_match, prepare_glob},
    Builtin{"indexof", 2, indexof},
    Builtin{"is_array", 1, is_kind<Kind::array>},
    Builtin{"is_boolean", 1, is_kind<Kind::boolean>},
    Builtin{"is_null", 1, is_kind<Kind::null>},
    Builtin{"is_number", 1, is_kind<Kind::number>},
    Builtin{"is_object", 1, is_kind<Kind::object>},
    Builtin{"is_set", 1, is_kind<Kind::set>},
    Builtin{"is_string", 1, is_kind<Kind::string>},
    Builtin{"lower", 1, lower},
    Builtin{"max", 1, extreme<true>},
    Builtin{"min", 1, extreme<false>},
    Builtin{"object.get", 3, object_get},
    Builtin{"object.keys", 1, object_keys},
    Builtin{"regex.match", 2, regex_match, prepare_regex},
    Builtin{"replace", 3, replace},
    Builtin{"split", 2, split},
    Builtin{"sprintf", 2, sprintf},
    Builtin{"startswith", 2, startswith},
    Builtin{"substring", 3, substring},
    Builtin{"sum", 1, sum},
    Builtin{"to_number", 1, to_number},
    Builtin{"trim", 2, trim},
    Builtin{"trim_prefix", 2, trim_prefix},
    Builtin{"trim_space", 1, trim_space},
    Builtin{"trim_suffix", 2, trim_suffix},
    Builtin{"type_name", 1, type_name},
    Builtin{"upper", 1, upper},
};

}  // namespace

const Builtin* find_builtin(std::string_view name) {
  for (const auto& b : kBuiltins) {
    if (b.name == name) {
      return &b;
    }
  }
  return nullptr;
}

std::optional<std::string> refused_builtin(std::string_view name) {
  constexpr std::array<std::string_view, 9> kPrefixes = {"http.", "net.", "time.", "rand.", "uuid.",
                                                         "opa.",  "io.",  "print", "trace"};
  for (auto prefix : kPrefixes) {
    if (name.starts_with(prefix)) {
      return std::string(name) +
             " is not allowed: policies may not reach the network, read the clock or have side effects";
    }
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core::rego
