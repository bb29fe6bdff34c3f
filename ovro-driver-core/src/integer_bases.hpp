#pragma once

// Integers of any length written in another base. Converting between decimal and a power-of-two base
// here costs the square of the length, and a call's arguments may hold millions of digits, so every
// conversion stops at a fixed number of decimal digits and the caller refuses the value with a message.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovro_driver_core {

// Decimal digits of the largest integer converted between bases.
inline constexpr std::size_t kMaxConvertedDigits = 4300;

// Digits in base 2, 8 or 16 (no sign, no prefix, leading zeros allowed) as decimal digits without
// leading zeros; nullopt when the value has more than kMaxConvertedDigits decimal digits.
std::optional<std::string> decimal_of_digits(std::string_view digits, int base);

// A decimal integer (an optional '-' and digits) in hexadecimal, lower or upper case; nullopt when it
// has more than kMaxConvertedDigits digits after its leading zeros.
std::optional<std::string> hex_of_decimal(std::string_view decimal, bool upper);

// The exact digits of an unsigned decimal literal with a fraction or an exponent ("1.5e400", ".5e3",
// "2.e9"), when it is an integer of at most kMaxConvertedDigits digits: digits, optionally '.' and
// digits (one side may be empty), optionally 'e' or 'E', a sign and digits.
std::optional<std::string> integer_digits_of_literal(std::string_view text);

}  // namespace ovro_driver_core
