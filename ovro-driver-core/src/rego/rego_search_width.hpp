#pragma once

// How much of a compiled regular expression RE2 can be stepping through at once. Its NFA keeps one
// thread per live instruction and steps each for every byte of text, but only the instructions of the
// positions a match could have reached are ever live together: a Unicode class compiles into hundreds
// of byte ranges, yet at one byte only one UTF-8 path through them is taken. The width counts, from the
// expression's text, what each position can hold live (a literal 1, an ASCII class its items, a class
// reaching beyond ASCII the most any such class was measured to cost), every alternative's together,
// and a counted repetition as many times as it repeats. RE2's DFA, which runs first, does no more work
// per byte than the NFA it falls back to.

#include <cstdint>
#include <string_view>

namespace ovro_driver_core::rego {

// What one position whose class reaches beyond ASCII can cost per byte, in instructions of an ASCII
// class: [\p{Lu}\p{Nd}] over mixed scripts takes about 300 ns a byte in the NFA, a byte range about 7.
inline constexpr std::uint64_t kWideClassWidth = 40;

// The live instructions the search of `pattern` can step through at one byte, at least 1. The text is
// read as RE2 reads the language's syntax; what it cannot parse is counted generously, never less.
std::uint64_t search_width(std::string_view pattern);

// The steps a search of `text_bytes` costs with a program of `program` instructions and `width`: its
// text read, and one step for every kInstructionBytesPerStep bytes × live instructions. The NFA takes
// about 5 to 7 ns per byte and live instruction (random a and b under `a[ab]{1000}c`, a program of
// 1,006 instructions all live), so the default budget searches at most 100 million of them, about half
// a second: the costliest step of any kind, about 200 ns.
inline constexpr std::uint64_t kInstructionBytesPerStep = 32;
std::uint64_t search_steps(std::uint64_t text_bytes, std::uint64_t program, std::uint64_t width);

}  // namespace ovro_driver_core::rego
