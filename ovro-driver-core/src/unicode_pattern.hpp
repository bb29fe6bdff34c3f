#pragma once

// A policy pattern's shorthand classes with their Unicode meaning, in the engine's own syntax.

#include <expected>
#include <string>
#include <string_view>

namespace ovro_driver_core {

// The engine sees \d, \w and \s (and their negations) as ASCII only; the rewritten pattern spells each
// out as explicit Unicode ranges. Constructs that cannot keep their meaning are refused with the reason:
// word boundaries, a negated shorthand inside a negated class, and a range that ends in a class.
std::expected<std::string, std::string> unicode_pattern(std::string_view pattern);

}  // namespace ovro_driver_core
