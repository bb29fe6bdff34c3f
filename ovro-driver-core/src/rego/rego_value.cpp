#include "rego/rego_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/json_exact.hpp"

namespace ovro_driver_core::rego {
namespace {

// -1, 0 or 1 for an integer's decimal text.
int sign_of(std::string_view text) {
  return text.starts_with('-') ? -1 : (text == "0" ? 0 : 1);
}

int compare_decimal(std::string_view a, std::string_view b) {
  const int sa = sign_of(a);
  const int sb = sign_of(b);
  if (sa != sb) {
    return sa < sb ? -1 : 1;
  }
  const std::string_view ma = a.substr(sa < 0 ? 1 : 0);
  const std::string_view mb = b.substr(sb < 0 ? 1 : 0);
  int magnitude = ma.size() != mb.size() ? (ma.size() < mb.size() ? -1 : 1) : ma.compare(mb);
  magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  return sa < 0 ? -magnitude : magnitude;
}

int compare_numbers(const Number& a, const Number& b) {
  if (!a.big.empty() || !b.big.empty()) {
    auto exact_a = integer_text(a);
    auto exact_b = integer_text(b);
    if (exact_a && exact_b) {
      return compare_decimal(*exact_a, *exact_b);
    }
    // The other is a fraction, well inside the 64-bit range, so doubles decide. It is never an infinity
    // standing for a huge integer: a literal past the float range is read as its exact integer, and
    // arithmetic that leaves the range fails.
    const double x = a.as_double();
    const double y = b.as_double();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.integral && b.integral) {
    return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  }
  // A long double holds every 64-bit integer exactly, so 2^63 - 1 and 2^63 stay apart.
  long double x = a.integral ? static_cast<long double>(a.i) : static_cast<long double>(a.d);
  long double y = b.integral ? static_cast<long double>(b.i) : static_cast<long double>(b.d);
  return x < y ? -1 : (x > y ? 1 : 0);
}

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

void append_number(std::string& out, const Number& n) {
  if (!n.big.empty()) {
    out += n.big;
    return;
  }
  if (n.integral) {
    out += std::to_string(n.i);
    return;
  }
  out += support::json::write_compact(support::json::Value(n.d));
}

template <typename Range>
void append_items(std::string& out, const Range& items, char open, char close) {
  out += open;
  bool first = true;
  for (const auto& item : items) {
    out += first ? "" : ", ";
    first = false;
    append_text(out, item);
  }
  out += close;
}

void append_string(std::string& out, const std::string& s) {
  support::json::append_compact(out, support::json::Value(s));
}

}  // namespace

std::optional<std::string> integer_text(const Number& n) {
  if (!n.big.empty()) {
    return n.big;
  }
  if (n.integral) {
    return std::to_string(n.i);
  }
  if (!std::isfinite(n.d) || std::trunc(n.d) != n.d) {
    return std::nullopt;
  }
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n.d, std::chars_format::fixed, 0);
  std::string text(buffer, end);
  return text == "-0" ? std::string("0") : text;
}

Number Number::of_decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::string_view digits = text.substr(negative ? 1 : 0);
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  std::string normal = (negative && digits != "0" ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  if (ec == std::errc() && end == normal.data() + normal.size()) {
    return of(value);
  }
  Number out = of(std::strtod(normal.c_str(), nullptr));
  out.big = std::move(normal);
  return out;
}

Number Number::negated() const {
  if (!big.empty()) {
    Number out = of_decimal(big.starts_with('-') ? big.substr(1) : "-" + big);
    out.spelled_as_real = spelled_as_real;
    return out;
  }
  if (integral) {
    return i == std::numeric_limits<std::int64_t>::min() ? of_decimal(std::to_string(i).substr(1)) : of(-i);
  }
  return of(-d);
}

std::optional<std::int64_t> Number::as_integer() const {
  if (integral) {
    return i;
  }
  // 2^63 is exact as a double; anything at or past it does not fit.
  if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

namespace {
thread_local CompareMeter* current_meter = nullptr;

void count_compare(std::uint64_t units) {
  if (CompareMeter* m = current_meter; m != nullptr) {
    m->counter += units;
    if (m->counter > m->limit) {
      m->exhausted();
    }
  }
}
}  // namespace

void count_work(std::uint64_t units) {
  // A size computed from adversarial lengths may be near the top of the range: the sum must not wrap.
  count_compare(std::min(units, std::numeric_limits<std::uint64_t>::max() / 2));
}

CompareMeter::CompareMeter(std::uint64_t& counter_, std::uint64_t limit_, void (*exhausted_)())
    : counter(counter_), limit(limit_), exhausted(exhausted_), previous_(current_meter) {
  current_meter = this;
}

CompareMeter::~CompareMeter() {
  current_meter = previous_;
}

int compare(const Value& a, const Value& b) {
  count_compare(1);
  if (a.kind() != b.kind()) {
    return static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  }
  switch (a.kind()) {
    case Kind::null:
      return 0;
    case Kind::boolean:
      return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    case Kind::number:
      return compare_numbers(a.as_number(), b.as_number());
    case Kind::string: {
      count_compare(std::min(a.as_string().size(), b.as_string().size()) / kBytesPerStep);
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

std::expected<Value, std::string> from_json(const support::json::Value& json, std::size_t max_depth) {
  using support::json::Value;
  switch (json.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return rego::Value();
    case Value::value_t::boolean:
      return rego::Value(json.get<bool>());
    case Value::value_t::number_integer:
      return rego::Value::integer(json.get<std::int64_t>());
    case Value::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return rego::Value::integer(static_cast<std::int64_t>(u));
      }
      return rego::Value(Number::of_decimal(std::to_string(u)));
    }
    case Value::value_t::number_float:
      return rego::Value::real(json.get<double>());
    case Value::value_t::string:
      return rego::Value(json.get<std::string>());
    case Value::value_t::binary:
      if (auto digits = support::json::wide_integer_text(json)) {
        return rego::Value(Number::of_decimal(*digits));
      }
      return std::unexpected(std::string("binary values are not JSON"));
    case Value::value_t::array:
    case Value::value_t::object:
      break;
  }
  if (max_depth == 0) {
    return std::unexpected(std::string("input is nested too deeply"));
  }
  if (json.is_array()) {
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
  Object members;
  for (auto it = json.begin(); it != json.end(); ++it) {
    auto converted = from_json(it.value(), max_depth - 1);
    if (!converted) {
      return converted;
    }
    members.emplace_hint(members.end(), rego::Value(it.key()), std::move(*converted));
  }
  return rego::Value(std::move(members));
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
      if (!n.big.empty()) {
        return support::json::exact_integer(n.big);
      }
      return n.integral ? Json(n.i) : Json(n.d);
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

void append_text(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::number:
      append_number(out, value.as_number());
      return;
    case Kind::string:
      append_string(out, value.as_string());
      return;
    case Kind::array:
      append_items(out, value.as_array(), '[', ']');
      return;
    case Kind::set:
      if (value.as_set().empty()) {
        out += "set()";
        return;
      }
      append_items(out, value.as_set(), '{', '}');
      return;
    case Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        out += first ? "" : ", ";
        first = false;
        append_text(out, key);
        out += ": ";
        append_text(out, member);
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

std::string diagnostic(const Value& value) {
  std::string out(diagnostic_kind(value.kind()));
  if (value.is(Kind::null)) {
    return out;
  }
  out += '(';
  append_text(out, value);
  out += ')';
  return out;
}

}  // namespace ovro_driver_core::rego
