#pragma once

// Values of the policy language: JSON's kinds plus sets. Strings and composite values are immutable and
// shared, so copying a value (an assignment, a member of a literal, a built-in's argument) costs the same
// whatever its size. Every value has a place in one total order (kinds first: null, boolean,
// number, string, array, object, set), which keeps object and set iteration deterministic.
//
// A composite value knows its depth from the moment it is made, and none is made deeper than
// kMaxValueDepth: making one throws EvalError. Whatever walks a value (freeing it, comparing, printing,
// converting, weighing) recurses once per level, so this bound is what keeps every such walk within
// a small stack, whatever an evaluation computes.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rego/rego_meter.hpp"
#include "rego/rego_number.hpp"
#include "support/json.hpp"

namespace ovro_driver_core::rego {

// An evaluation error: a built-in given the wrong kind, a bound passed. Evaluation ends with it.
struct EvalError {
  std::string message;
};

// Levels of arrays, objects and sets one value may hold (a scalar is 0, [1] is 1). A walk takes a few
// hundred bytes of stack per level at most, so one at the bound fits the room kept below an evaluation
// on a thread of kRegoStackBytes (256 KiB in an optimised build); a policy's values, even ones that wrap
// an input nested to its bound, stay far below it.
inline constexpr std::uint32_t kMaxValueDepth = 128;

enum class Kind : std::uint8_t { null, boolean, number, string, array, object, set };

class Value;
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const;
};
using Array = std::vector<Value>;
using Object = std::map<Value, Value, ValueLess>;
using Set = std::set<Value, ValueLess>;

class Value {
 public:
  Value() = default;
  explicit Value(bool b) : data_(b) {}
  explicit Value(Number n) : data_(n) {}
  explicit Value(std::string s) : data_(std::make_shared<const std::string>(std::move(s))) {}
  // Each throws EvalError when the value would be deeper than kMaxValueDepth.
  explicit Value(Array a);
  explicit Value(Object o);
  explicit Value(Set s);
  static Value integer(std::int64_t v) { return Value(Number::of(v)); }
  static Value string(std::string_view s) { return Value(std::string(s)); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is(Kind k) const { return kind() == k; }
  bool is_true() const { return kind() == Kind::boolean && std::get<bool>(data_); }
  bool is_false() const { return kind() == Kind::boolean && !std::get<bool>(data_); }
  // Levels of composites: 0 for a scalar, 1 + the deepest member's for an array, object or set.
  std::uint32_t depth() const { return depth_; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return *std::get<std::shared_ptr<const std::string>>(data_); }
  const Array& as_array() const { return *std::get<std::shared_ptr<const Array>>(data_); }
  const Object& as_object() const { return *std::get<std::shared_ptr<const Object>>(data_); }
  const Set& as_set() const { return *std::get<std::shared_ptr<const Set>>(data_); }

 private:
  std::variant<std::monostate, bool, Number, std::shared_ptr<const std::string>, std::shared_ptr<const Array>,
               std::shared_ptr<const Object>, std::shared_ptr<const Set>>
      data_;
  std::uint32_t depth_ = 0;
};

// The total order: negative, zero or positive. It charges this thread's meter (see rego_meter.hpp) a
// step for every value it visits and one for every kMadeBytesPerStep bytes of string it reads: sets,
// objects, membership and built-ins all compare, and their work is counted where it is done.
int compare(const Value& a, const Value& b);

inline bool operator==(const Value& a, const Value& b) {
  return compare(a, b) == 0;
}
inline bool ValueLess::operator()(const Value& a, const Value& b) const {
  return compare(a, b) < 0;
}

// What making a value costs in bytes: its own at the top level (a string's text, the slots of a
// collection's members), not those of the values it shares.
std::uint64_t made_bytes(const Value& value);
inline constexpr std::uint64_t kArraySlotBytes = sizeof(Value);
inline constexpr std::uint64_t kSetSlotBytes = sizeof(Value) + 32;  // a tree node's links and colour
inline constexpr std::uint64_t kObjectSlotBytes = 2 * sizeof(Value) + 32;

std::string_view kind_name(Kind kind);        // "null", "boolean", … as type_name gives them
std::string_view diagnostic_kind(Kind kind);  // "Null", "Boolean", … for diagnostics

// A JSON value into a policy value; objects nested deeper than `max_depth` are refused. The top-level
// keys of an object beginning with `omit_prefix`, when it is not empty, are left out.
std::expected<Value, std::string> from_json(const support::json::Value& json, std::size_t max_depth,
                                            std::string_view omit_prefix = {});
// The exact value a finite double holds (0.1 is 0.1000000000000000055511151231257827…), for readers
// that order doubles as the binary values they are rather than as the text they were read from.
Value exact_real(double d);
// Sets become arrays in their order; object keys that are not strings are written as their text.
support::json::Value to_json(const Value& value);
// The language's own text of a value: JSON-like, with numbers in their own text, strings quoted as Go
// quotes them, sets as {a, b} and the empty set as set().
std::string to_text(const Value& value);
// Writes the text, stopping soon after `out` holds `limit` bytes (it may end a little past it).
void append_text(std::string& out, const Value& value, std::size_t limit = SIZE_MAX);
// The text's first `max_bytes` bytes at least (all of it when shorter), written no further than that,
// however large the value: what a message or a bounded result needs of it.
std::string text_prefix(const Value& value, std::size_t max_bytes);
// The value as an error message shows it: its text when short, else the text's beginning and the
// value's size ("[[\"aaa…… (an array of 2 members)"); never the whole of a large value.
std::string text_for_message(const Value& value);
// Kind(content), e.g. String("yes"), Number(1), Set({1}).
std::string diagnostic(const Value& value);
// The same with the content as text_for_message writes it, a few hundred bytes whatever the value's
// size; a number, at most 10,000 digits, whole.
std::string bounded_diagnostic(const Value& value);

}  // namespace ovro_driver_core::rego
