#include "rego/rego_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "rego/rego_format.hpp"
#include "support/json_exact.hpp"

namespace ovro_driver_core::rego {
namespace {

template <typename Range>
int compare_ranges(const Range& a, const Range& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (int c = compare(*ia, *ib); c != 0) {
      return c;
    }
  }
  if (ia == a.end()) {
    return ib == b.end() ? 0 : -1;
  }
  return 1;
}

int compare_objects(const Object& a, const Object& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (int c = compare(ia->first, ib->first); c != 0) {
      return c;
    }
    if (int c = compare(ia->second, ib->second); c != 0) {
      return c;
    }
  }
  if (ia == a.end()) {
    return ib == b.end() ? 0 : -1;
  }
  return 1;
}

// Writing stops once `out` holds `limit` bytes: what follows would be cut off.
template <typename Range>
void append_items(std::string& out, const Range& items, char open, char close, std::size_t limit) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (out.size() >= limit) {
      return;
    }
    out += first ? "" : ", ";
    first = false;
    append_text(out, item, limit);
  }
  out += close;
}

// A string written up to `limit` is quoted a piece at a time, each cut between scalars (quoting works
// scalar by scalar, so the pieces' quotes make the whole's), until `out` holds `limit` bytes.
void append_string(std::string& out, const std::string& s, std::size_t limit) {
  // Quoting writes at most 4 bytes for each of the string's (`\x7f` for DEL).
  if (s.size() <= (limit - std::min(limit, out.size())) / 4) {
    append_go_quoted(out, s);
    return;
  }
  constexpr std::size_t kPiece = 4096;
  out += '"';
  std::string quoted;
  std::size_t at = 0;
  while (at < s.size() && out.size() < limit) {
    std::size_t end = std::min(s.size(), at + kPiece);
    while (end < s.size() && end > at + 1 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
      --end;
    }
    quoted.clear();
    append_go_quoted(quoted, std::string_view(s).substr(at, end - at));
    out.append(quoted, 1, quoted.size() - 2);
    at = end;
  }
  if (at == s.size()) {
    out += '"';
  }
}

std::expected<Value, std::string> number_of_text(std::string_view text) {
  auto n = Number::from_text(text);
  if (!n) {
    return std::unexpected(n.error());
  }
  return Value(std::move(*n));
}

// A double that the input's text read as; its shortest text is what that text almost always was, and
// it stays a real (1.0, not 1).
std::expected<Value, std::string> number_of_double(double d) {
  if (!std::isfinite(d)) {
    return std::unexpected(std::string("input number is not finite"));
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return number_of_text(text);
}

// One level above the deepest of `depths`, refused past the bound before the value exists.
template <typename Members, typename Depth>
std::uint32_t depth_above(const Members& members, Depth depth) {
  std::uint32_t deepest = 0;
  for (const auto& m : members) {
    deepest = std::max(deepest, depth(m));
  }
  if (deepest >= kMaxValueDepth) {
    throw EvalError{"a value is nested too deeply (at most " + std::to_string(kMaxValueDepth) + " levels)"};
  }
  return deepest + 1;
}

}  // namespace

Value::Value(Array a) : depth_(depth_above(a, [](const Value& v) { return v.depth(); })) {
  data_ = std::make_shared<const Array>(std::move(a));
}

Value::Value(Object o)
    : depth_(depth_above(o, [](const auto& m) { return std::max(m.first.depth(), m.second.depth()); })) {
  data_ = std::make_shared<const Object>(std::move(o));
}

Value::Value(Set s) : depth_(depth_above(s, [](const Value& v) { return v.depth(); })) {
  data_ = std::make_shared<const Set>(std::move(s));
}

int compare(const Value& a, const Value& b) {
  count_work(1);
  if (a.kind() != b.kind()) {
    return static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  }
  switch (a.kind()) {
    case Kind::null:
      return 0;
    case Kind::boolean:
      return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    case Kind::number:
      return compare(a.as_number(), b.as_number());
    case Kind::string: {
      count_work(std::min(a.as_string().size(), b.as_string().size()) / kMadeBytesPerStep);
      int c = a.as_string().compare(b.as_string());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Kind::array:
      return compare_ranges(a.as_array(), b.as_array());
    case Kind::object:
      return compare_objects(a.as_object(), b.as_object());
    case Kind::set:
      return compare_ranges(a.as_set(), b.as_set());
  }
  return 0;
}

std::uint64_t made_bytes(const Value& value) {
  switch (value.kind()) {
    case Kind::string:
      return value.as_string().size();
    case Kind::array:
      return value.as_array().size() * kArraySlotBytes;
    case Kind::set:
      return value.as_set().size() * kSetSlotBytes;
    case Kind::object:
      return value.as_object().size() * kObjectSlotBytes;
    default:
      return sizeof(Value);
  }
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "boolean";
    case Kind::number:
      return "number";
    case Kind::string:
      return "string";
    case Kind::array:
      return "array";
    case Kind::object:
      return "object";
    case Kind::set:
      return "set";
  }
  return "null";
}

std::string_view diagnostic_kind(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "Null";
    case Kind::boolean:
      return "Boolean";
    case Kind::number:
      return "Number";
    case Kind::string:
      return "String";
    case Kind::array:
      return "Array";
    case Kind::object:
      return "Object";
    case Kind::set:
      return "Set";
  }
  return "Null";
}

std::expected<Value, std::string> from_json(const support::json::Value& json, std::size_t max_depth,
                                            std::string_view omit_prefix) {
  using support::json::Value;
  // Read inside an evaluation, the input is charged as any value made: a step a value, its text's
  // bytes and its slots as made.
  count_work(1);
  switch (json.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return rego::Value();
    case Value::value_t::boolean:
      return rego::Value(json.get<bool>());
    case Value::value_t::number_integer:
      return rego::Value::integer(json.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return number_of_text(std::to_string(json.get<std::uint64_t>()));
    case Value::value_t::number_float:
      return number_of_double(json.get<double>());
    case Value::value_t::string:
      count_made(json.get_ref<const std::string&>().size());
      return rego::Value(json.get<std::string>());
    case Value::value_t::binary:
      if (auto digits = support::json::wide_integer_text(json)) {
        return number_of_text(*digits);
      }
      if (auto text = support::json::number_text(json)) {
        return number_of_text(*text);
      }
      return std::unexpected(std::string("binary values are not JSON"));
    case Value::value_t::array:
    case Value::value_t::object:
      break;
  }
  if (max_depth == 0) {
    return std::unexpected(std::string("input is nested too deeply"));
  }
  if (json.empty()) {
    // Every empty array and object is one value, shared: a call of a million `{}` holds its slots only.
    static const rego::Value empty_array{Array{}};
    static const rego::Value empty_object{Object{}};
    return json.is_array() ? empty_array : empty_object;
  }
  if (json.is_array()) {
    count_made(json.size() * kArraySlotBytes);
    Array items;
    items.reserve(json.size());
    for (const auto& item : json) {
      auto converted = from_json(item, max_depth - 1);
      if (!converted) {
        return converted;
      }
      items.push_back(std::move(*converted));
    }
    return rego::Value(std::move(items));
  }
  count_made(json.size() * kObjectSlotBytes);
  Object members;
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (!omit_prefix.empty() && it.key().starts_with(omit_prefix)) {
      continue;
    }
    count_made(it.key().size());
    auto converted = from_json(it.value(), max_depth - 1);
    if (!converted) {
      return converted;
    }
    members.emplace_hint(members.end(), rego::Value(it.key()), std::move(*converted));
  }
  return rego::Value(std::move(members));
}

Value exact_real(double d) {
  // 767 significant digits hold every double's binary value exactly.
  char buffer[800];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific, 767);
  return Value(Number::from_text(std::string_view(buffer, end)).value());
}

support::json::Value to_json(const Value& value) {
  using Json = support::json::Value;
  switch (value.kind()) {
    case Kind::null:
      return Json(nullptr);
    case Kind::boolean:
      return Json(value.as_bool());
    case Kind::number: {
      const auto& n = value.as_number();
      if (auto small = n.as_int64()) {
        return Json(*small);
      }
      if (n.is_integer()) {
        return support::json::exact_integer(n.text());
      }
      // Documents have no exact reals: the nearest double, or the text past the double range.
      const double d = n.to_double();
      return std::isfinite(d) ? Json(d) : support::json::exact_number(n.text());
    }
    case Kind::string:
      return Json(value.as_string());
    case Kind::array: {
      Json out = Json::array();
      for (const auto& item : value.as_array()) {
        out.push_back(to_json(item));
      }
      return out;
    }
    case Kind::set: {
      Json out = Json::array();
      for (const auto& item : value.as_set()) {
        out.push_back(to_json(item));
      }
      return out;
    }
    case Kind::object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.as_object()) {
        out[key.is(Kind::string) ? key.as_string() : to_text(key)] = to_json(member);
      }
      return out;
    }
  }
  return Json(nullptr);
}

void append_text(std::string& out, const Value& value, std::size_t limit) {
  switch (value.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::number:
      value.as_number().append_text(out);
      return;
    case Kind::string:
      append_string(out, value.as_string(), limit);
      return;
    case Kind::array:
      append_items(out, value.as_array(), '[', ']', limit);
      return;
    case Kind::set:
      if (value.as_set().empty()) {
        out += "set()";
        return;
      }
      append_items(out, value.as_set(), '{', '}', limit);
      return;
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (out.size() >= limit) {
          return;
        }
        out += first ? "" : ", ";
        first = false;
        append_text(out, key, limit);
        out += ": ";
        append_text(out, member, limit);
      }
      out += '}';
      return;
    }
  }
}

std::string to_text(const Value& value) {
  std::string out;
  append_text(out, value);
  return out;
}

std::string text_prefix(const Value& value, std::size_t max_bytes) {
  std::string out;
  append_text(out, value, max_bytes);
  return out;
}

std::string text_for_message(const Value& value) {
  constexpr std::size_t kShown = 200;
  std::string out = text_prefix(value, kShown + 1);
  if (out.size() <= kShown) {
    return out;
  }
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  out.resize(cut);
  out += "… (";
  switch (value.kind()) {
    case Kind::string:
      out += std::to_string(value.as_string().size()) + " bytes";
      break;
    case Kind::array:
      out += "an array of " + std::to_string(value.as_array().size()) + " members";
      break;
    case Kind::set:
      out += "a set of " + std::to_string(value.as_set().size()) + " members";
      break;
    case Kind::object:
      out += "an object of " + std::to_string(value.as_object().size()) + " members";
      break;
    default:
      out += "a number of " + std::to_string(value.as_number().text().size()) + " characters";
      break;
  }
  return out + ")";
}

namespace {

std::string kind_around(const Value& value, const std::string& content) {
  std::string out(diagnostic_kind(value.kind()));
  if (value.is(Kind::null)) {
    return out;
  }
  return out + '(' + content + ')';
}

}  // namespace

std::string diagnostic(const Value& value) {
  return kind_around(value, value.is(Kind::null) ? std::string() : to_text(value));
}

std::string bounded_diagnostic(const Value& value) {
  if (value.is(Kind::null)) {
    return kind_around(value, {});
  }
  // A number is at most 10,000 digits: written whole, as the language writes it.
  return kind_around(value, value.is(Kind::number) ? to_text(value) : text_for_message(value));
}

}  // namespace ovro_driver_core::rego
