#pragma once

// sprintf as the policy language defines it: Go's fmt.Sprintf over the arguments converted the way the
// language converts them. A number that is an integer within 64 bits is a Go int, a longer integer a
// *big.Int, any other number a float64, a string a string, and every other value the string of its
// policy text (so %t of true is "%!t(string=true)"). Verbs, flags, width and precision follow fmt,
// bad verbs and missing or extra arguments included.
//
// A number's text decides its Go type: digits are an int or a *big.Int, any other text a float64, or
// its own text as a string past the float64 range (so %v of 1e400 is "1e400").
//
// What has no single answer is an error, never a guess: explicit argument indexes and '*' widths, %p
// and %w, zero padding of text (fmt's own documentation and its code disagree there), %x with a
// precision of a float, and '#' with %v of a float.
//
// The result is bounded: a width or precision past kMaxSprintfBytes, or a result longer than that, is
// an error, so a format cannot ask for more memory than that whatever its numbers say.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {

inline constexpr std::size_t kMaxSprintfBytes = std::size_t{1} << 20;

// Throws EvalError (rego_builtins.hpp) with a message that begins "sprintf: ".
std::string go_sprintf(const std::string& format, std::span<const Value> args);

// A string as Go's strconv.Quote writes it: printable scalars as they are, the rest escaped.
void append_go_quoted(std::string& out, std::string_view s);

}  // namespace ovro_driver_core::rego
