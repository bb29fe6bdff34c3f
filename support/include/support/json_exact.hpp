#pragma once

// Integers past 64 bits kept exact, for readers that compare values as written: a call's arguments and
// the input of policies. The plain reading gives such an integer its nearest double, and 2^64 and
// 2^64 + 1 then read alike. Kept exact, it is a wide integer: its normalised decimal text in a binary
// value of its own subtype, a kind no JSON text reads as otherwise. The writers write its digits,
// `typed_equal` compares it by value (it never equals a float, a string or a 64-bit integer), and a
// document made from it holds its nearest double, since documents have no such kind.

#include <expected>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace support::json {

// `parse`, with integers past 64 bits kept as wide integers (of any length: the double overflow that
// refuses a huge real does not apply to them), and a nonzero real too small for a double refused
// ("number underflow parsing '1e-400'") where `parse` reads it as zero.
std::expected<Value, ParseError> parse_exact(std::string_view text, const ParseOptions& options = {});

// `parse_exact`, with every number written with a fraction or an exponent, or past 64 bits, kept as
// the text it was written in: a number text, a binary value of a subtype of its own (of any magnitude:
// 1e400 and 0.1 stay what they spell). For readers that compare numbers as written (policy input).
std::expected<Value, ParseError> parse_exact_numbers(std::string_view text, const ParseOptions& options = {});

// An integer from its decimal text (an optional '-' and digits; leading zeros and "-0" read as the
// number they spell): a 64-bit integer when it fits, else a wide integer.
Value exact_integer(std::string_view decimal);
// The decimal text of a wide integer; nullopt for every other value.
std::optional<std::string_view> wide_integer_text(const Value& value);
// A number text as `parse_exact_numbers` keeps it; the text of one, nullopt for every other value.
Value exact_number(std::string_view text);
std::optional<std::string_view> number_text(const Value& value);
// The nearest double of any number, a wide integer included; nullopt for every other value.
std::optional<double> number_as_double(const Value& value);

}  // namespace support::json
