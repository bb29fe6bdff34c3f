#pragma once

// A Rego evaluator for the subset that permission policies use. Modules are Rego v1 text (`if` before
// every rule body, `contains` for set rules; `import rego.v1` and `import future.keywords…` are
// accepted). The subset: packages and imports of input and data, complete rules with `default`, `if`
// and `else`, several definitions of one rule (across modules of one package too), partial set and
// object rules, functions whose parameters are variables, `:=`, `=` between a variable and a value, `not`,
// comparisons, arithmetic, set operators, `in`, `some … in`, `every`, references with iteration,
// array/object/set literals and comprehensions, and the built-ins abs, array.concat, concat, contains, count,
// endswith, glob.match, indexof, is_array, is_boolean, is_null, is_number, is_object, is_set, is_string,
// lower, max, min, object.get, object.keys, regex.match, replace, split, sprintf, startswith,
// substring, sum, to_number, trim, trim_prefix, trim_space, trim_suffix, type_name and upper.
//
// Modules are added as one set: all are parsed, then checked together, so a module may use the rules,
// functions and sets that any other module of the same call defines, whatever their order (a policy
// folder is added in one call). A later call checks its modules together with those added before.
//
// Anything else is refused when the modules are added, so a policy never half-works: `with`, other
// built-ins (network, clock, randomness, printing among them), recursion between rules (across modules
// too), variables read before they have a value (literals are not reordered), function definitions that
// match a constant argument (`f(1) := "one"`), a complete rule given two different constant values
// without a condition, and v0 syntax, with a message that says so.
// So are, with the line and column, the shapes whose evaluation would nest past a bound: a rule's
// expressions and body may nest at most 1,000 levels, counted as its evaluation nests them (each
// operator of a chain such as `1 + 1 + … + 1` is one level and its operands add theirs; each segment of
// a reference and each member or argument that is not a constant or a name adds its own; a literal of a
// body that may have several solutions, `some … in` or one reading a reference through a name such as
// `x[i]`, adds its own to the literals after it, while one with a single solution ends before the next
// begins and adds nothing to them), brackets at most 64, and a chain of rules and functions using one
// another at most 64 rules (the first rule that begins a longer chain is named). While it runs, an
// evaluation holds rules, functions and comprehensions inside one another at most 64 deep; a call or a
// comprehension counts only while its value is made, so a body may call helpers and make
// comprehensions one after another as often as its budget pays for (each literal tried costs its
// steps, see below). A collection written with constants only is read once, when the module is added,
// and nests nothing. Within those bounds an evaluation fits a thread's stack of kRegoStackBytes (256 KiB
// in an optimised build, below); whatever runs
// deeper on the thread at hand (a deep chain called from a deep body) fails with "evaluation is nested
// too deeply" instead of exhausting the stack.
// A value an evaluation makes holds at most 128 levels of arrays, objects and sets: making a deeper one,
// however it is made (a literal, a function applied to its own results, a comprehension, a set, a
// rule, a built-in's result), fails with "a value is nested too deeply (at most 128 levels)" where it
// is made, so whatever walks a value (freeing, comparing, printing, converting or weighing it) recurses
// at most 128 levels, shared or not. No recursion over what a module holds or an evaluation computes
// goes deeper than these bounds, on any thread.
// And, with the line and column: a package of more than 64 segments, an import path of more than
// 1,000 (an import's path is held once, however many rules use it), a name declared (`:=`, `some`,
// `some … in`, `every`) where the same scope already declared, bound or read it (the body of a
// comprehension or of `every` is a scope of its own and may shadow the names around it; `_` is never
// declared), and a rule or function named input or data, in whichever module it stands. A load is
// held to bounds by the same meters and clock as an evaluation: one that runs out of memory, or
// whose allocations, the libraries it calls included, and what it keeps for the policy (below) pass
// RegoLimits::max_bytes at once, is refused ("the policy ran out of memory while loading"); one whose
// work (the patterns it compiles, charged as below, and the constants it reads) passes
// RegoLimits::max_load_steps, a budget of its own sized for what a company's policy compiles once per
// process, or whose time passes RegoLimits::max_time, is refused ("the policy ran out of its step
// budget while loading"); each names the first module of the set.
//
// Numbers are the language's: each is the exact decimal it was written as (in a module, in the input
// JSON or given to to_number) or that an operation gave it, and keeps that text for printing. They
// compare by exact value (1e23 == 100000000000000000000000, 1 == 1.0, so 1 and 1.0 are one set member
// or key). +, - and * of two whole numbers (values that are integers, however written: 7, 2.0, 1e21,
// 1.5e3), and so sum, are exact at any size (1 + 1e21 is 1000000000000000000001); every other +, -, *
// and every / rounds to a binary float with a 64-bit significand, ties to even. A float result that is
// a whole number is written with all its digits (1048576000 / 1024 is 1024000, 3000000 / 2 is 1500000);
// only any other float result is the shortest text that reads back to it, in %g's layout (0.1 + 0.2 is
// 0.3, 1234567.5 / 1 is 1.2345675e+06). % takes numbers whose values are integers. Errors are the
// language's: "divide by zero", "modulo by zero", "modulo on floating-point number". Bounds: a written
// exponent within ±10^15 (comparing never expands a number, so it costs at most the product of the
// digit counts), a whole number taking part in exact arithmetic or %, once expanded, and a whole-number
// result, exact or float, of at most 10,000 digits, and a float result within a binary exponent of
// ±2^31; past them, an error.
// `set_input` takes a value's numbers as they are held: integers of any size and number texts exactly,
// a double as the shortest text that reads back to it. A call's arguments are read with integers exact
// and other numbers as doubles, so a decimal of more than 17 significant digits reaches a policy as its
// nearest double, and one past a double's range refuses the call. A call's arguments reach the policy
// through `evaluate_input`, which reads them into the input once the evaluation's meters are open:
// the input's values (a step each, their texts and slots as made) and what converting them allocates
// count against the evaluation's own bounds, not beside them; every empty array or object read is one
// shared value.
//
// Built-ins answer the language's value or fail; none answers a third thing. The string built-ins work
// on Unicode scalars as the language does: upper and lower map each scalar by its simple case mapping
// ("ß" stays "ß", "İ" becomes "i"); replace of an empty pattern inserts at every boundary; indexof of
// an empty search fails. sprintf is Go's fmt.Sprintf over the language's own conversion of its
// arguments by their text (an integer within 64 bits is an int, a longer one a *big.Int, any other
// number a float64 or, past the float64 range, its text; a non-string value the language's text of it,
// numbers as their text and strings quoted as Go quotes them), so %f of 1 is "%!f(int=1)", %v of 1.0
// is "1", %v of [1.0] is "[1.0]" and %t of true "%!t(string=true)"; it refuses, rather than guesses,
// explicit argument indexes, '*' widths, %p, %w and zero padding of text. %b, %o, %x and %X write
// integers of at most 4,300 digits and fail on longer ones (that conversion costs the square of the
// length); a width or precision past 1 MiB, or a result longer than 1 MiB, fails.
//
// Evaluation is deterministic (objects and sets iterate in the language's order of values), has a step
// budget, a memory budget, a time bound and bounds on the nesting of the input and of every value it
// makes, and fails closed: a built-in given the wrong kind of argument, two definitions of a complete
// rule that disagree, a value nested too deeply or an exhausted budget are errors, not undefined
// results.
//
// The cost model. A step is what the costliest work takes per step charged, about 200 ns on this
// machine (RE2's NFA under `a[ab]{1000}c`, a chain of float operations); trying a literal or visiting a
// member, a step each, takes 10 to 40 ns. Each kind of work is charged where it is done, before it is
// done, in steps at the rate of its worst shape on this machine (not its typical one), through one
// meter per evaluation, so that the default budget of 3,200,000 steps ends any evaluation within about
// a second (0.7 s at the costliest rate) whatever its input, and a policy reading its arguments once
// with a few operations per member decides over all that a call carries (1 MiB):
// - a literal tried, an operator applied (each of a chain such as `i + 0.5 + … + 0.5`, comparisons and
//   set operators too), a minus sign, a segment of an import's path walked, a member visited by
//   iteration, `in`, `every` or a comprehension, a value compared or visited by a set operator, a value
//   a built-in reads or writes: 1 step each. `x in` a set, and `k, v in` any collection, look the member
//   up (1 step and the comparisons of an ordered search), so an allow-list costs a few steps per name
//   asked about whatever its length; `x in` an array or an object's values visits them;
// - a float operation (every +, -, * not of two whole numbers, every /, abs of a non-integer): 9 more
//   steps, for reading the operands into binary floats and writing the result's shortest text;
// - a byte made or copied: what a literal, a comprehension, a rule, a set operator or a built-in makes
//   (the slots of an array's, a set's or an object's members, each member a literal or a call's
//   arguments copy, the text a built-in writes) counts its bytes, 1 step per 256 of them, and all of
//   them together against the memory budget (RegoLimits::max_bytes, 64 MiB by default; past it,
//   "evaluation exceeded its memory budget"). The estimate is backed by measurement: what the
//   evaluation allocates through operator new, by its own code and by every library it calls (RE2's
//   programs and search caches, the standard library's containers), is counted where it is allocated,
//   and an allocation that would take what the evaluation holds at once past the same bound is refused
//   with the same error; RE2, which cannot be unwound halfway, allocates counted but unrefused, and the
//   evaluation ends as soon as it returns if it held more than the bound at any point (what C
//   libraries allocate with malloc, GMP's digits among them, bounded above, is not counted). Strings,
//   numbers and collections are immutable and shared, never copied: naming a value again (an
//   assignment, a member of a literal, an argument) costs its slot, whatever its size; a rule's or a
//   function's slots count at every use;
// - the answer, written out whole (as JSON and as its text) however much of it is shared, before the
//   evaluation's meters close: 1 step per value in it, and as made its JSON node and a few bytes of
//   text per value and its strings' bytes. A decision asks only for its truth (RegoAnswerForm::truth):
//   the boolean and a diagnostic of a few hundred bytes, charged as the text it writes;
// - text read or written (searched, cased, trimmed, split, joined, printed): 1 step per 16 bytes, and
//   text only compared: 1 per 256. Worst shapes: near misses ("aaa…ab" in "aaa…a"), a cut set of 150,000
//   scalars, a separator or replacement that multiplies the text; each is linear, never the product of two
//   lengths, and a result that can outgrow the arguments (concat, replace, split's pieces, sprintf's, bounded
//   at 1 MiB) is counted before it is built;
// - a number of many digits compared, added, multiplied, divided, taken a modulo of or read by
//   to_number: 1 step per 4 digits of its operands. Worst shape: a million-digit operand, which GMP
//   converts between decimal and binary a little slower than linearly; a number's float is read from
//   its digits once and kept, not at every operation;
// - a regular expression or glob search: 1 step per 32 bytes of text × the instructions it can be
//   stepping through at once, beside its text's read: those of the positions a match could have
//   reached (a literal 1, an ASCII class 1 + 2 per item, one reaching beyond ASCII 40 more, `.` 40,
//   every alternative's together, a counted repetition as often as it repeats), never more than the
//   whole compiled program. A Unicode class compiles into hundreds of byte ranges of which one UTF-8
//   path is taken at a time, so `\p{Lu}\p{Ll}+` is 80 wide, not its 1,617 instructions, and searches
//   a MiB of prose for about 2,700,000 steps. Worst shapes: `a[ab]{1000}c` over random a and b, whose
//   states RE2's DFA cannot keep, so the NFA steps every instruction for every byte, and a class such
//   as [\p{Lu}\p{Nd}] over mixed scripts, about 300 ns a byte for the NFA;
// - an expression compiled: 48 steps per byte of it before anything reads it, then, once weighed, 4
//   steps per instruction it may compile into (its weight, below, with every counted repetition
//   written out as RE2 writes it: `[\p{L}\p{N} ._-]{1,255}` is 255 copies of a class of 1,439), before
//   RE2 parses it. Worst shapes: a glob of `?` (a class per byte), whose compiling grows faster than its
//   length, and a Unicode class written out by a counted repetition, which RE2 compiles at 0.45 to
//   0.8 µs an instruction (bench/rego_ordinary_policies measures it beside the rate): that file-name
//   check (342,000 instructions, 0.15 to 0.25 s) takes under half of an evaluation's budget, and a
//   load's budget (RegoLimits::max_load_steps) pays for ten validators of 64 such letters and more.
//   Every expression, from the input or written in a policy
//   (and a YAML policy's `pattern:`), is weighed before RE2 parses it, since RE2's parser holds every
//   class's ranges until the pattern ends (`\pL` written 22,000 times takes 689 MB to parse before
//   RE2 finds it too large): each class counts the instructions its members compile into alone (the
//   program's bound counts a class of many members as it compiles whole, when that is fewer), every other
//   byte one, and a pattern weighing more than RE2 compiles with its default memory (174,762
//   instructions) is refused with RE2's own "pattern too large - compile failed" before it is parsed.
// What is paid once: a pattern written in a policy (regex.match's pattern written in the call or as
// the value of a rule defined once without a condition, `pattern := "…"`; glob.match's constant glob
// and delimiters) is compiled by the load, once however often it is written, charged to
// the load's steps, and kept with the policy, shared by every evaluation, which only searches it. RE2
// holds a pattern's search caches within the memory it is compiled with: a kept pattern gets room for
// its program and 512 KiB of caches (64 KiB once a load has given out 16 MiB of them; a YAML pattern
// 128 KiB; RE2's default 8 MiB when its program needs it), and the load holds what compiling kept and
// all RE2 may still take for it as it is searched (its DFAs' caches where that memory leaves them room
// for states, and the reverse program where a search may run backwards from a `$`), not the rest of
// that memory, which RE2 needs only to compile within; against its memory bound, so what a policy
// keeps never grows past what its load counted, however many decisions search it. The caches
// a search grows are also counted in the memory of the evaluation that grows them. An expression an
// evaluation compiles (a pattern from the input, a glob's from values) is its own: kept for its later
// calls, up to 16 MiB of them (beyond, the others are dropped and compiled again when needed), all
// within its memory bound, and dropped when it ends.
// A YAML policy is held to the same bounds by the same meters: its load (the parsing, and each
// `pattern:` compiled and kept as a Rego policy's constant pattern is, once per load however many
// rules name it) and each decision (each search charged as above, what its caches grow by counted);
// past them the load is refused and the decision is an evaluation error.
// The rule every built-in keeps: its work and its result are at most a constant times what it is
// charged. The benchmark bench/rego_builtin_work runs each worst shape over 1 MiB of arguments,
// bench/rego_decision_bounds the shapes of literals and copies, and bench/rego_random_policies random
// policies of every construct over random inputs up to 1 MiB, and random shapes of patterns and globs
// from the input, texts built in loops and error paths, reporting each run's worst processor time and
// peak resident memory.
// The count is backed by what is measured at the same points: the time the evaluating thread has run
// (its processor time, so that other work on the machine does not shorten what it may do), looked at
// every 8 steps charged, refuses an evaluation running past
// RegoLimits::max_time (4 s by default, several times what the whole budget takes on this machine) with
// the budget's own error, "evaluation exceeded its step budget". The count ends an evaluation first, so
// an answer does not depend on the clock; the time catches a shape whose work was charged below its
// cost. Reading that time is a system call, dearer than a step, and it runs no faster than the wall
// clock: each look reads the coarse monotonic clock (a few nanoseconds, no system call), and the
// thread's time only once the wall time since its last reading could have taken it past the bound.
// Where a stretch of work starts, the thread's time read earlier in the same tick of the coarse clock
// stands in when there is one (behind by less than a tick, so the bound comes early, never late): a
// driver deciding call after call reads it about once a tick, not once a decision.
//
// regex.match takes the language's regexp syntax, Go's: the few forms RE2 accepts and Go refuses (the
// \C escape, capture names beyond ASCII letters, digits and '_', and a parse tree higher than 1,000
// levels, "expression nests too deeply", counted on the tree Go's parser builds: a capture, a
// repetition, a concatenation and an alternation each add a level over their highest member and a
// literal run or a class is one, a non-capturing group adds none, single characters alternated are one
// class, and an alternation's common literal prefix or leading class is factored out in front of it as
// Go factors it, so 500 nested `(…)*`, 999 captures around `a*` or 998 around `(?:a|ab)` are refused and
// 998 around `a*` or 999 around `(?:a|b)` accepted) are errors, as are Go's refusals. Where the count
// cannot follow Go (classes equal but written differently) it counts higher, never lower.
// A text written about a value, in an error (a key given two values) or in sprintf's conversion of a
// non-string argument, is a bounded prefix of the value's text, never the whole of it: an error shows
// at most 200 bytes of it and the value's size ("… (an array of 2 members)"); sprintf reads no more
// of a text than a result of 1 MiB could print, and converts its arguments one at a time.
// glob.match's delimiters: null means none, an empty array means ".".
//
// A copy shares the compiled modules and the input; copies may be used from different threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace ovro_driver_core {

struct RegoError {
  std::string message;
  std::string module_name;  // the module at fault, when the error is about one
};

// A module's text and the name its messages give it (for a policy file, its path).
struct RegoModule {
  std::string_view name;
  std::string_view source;
};

// The thread stack an evaluation within the bounds above fits in, with a module's parsing, checking and
// dropping, on this build: 256 KiB where the compiler optimises. An unoptimised or sanitized build
// (the asan and tsan presets build without optimisation) keeps every temporary in a frame of its own
// and gives frames room around them, so the same nesting takes several times the stack there; the
// evaluator's own stack allowance and reserve scale with it. Such a build also runs the same work
// tens of times slower (the thread sanitizer checks every access), so the default time bound, set
// for the optimised build, scales by kRegoTimeScale.
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kRegoFrameScale = 8;
inline constexpr int kRegoTimeScale = 50;
#else
inline constexpr std::size_t kRegoFrameScale = 1;
inline constexpr int kRegoTimeScale = 1;
#endif
inline constexpr std::size_t kRegoStackBytes = 256 * 1024 * kRegoFrameScale;

struct RegoLimits {
  std::uint64_t max_steps = 3'200'000;         // units of work (see above), per evaluation
  // Units of work a load may do (parsing, the constants it reads, the patterns it compiles once for
  // the policy to keep): about what ten validators of Unicode classes under counted repetitions
  // (`[\p{L}\p{N} ._-]{1,64}`, `[\p{L}\p{M}\p{N}\p{P}\p{Zs}]{1,128}`) cost together, once per process.
  std::uint64_t max_load_steps = 8'000'000;
  std::uint64_t max_bytes = 64 * 1024 * 1024;  // made or copied, in all, per evaluation
  // Time one evaluation may run, checked as its steps are charged; well past what the steps take.
  std::chrono::milliseconds max_time{4'000 * kRegoTimeScale};
  // The clock that time is read from; null for the evaluating thread's processor time.
  std::chrono::steady_clock::time_point (*clock)() = nullptr;
  std::size_t max_input_depth = 64;  // nesting of arrays and objects in the input
};

// A member of an input document read when an evaluation begins. Top-level keys of an object value
// beginning with `omit_prefix`, when it is not empty, are left out.
struct RegoInputMember {
  std::string_view name;
  const support::json::Value* value = nullptr;
  std::string_view omit_prefix;
};

// A defined result.
struct RegoAnswer {
  support::json::Value json;    // sets become arrays in their order; null in the truth form
  std::optional<bool> boolean;  // the value, when it is a boolean
  std::string diagnostic;       // the value's kind and content: String("yes"), Set({1, 2}), Null
};

// What an evaluation writes of its answer, inside its meters: `whole`, the JSON and the whole text,
// each value charged as written; `truth`, what a decision reads of it, the boolean and the diagnostic
// with its content cut to a few hundred bytes ("Array([1, 2, … (an array of 90000 members))"), a
// number's digits whole.
enum class RegoAnswerForm : std::uint8_t { whole, truth };

class RegoEvaluator {
 public:
  explicit RegoEvaluator(RegoLimits limits = {});

  // Parses every module, then checks them and those added before as one set; on failure nothing is
  // added. The message begins with the faulty module's name and the line and column where that helps.
  // Which fault is named does not depend on chance: the first syntax error in the order given, else the
  // first fault met checking the modules in that order.
  std::expected<void, RegoError> add_modules(std::span<const RegoModule> modules);
  // One module, as a set of its own.
  std::expected<void, RegoError> add_module(std::string_view name, std::string_view source) {
    const RegoModule one{name, source};
    return add_modules({&one, 1});
  }

  // The input is converted here, before any evaluation: what it takes is the caller's. A call's
  // arguments go in through evaluate_input instead, read inside the evaluation's bounds.
  std::expected<void, RegoError> set_input(const support::json::Value& input);
  std::expected<void, RegoError> set_input_json(std::string_view json_text);

  // The value of a rule named by a path such as "data.ovro.policy.allow"; std::nullopt when it is
  // undefined (no module defines it, or no definition applies and there is no default).
  std::expected<std::optional<RegoAnswer>, RegoError> evaluate(std::string_view rule_path,
                                                               RegoAnswerForm form = RegoAnswerForm::whole) const;
  // The same over an input document that is an object of these members, converted from JSON once the
  // evaluation's meters are open: reading the input is counted in the evaluation's steps, time and
  // memory, against the same bounds (a member is at most max_input_depth - 1 deep). Any input set
  // before is not used.
  std::expected<std::optional<RegoAnswer>, RegoError> evaluate_input(
      std::string_view rule_path, std::span<const RegoInputMember> input,
      RegoAnswerForm form = RegoAnswerForm::whole) const;

 private:
  struct Modules;
  struct Input;
  std::expected<void, RegoError> add_modules_or_throw(std::span<const RegoModule> modules);
  std::shared_ptr<const Modules> modules_;
  std::shared_ptr<const Input> input_;
  RegoLimits limits_;
};

}  // namespace ovro_driver_core
