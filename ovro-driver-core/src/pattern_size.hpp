#pragma once

// A regular expression's size measured before RE2 parses it. RE2's parser keeps every character
// class's ranges until the expression around it is complete, so a pattern of many Unicode classes
// (`\pL` written 22,000 times) takes hundreds of megabytes to parse before RE2 finds it too large to
// compile. This pass weighs what a pattern can make, and refuses one that RE2 could not compile anyway;
// it also bounds the program RE2 will compile, so that compiling it is charged before it is done.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace ovro_driver_core {

// The instructions RE2 compiles a pattern into at most, with its default memory (two thirds of 8 MiB
// for the forward program, a quarter of that for instructions of 8 bytes). A pattern weighing more
// could not compile, so refusing it first changes no answer but the memory spent finding out.
inline constexpr std::uint64_t kMaxPatternWeight = (std::uint64_t{8} << 20) * 2 / 3 / 4 / 8;

// What a pattern weighs before RE2 parses it: `weight`, each class the instructions it compiles into
// alone and every other byte one, which RE2's parser holds at most; and `instructions`, that weight
// with every counted repetition written out as RE2 writes it (`x{1,255}` is 255 copies of x), which
// bounds the program RE2 compiles and the work of compiling it.
struct PatternWeight {
  std::uint64_t weight = 0;
  std::uint64_t instructions = 0;
  // Counted repetitions nested to a product past 1,000 (`(?:a{1000}){1000}`), which RE2 and the
  // language refuse as they parse: such a pattern is never compiled, so its instructions cost nothing.
  bool counts_refused = false;
  // RE2's own text for a pattern heavier than it compiles with its default memory.
  std::optional<std::string> too_large() const;
};
PatternWeight weigh_pattern(std::string_view pattern);

// Steps (the policy budget's unit, see rego.hpp) charged for an expression of `bytes` before anything
// reads it (weighing it included), and for its compiling once it is weighed, at the rate of RE2's
// costliest compiling per instruction it may write.
std::uint64_t expression_steps(std::size_t bytes);
std::uint64_t compile_steps(const PatternWeight& weight);  // 0 when it is refused as it parses

// Search caches a pattern kept with a loaded policy may grow to, beside its program: room for RE2's
// DFA over Unicode classes (`^\p{L}+$` searches 128 KiB of mixed scripts in 0.6 ms with it, 4.5 ms in
// half of it), for the first kLoadSearchBytes of a load's patterns; the rest get kFewSearchBytes, so
// that a policy of a hundred patterns still loads within its bound.
inline constexpr std::int64_t kKeptSearchBytes = 512 * 1024;
inline constexpr std::int64_t kLoadSearchBytes = 16 * 1024 * 1024;
inline constexpr std::int64_t kFewSearchBytes = 64 * 1024;
// RE2's memory for a pattern kept with a loaded policy: room for the program `weight` bounds and for
// `search_bytes` of search caches, never more than RE2's default. RE2 holds the pattern's caches
// within it, so what a kept pattern ever holds is known when it is compiled.
std::int64_t kept_max_mem(const PatternWeight& weight, std::int64_t search_bytes);
// What RE2 may still allocate for a compiled pattern as it is searched, beside what compiling it kept
// (which is measured): its DFAs' caches as RE2 divides its memory between them, none for a DFA whose
// work queues leave no room for states, and the third of its memory kept for the reverse program, which
// RE2 builds only to search backwards from a `$`. A kept pattern is charged what compiling it kept plus
// this room, not its whole memory, most of which RE2 only needs room to compile within.
std::int64_t search_room(const re2::RE2& compiled);
// Where the bracket class opened at `open` ends, past its ']' (its first ']', after an optional '^', is a
// member; escapes and [:name:] are skipped); the pattern's size when it never closes.
std::size_t class_close(std::string_view p, std::size_t open);
// Whether a search of `pattern` without submatches may build RE2's reverse program: it may be anchored
// at its end and is not anchored at its start.
bool may_search_backwards(std::string_view pattern);
// The scalars a text must number, for a pattern kept as a class run (class_run): `max` is the
// largest count of type's range when the repetition has no upper bound.
struct ScalarCount {
  std::uint32_t min = 0;
  std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  bool admits(std::string_view text) const;
};
// A pattern that is one class counted over the whole text, as most validators are written
// (`^[\p{L}\p{N} ._-]{1,64}$`, `\A\w{3,}\z`). RE2 writes a counted repetition out copy by copy, so a
// Unicode class under {1,255} compiles into 340,000 instructions and takes a tenth of a second; the
// texts it matches are those the class repeated freely matches (`^[\p{L}\p{N} ._-]*$`, one copy,
// 1,300 instructions, compiled in a millisecond) that number between the bounds' scalars, each match
// of a class being one UTF-8 scalar. `pattern` is that free repetition, compiled and searched in the
// written pattern's place; nothing when the pattern has another shape or a count RE2 would not read as
// one (a leading zero, past 1,000, a minimum past the maximum), which is left to RE2 as written.
struct ClassRun {
  std::string pattern;
  ScalarCount count;
};
std::optional<ClassRun> class_run(std::string_view pattern);
// RE2's default memory for one expression.
inline constexpr std::int64_t kDefaultMaxMem = std::int64_t{8} << 20;

}  // namespace ovro_driver_core
