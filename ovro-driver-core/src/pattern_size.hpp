#pragma once

// A regular expression's size measured before RE2 parses it. RE2's parser keeps every character
// class's ranges until the expression around it is complete, so a pattern of many Unicode classes
// (`\pL` written 22,000 times) takes hundreds of megabytes to parse before RE2 finds it too large to
// compile. This pass weighs what a pattern can make, and refuses one that RE2 could not compile anyway.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovro_driver_core {

// The instructions RE2 compiles a pattern into at most, with its default memory (two thirds of 8 MiB
// for the forward program, a quarter of that for instructions of 8 bytes). A pattern weighing more
// could not compile, so refusing it first changes no answer but the memory spent finding out.
inline constexpr std::uint64_t kMaxPatternWeight = (std::uint64_t{8} << 20) * 2 / 3 / 4 / 8;

// RE2's own text for a pattern past its size, when `pattern` is heavier than RE2 compiles with its
// default memory; nothing otherwise (the pattern may still fail to parse for other reasons).
std::optional<std::string> pattern_too_large(std::string_view pattern);

}  // namespace ovro_driver_core
