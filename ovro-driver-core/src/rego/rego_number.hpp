#pragma once

// Numbers of the policy language. A number is exact: the decimal it was written as (a literal, an input
// number, a to_number string) or the text an operation gave it. Numbers compare by exact value, so 1e23
// equals 100000000000000000000000 and 1 equals 1.0, while each keeps its own text for printing.
// + - * on two whole numbers (values that are integers, however written: 2.0 and 1e21 are) is exact at
// any size; any other arithmetic rounds to a binary float with a 64-bit significand (nearest, ties to
// even), and the result is that float's text: all its digits when it is a whole number, else the
// shortest text that reads back to it.
//
// Bounds, so that outside input cannot make a number expensive: a written exponent lies within
// ±kMaxDecimalExponent (the value is never expanded: comparing two numbers costs at most the product
// of their digit counts); a whole number that exact arithmetic or % expands, and a whole-number result
// (exact or float), has at most kMaxIntegerDigits digits; a float result lies within the binary
// exponent range of ±2^31.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovro_driver_core::rego {

inline constexpr std::int64_t kMaxDecimalExponent = 1'000'000'000'000'000;
inline constexpr std::size_t kMaxIntegerDigits = 10'000;

class Number {
 public:
  Number() = default;
  static Number of(std::int64_t v) {
    Number n;
    n.small_ = v;
    return n;
  }
  // JSON's number grammar, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the text kept as given.
  static std::expected<Number, std::string> from_text(std::string_view text);

  // Written as an integer (digits only) or an exact integer result: arithmetic on two of them is exact.
  bool is_integer() const;
  // The exact value as a 64-bit integer when it is an integer that fits (2.0 and 1e2 included).
  std::optional<std::int64_t> as_int64() const;
  // -1, 0 or 1.
  int sign() const;
  // The nearest double (±infinity past its range).
  double to_double() const;
  // The language's text: as written, or as computed.
  std::string text() const;
  void append_text(std::string& out) const;

  // The same number with the other sign, its text kept (written with or without the '-').
  Number negated() const;

  friend int compare(const Number& a, const Number& b);

  struct Wide;

 private:
  std::int64_t small_ = 0;
  std::shared_ptr<const Wide> wide_;  // null: the integer small_
  friend struct NumberAccess;
};

int compare(const Number& a, const Number& b);

enum class ArithmeticOp : std::uint8_t { add, sub, mul, div, mod };
// The operation's result, or the language's error ("divide by zero", "modulo by zero", "modulo on
// floating-point number") or a bound's.
std::expected<Number, std::string> arithmetic(ArithmeticOp op, const Number& a, const Number& b);
// An integer stays exact; any other number goes through the float.
std::expected<Number, std::string> absolute(const Number& n);

}  // namespace ovro_driver_core::rego
