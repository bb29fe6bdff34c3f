#include "rego/rego_builtins.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "pattern_size.hpp"
#include "rego/rego_format.hpp"
#include "rego/rego_go_height.hpp"
#include "rego/rego_program.hpp"
#include "rego/rego_search_width.hpp"
#include "support/allocation_meter.hpp"
#include "support/json_exact.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core::rego {
namespace {

using Args = std::span<const Value>;

[[noreturn]] void fail(std::string message) {
  throw EvalError{std::move(message)};
}

const std::string& string_arg(const Term& call, Args args, std::size_t i) {
  if (!args[i].is(Kind::string)) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be a string, got " +
         std::string(kind_name(args[i].kind())));
  }
  return args[i].as_string();
}

const Number& number_arg(const Term& call, Args args, std::size_t i) {
  if (!args[i].is(Kind::number)) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be a number, got " +
         std::string(kind_name(args[i].kind())));
  }
  return args[i].as_number();
}

std::int64_t integer_arg(const Term& call, Args args, std::size_t i) {
  auto n = number_arg(call, args, i).as_int64();
  if (!n) {
    fail(call.name + ": argument " + std::to_string(i + 1) + " must be an integer");
  }
  return *n;
}

// The members of an array or a set, in order.
std::vector<Value> members_arg(const Term& call, Args args, std::size_t i) {
  if (args[i].is(Kind::array) || args[i].is(Kind::set)) {
    count_made((args[i].is(Kind::array) ? args[i].as_array().size() : args[i].as_set().size()) *
               kArraySlotBytes);
  }
  if (args[i].is(Kind::array)) {
    return args[i].as_array();
  }
  if (args[i].is(Kind::set)) {
    return {args[i].as_set().begin(), args[i].as_set().end()};
  }
  fail(call.name + ": argument " + std::to_string(i + 1) + " must be an array or a set, got " +
       std::string(kind_name(args[i].kind())));
}

std::u32string scalars(const std::string& s) {
  return support::unicode::decode_utf8(s).value_or(U"");
}

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    out += support::unicode::encode_utf8(c);
  }
  return out;
}

Value str(std::string s) {
  return Value(std::move(s));
}

// Steps for `bytes` of text about to be written, charged before writing them.
void count_bytes(std::uint64_t bytes) {
  count_work(bytes / kBytesPerStep);
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// The first `needle` in `text` at or after `from`, in time linear in what it reads (glibc's memmem is
// the two-way search), never the product of the two lengths. An empty needle is found at `from`.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (needle.empty()) {
    return from <= text.size() ? from : std::string_view::npos;
  }
  if (from >= text.size()) {
    return std::string_view::npos;
  }
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// How many times `needle` (not empty) occurs in `text` without overlapping, counted from the left.
std::uint64_t occurrences(std::string_view text, std::string_view needle) {
  std::uint64_t n = 0;
  for (auto at = find_text(text, needle); at != std::string_view::npos;
       at = find_text(text, needle, at + needle.size())) {
    ++n;
  }
  return n;
}

std::size_t scalar_count(std::string_view s) {
  return support::unicode::count_scalars(s).value_or(s.size());
}

// Strings --------------------------------------------------------------------------------------------

std::optional<Value> count(const Term& call, Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::string:
      return Value::integer(
          static_cast<std::int64_t>(support::unicode::count_scalars(v.as_string()).value_or(0)));
    case Kind::array:
      return Value::integer(static_cast<std::int64_t>(v.as_array().size()));
    case Kind::object:
      return Value::integer(static_cast<std::int64_t>(v.as_object().size()));
    case Kind::set:
      return Value::integer(static_cast<std::int64_t>(v.as_set().size()));
    default:
      fail(call.name + ": argument 1 must be a string or a collection, got " +
           std::string(kind_name(v.kind())));
  }
}

std::optional<Value> startswith(const Term& c, Args a) {
  return Value(string_arg(c, a, 0).starts_with(string_arg(c, a, 1)));
}
std::optional<Value> endswith(const Term& c, Args a) {
  return Value(string_arg(c, a, 0).ends_with(string_arg(c, a, 1)));
}
std::optional<Value> contains(const Term& c, Args a) {
  return Value(find_text(string_arg(c, a, 0), string_arg(c, a, 1)) != std::string_view::npos);
}
// Scalar by scalar with the simple mappings, as the language maps case: "ß" stays "ß" in upper case
// and "İ" becomes "i", so a mapped string keeps its number of scalars.
std::string map_scalars(const std::string& s, char32_t (*mapping)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (char32_t ch : scalars(s)) {
    out += support::unicode::encode_utf8(mapping(ch));
  }
  return out;
}
std::optional<Value> lower(const Term& c, Args a) {
  return str(map_scalars(string_arg(c, a, 0), support::unicode::simple_lower));
}
std::optional<Value> upper(const Term& c, Args a) {
  return str(map_scalars(string_arg(c, a, 0), support::unicode::simple_upper));
}

// The scalars of a cut set, looked up in constant time whatever the set's length: a scan of a long set
// for every trimmed scalar would cost the product of the two lengths. A long set is a bitmap in pages
// of 256 scalars, made only for the pages it uses, so building it costs its length, not the range.
class CutSet {
 public:
  explicit CutSet(std::u32string_view cut) : cut_(cut) {
    if (cut.size() <= kScanned) {
      return;
    }
    page_of_.assign((0x10FFFF >> 8) + 1, 0);
    pages_.emplace_back();  // page 0: the empty one, for every page the set does not touch
    for (char32_t ch : cut) {
      std::uint32_t& page = page_of_[ch >> 8];
      if (page == 0) {
        page = static_cast<std::uint32_t>(pages_.size());
        pages_.emplace_back();
      }
      pages_[page][(ch & 0xFF) >> 6] |= std::uint64_t{1} << (ch & 63);
    }
  }
  bool has(char32_t ch) const {
    if (cut_.empty()) {
      return support::unicode::is_white_space(ch);
    }
    if (page_of_.empty()) {
      return cut_.find(ch) != std::u32string_view::npos;
    }
    if (ch > 0x10FFFF) {
      return false;
    }
    return ((pages_[page_of_[ch >> 8]][(ch & 0xFF) >> 6] >> (ch & 63)) & 1) != 0;
  }

 private:
  static constexpr std::size_t kScanned = 16;
  std::u32string_view cut_;
  std::vector<std::uint32_t> page_of_;
  std::vector<std::array<std::uint64_t, 4>> pages_;
};

std::u32string_view trim_view(std::u32string_view s, std::u32string_view cut, bool left, bool right) {
  const CutSet set(cut);
  auto in_cut = [&](char32_t ch) { return set.has(ch); };
  while (left && !s.empty() && in_cut(s.front())) {
    s.remove_prefix(1);
  }
  while (right && !s.empty() && in_cut(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<Value> trim_space(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  return str(utf8(trim_view(s, U"", true, true)));
}
std::optional<Value> trim(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  auto cut = scalars(string_arg(c, a, 1));
  if (cut.empty()) {
    return str(a[0].as_string());
  }
  return str(utf8(trim_view(s, cut, true, true)));
}
std::optional<Value> trim_prefix(const Term& c, Args a) {
  std::string_view s = string_arg(c, a, 0);
  const auto& p = string_arg(c, a, 1);
  return str(std::string(s.starts_with(p) ? s.substr(p.size()) : s));
}
std::optional<Value> trim_suffix(const Term& c, Args a) {
  std::string_view s = string_arg(c, a, 0);
  const auto& p = string_arg(c, a, 1);
  return str(std::string(s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s));
}

// What each piece of split's result holds beside its slot and its text: a string of its own, shared.
constexpr std::uint64_t kPieceBytes = sizeof(std::string) + 32;

std::optional<Value> split(const Term& c, Args a) {
  const auto& s = string_arg(c, a, 0);
  const auto& d = string_arg(c, a, 1);
  Array out;
  if (d.empty()) {
    const std::uint64_t pieces = scalar_count(s);
    count_work(pieces);
    count_made(times(pieces, kPieceBytes));
    for (char32_t ch : scalars(s)) {
      out.push_back(str(support::unicode::encode_utf8(ch)));
    }
    return Value(std::move(out));
  }
  // Each piece is counted before it is made: "a" splits a text of n a's into n + 1 values.
  std::size_t start = 0;
  while (true) {
    count_work(1);
    count_made(kPieceBytes);
    auto at = find_text(s, d, start);
    if (at == std::string::npos) {
      out.push_back(str(s.substr(start)));
      break;
    }
    out.push_back(str(s.substr(start, at - start)));
    start = at + d.size();
  }
  return Value(std::move(out));
}

std::optional<Value> concat(const Term& c, Args a) {
  const auto& d = string_arg(c, a, 0);
  const auto members = members_arg(c, a, 1);
  // The separator is written between every two members, so the result may be far longer than the
  // arguments: its length is charged before it is built.
  std::uint64_t length = members.empty() ? 0 : times(members.size() - 1, d.size());
  for (const auto& m : members) {
    if (!m.is(Kind::string)) {
      fail(c.name + ": argument 2 must hold strings only");
    }
    length += m.as_string().size();
  }
  count_bytes(length);
  std::string out;
  out.reserve(length);
  bool first = true;
  for (const auto& m : members) {
    out += first ? "" : d;
    first = false;
    out += m.as_string();
  }
  return str(std::move(out));
}

std::optional<Value> replace(const Term& c, Args a) {
  const auto& s = string_arg(c, a, 0);
  const auto& old = string_arg(c, a, 1);
  const auto& with = string_arg(c, a, 2);
  // The result may be far longer than the arguments (every match grows by the replacement): its length
  // is charged before it is built.
  const std::uint64_t matches = old.empty() ? scalar_count(s) + 1 : occurrences(s, old);
  const std::uint64_t length = s.size() - matches * old.size() + times(matches, with.size());
  count_bytes(length);
  std::string out;
  out.reserve(length);
  if (old.empty()) {
    // An empty pattern matches before every scalar and at the end: "abc" becomes "-a-b-c-".
    out += with;
    for (char32_t ch : scalars(s)) {
      out += support::unicode::encode_utf8(ch);
      out += with;
    }
    return str(std::move(out));
  }
  std::size_t start = 0;
  for (auto at = find_text(s, old); at != std::string::npos; at = find_text(s, old, start)) {
    out.append(s, start, at - start);
    out += with;
    start = at + old.size();
  }
  out.append(s, start);
  return str(std::move(out));
}

std::optional<Value> indexof(const Term& c, Args a) {
  const std::string_view s = string_arg(c, a, 0);
  const std::string_view needle = string_arg(c, a, 1);
  // The language refuses an empty search rather than answer 0: `indexof(path, prefix) == 0` must not
  // hold for every path when the prefix is empty.
  if (needle.empty()) {
    fail(c.name + ": empty search character");
  }
  // UTF-8 is searched as bytes (a match of whole scalars starts on a scalar's first byte); the index
  // is counted in scalars.
  auto at = find_text(s, needle);
  return Value::integer(
      at == std::string_view::npos ? -1 : static_cast<std::int64_t>(scalar_count(s.substr(0, at))));
}

std::optional<Value> substring(const Term& c, Args a) {
  auto s = scalars(string_arg(c, a, 0));
  auto offset = integer_arg(c, a, 1);
  auto length = integer_arg(c, a, 2);
  if (offset < 0) {
    fail(c.name + ": negative offset");
  }
  if (static_cast<std::uint64_t>(offset) >= s.size()) {
    return str("");
  }
  std::size_t take = length < 0 ? std::u32string::npos : static_cast<std::size_t>(length);
  return str(utf8(std::u32string_view(s).substr(static_cast<std::size_t>(offset), take)));
}

std::optional<Value> sprintf(const Term& c, Args a) {
  const auto& format = string_arg(c, a, 0);
  if (!a[1].is(Kind::array)) {
    fail(c.name + ": argument 2 must be an array, got " + std::string(kind_name(a[1].kind())));
  }
  return str(go_sprintf(format, a[1].as_array()));
}

// Patterns ----------------------------------------------------------------------------------------------

// An expression is charged before anything reads it: its bytes (weighing it included) and, once
// weighed, the instructions it may compile into (pattern_size.hpp), so that a long or heavy expression
// built or received during an evaluation, or written in a policy, is refused by the budget before RE2
// sees it. One written in a policy is compiled once, by the load, which is charged for it and counts
// the memory it keeps; evaluations only search it.

RE2::Options quiet(std::int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(max_mem);
  return options;
}

[[noreturn]] void out_of_memory() {
  fail(kOutOfMemory);
}

// RE2 is not written to be unwound halfway, so what it allocates is counted but never refused while it
// runs (support/allocation_meter.hpp); once it has returned, an evaluation past its memory bound ends.
void check_memory() {
  if (const auto* m = support::AllocationMeter::current(); m != nullptr && m->over()) {
    out_of_memory();
  }
}

// A compiled expression with what its search can step through at one byte (see search_width), read
// once with it, and, for one an evaluation compiled, the memory it holds as its searches grew it.
struct Regex {
  Regex(const std::string& pattern, const RE2::Options& options, std::uint64_t search_width)
      : re(pattern, options), width(search_width) {}
  RE2 re;
  std::uint64_t width;
  std::int64_t held = 0;
  ScalarCount count;  // what a text must number besides matching `re`, for a class run (class_run)
};

std::int64_t allocated_now() {
  const auto* m = support::AllocationMeter::current();
  return m == nullptr ? 0 : m->live();
}

// Parses and compiles an expression already weighed, counting what RE2 allocates.
std::expected<std::shared_ptr<Regex>, std::string> compile_weighed(const std::string& pattern,
                                                                   std::uint64_t width,
                                                                   std::int64_t max_mem) {
  const std::int64_t before = allocated_now();
  std::shared_ptr<Regex> regex;
  {
    support::UnrefusedAllocations unrefused;
    regex = std::make_shared<Regex>(pattern, quiet(max_mem), width);
  }
  regex->held = allocated_now() - before;
  if (!regex->re.ok()) {
    std::string error = "invalid regular expression: " + regex->re.error();
    regex.reset();
    return std::unexpected(std::move(error));
  }
  return regex;
}

std::optional<std::string> foreign_syntax(std::string_view p);

// Weighs and compiles an expression already charged and checked. A pattern kept with a policy is
// compiled with the memory kept_max_mem gives it, so that its search caches stay within what its load
// counts; one that needs RE2's default is compiled again with it (and charged again).
std::expected<std::shared_ptr<Regex>, std::string> compile_checked(const std::string& pattern,
                                                                   std::int64_t kept_search_bytes) {
  const bool kept = kept_search_bytes > 0;
  const PatternWeight weight = weigh_pattern(pattern);
  if (auto too_large = weight.too_large()) {
    return std::unexpected("invalid regular expression: " + *too_large);
  }
  count_work(compile_steps(weight));
  const std::uint64_t width = search_width(pattern);
  if (kept && kept_max_mem(weight, kept_search_bytes) < kDefaultMaxMem) {
    auto regex = compile_weighed(pattern, width, kept_max_mem(weight, kept_search_bytes));
    if (regex || !regex.error().ends_with("pattern too large - compile failed")) {
      return regex;
    }
    check_memory();
    count_work(compile_steps(weight));
  }
  return compile_weighed(pattern, width, kDefaultMaxMem);
}

// Charges, checks (Go's syntax for regex.match, not for a glob's own expression) and compiles an
// expression: a class counted over the whole text as its class run, the rest as written. A run RE2
// refuses is compiled as written, so that the refusal is RE2's own text about the pattern written.
std::expected<std::shared_ptr<Regex>, std::string> compile_expression(const std::string& pattern,
                                                                      bool go_syntax,
                                                                      std::int64_t kept_search_bytes = 0) {
  count_work(expression_steps(pattern.size()));
  if (go_syntax) {
    if (auto refused = foreign_syntax(pattern)) {
      return std::unexpected("invalid regular expression: " + *refused);
    }
  }
  if (auto run = class_run(pattern)) {
    if (auto regex = compile_checked(run->pattern, kept_search_bytes)) {
      (*regex)->count = run->count;
      return regex;
    }
    check_memory();
  }
  return compile_checked(pattern, kept_search_bytes);
}

// RE2 accepts a few forms the language's regexp syntax refuses; they are refused here with the
// language's own texts: the \C escape (any byte, which can split a scalar), a capture name that is not
// ASCII letters, digits and '_', and a parse tree higher than Go's 1,000 levels (captures, repetitions,
// concatenations and alternations each count, as Go counts them). Everything else both sides parse
// alike, so the rest is left to RE2.
std::optional<std::string> foreign_syntax(std::string_view p) {
  constexpr std::size_t kMaxHeight = 1000;
  for (std::size_t i = 0; i < p.size(); ++i) {
    switch (p[i]) {
      case '\\':
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
          // Literal text up to \E or the end.
          const auto end = p.find("\\E", i + 2);
          i = end == std::string_view::npos ? p.size() : end + 1;
        } else if (i + 1 < p.size() && p[i + 1] == 'C') {
          return "invalid escape sequence: `\\C`";
        } else {
          ++i;
        }
        break;
      case '[':
        // On the class's last character: the loop steps past it.
        i = class_close(p, i) - 1;
        break;
      case '(': {
        if (p.substr(i + 1).starts_with("?P<")) {
          const auto end = p.find('>', i + 4);
          const auto name = p.substr(i + 4, end == std::string_view::npos ? 0 : end - (i + 4));
          const bool word = std::ranges::all_of(name, [](char ch) {
            return ch == '_' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                   (ch >= 'A' && ch <= 'Z');
          });
          if (end != std::string_view::npos && !word) {
            return "invalid named capture: `" + std::string(p.substr(i, end + 1 - i)) + "`";
          }
        }
        break;
      }
      default:
        break;
    }
  }
  if (go_tree_height(p) > kMaxHeight) {
    return std::string("expression nests too deeply");
  }
  return std::nullopt;
}

// A pattern written in a policy, compiled by the load and kept with the policy. The load holds, beside
// what compiling allocated and kept, all RE2 may still take for it as it is searched (search_room), so
// that what the policy keeps is what its load counted; past the bound the load is refused. What
// compiling held only while it ran is counted at its height and let go, so a load's peak is what its
// patterns keep and the largest of those heights, compiles running one after another.
std::expected<std::shared_ptr<const void>, std::string> keep_pattern(char kind, const std::string& expression,
                                                                     bool go_syntax) {
  return LoadPatterns::once(
      kind + expression,
      [&](LoadPatterns::Kept* load) -> std::expected<std::shared_ptr<const void>, std::string> {
        std::int64_t search_bytes = kKeptSearchBytes;
        if (load != nullptr) {
          search_bytes = load->search_bytes >= kLoadSearchBytes ? kFewSearchBytes : kKeptSearchBytes;
          load->search_bytes += search_bytes;
        }
        auto regex = compile_expression(expression, go_syntax, search_bytes);
        if (!regex) {
          return std::unexpected(regex.error());
        }
        if (auto* m = support::AllocationMeter::current(); m != nullptr) {
          if (m->over()) {
            throw support::AllocationLimitExceeded();
          }
          m->hold(static_cast<std::uint64_t>(search_room((*regex)->re)));
        }
        return std::shared_ptr<const Regex>(std::move(*regex));
      });
}

// A search costs, per byte of text, what RE2 can be stepping through at once: its DFA reads a byte in
// a few instructions while the states it meets fit its memory, and when they do not (`a[ab]{1000}c`
// over random a and b) it gives up and the NFA steps every live instruction for every byte. Live
// together are at most the instructions of the positions a match could have reached, the search's
// width, and never more than the whole program: a Unicode class is hundreds of byte ranges of which
// one UTF-8 path is taken at a time, so `\p{Lu}\p{Ll}+` is 80 wide, not its 1,617 instructions. Charged
// before searching (search_steps); a program compiled for this call is charged its size too.
void count_search(const Regex& regex, std::string_view text, bool compiled_now) {
  const auto program = static_cast<std::uint64_t>(std::max(regex.re.ProgramSize(), 1));
  count_work(search_steps(text.size(), program, regex.width) + (compiled_now ? program : 0));
}

// What one evaluation's compiled expressions may hold together (programs and search caches, each up
// to RE2's default 8 MiB) before the ones not in use are dropped: they are compiled again if needed.
constexpr std::int64_t kMaxHeldPatternBytes = std::int64_t{16} << 20;

// An expression compiled for this evaluation, from its cache or now (`compile` then, with `compiled_now`
// set); a pattern checked at load is only compiled. A failure's text follows `prefix`.
template <typename Compile>
std::shared_ptr<Regex> evaluation_regex(std::string_view prefix, char kind, const std::string& expression,
                                        Compile compile, bool& compiled_now) {
  EvaluationPatterns::Entries* entries = EvaluationPatterns::open();
  std::string key = kind + expression;
  if (entries != nullptr) {
    if (auto it = entries->by_text.find(key); it != entries->by_text.end()) {
      compiled_now = false;
      return std::static_pointer_cast<Regex>(it->second);
    }
  }
  std::expected<std::shared_ptr<Regex>, std::string> compiled = compile();
  if (!compiled) {
    fail(std::string(prefix) + compiled.error());
  }
  check_memory();
  compiled_now = true;
  if (entries != nullptr) {
    if (entries->held + (*compiled)->held > kMaxHeldPatternBytes) {
      entries->by_text.clear();
      entries->held = 0;
    }
    entries->held += (*compiled)->held;
    entries->by_text.emplace(std::move(key), *compiled);
  }
  return *compiled;
}

// Runs a search, counting what its caches grow by: in the evaluation's memory always, and, for an
// expression the evaluation compiled (`held`, null for one kept with the policy), in what its cache of
// expressions holds.
template <typename Search>
bool search(const Regex& regex, std::int64_t* held, std::string_view text, Search run) {
  if (!regex.count.admits(text)) {
    return false;
  }
  const std::int64_t before = allocated_now();
  bool found = false;
  {
    support::UnrefusedAllocations unrefused;
    found = run(regex.re);
  }
  const std::int64_t grown = allocated_now() - before;
  if (held != nullptr) {
    *held += grown;
    if (EvaluationPatterns::Entries* entries = EvaluationPatterns::open(); entries != nullptr) {
      entries->held += grown;
    }
  }
  check_memory();
  return found;
}

// A text known when the policy is loaded: written in the call, or the value of a rule defined once,
// unconditionally, as that text (`pattern := "…"`).
const std::string* load_time_text(const Term& t) {
  if (t.kind == TermKind::scalar) {
    return t.value.is(Kind::string) ? &t.value.as_string() : nullptr;
  }
  const RuleSet* rule = t.kind == TermKind::var && t.var == VarKind::rule ? t.rule : nullptr;
  if (rule == nullptr || rule->kind != RuleKind::complete || rule->defs.size() != 1 ||
      rule->default_def != nullptr) {
    return nullptr;
  }
  const RuleDef& def = *rule->defs[0];
  if (def.body || def.otherwise || !def.value || def.value->kind != TermKind::scalar ||
      !def.value->value.is(Kind::string)) {
    return nullptr;
  }
  return &def.value->value.as_string();
}

std::expected<std::shared_ptr<const void>, std::string> prepare_regex(const Term& call) {
  const std::string* pattern = load_time_text(*call.items[0]);
  if (pattern == nullptr) {
    return nullptr;
  }
  return keep_pattern('r', *pattern, true);
}

std::optional<Value> regex_match(const Term& c, Args a) {
  const auto& pattern = string_arg(c, a, 0);
  const auto& value = string_arg(c, a, 1);
  const auto search_for = [&](const RE2& re) { return RE2::PartialMatch(value, re); };
  if (const auto kept = std::static_pointer_cast<const Regex>(c.cache)) {
    count_search(*kept, value, false);
    return Value(search(*kept, nullptr, value, search_for));
  }
  bool compiled_now = false;
  auto regex = evaluation_regex(
      c.name + ": ", 'r', pattern, [&] { return compile_expression(pattern, true); }, compiled_now);
  count_search(*regex, value, compiled_now);
  return Value(search(*regex, &regex->held, value, search_for));
}

void append_literal(std::string& out, char32_t ch) {
  std::string s = support::unicode::encode_utf8(ch);
  out += RE2::QuoteMeta(s);
}

constexpr std::uint64_t kMaxGlobRegexBytes = std::uint64_t{16} << 20;

// A glob as a regular expression: `*` stays within delimiters, `**` crosses them, `?` one character,
// [abc] and [!abc] classes, {a,b} alternatives, `\` escapes.
std::expected<std::string, std::string> glob_regex(const std::string& glob,
                                                   const std::u32string& delimiters) {
  std::string not_delim;
  if (delimiters.empty()) {
    not_delim = "(?s:.)";
  } else {
    not_delim = "[^";
    for (char32_t d : delimiters) {
      if (d == '\\' || d == ']' || d == '[' || d == '^' || d == '-') {
        not_delim += '\\';
      }
      not_delim += support::unicode::encode_utf8(d);
    }
    not_delim += "]";
  }
  auto g = scalars(glob);
  // Each '*' and '?' writes the delimiter class, so the expression's length is the product of the two
  // arguments' lengths: it is bounded and charged before it is written.
  const auto wildcards = static_cast<std::uint64_t>(
      std::ranges::count_if(g, [](char32_t ch) { return ch == '*' || ch == '?'; }));
  const std::uint64_t length = times(g.size(), 8) + times(wildcards, not_delim.size() + 1);
  if (length > kMaxGlobRegexBytes) {
    return std::unexpected("the glob's expression would be longer than " +
                           std::to_string(kMaxGlobRegexBytes) + " bytes");
  }
  count_bytes(length);
  std::string out;
  out.reserve(length);
  int braces = 0;
  for (std::size_t i = 0; i < g.size(); ++i) {
    char32_t ch = g[i];
    switch (ch) {
      case '*':
        if (i + 1 < g.size() && g[i + 1] == '*') {
          out += "(?s:.)*";
          ++i;
        } else {
          out += not_delim + "*";
        }
        break;
      case '?':
        out += not_delim;
        break;
      case '\\':
        if (i + 1 >= g.size()) {
          return std::unexpected(std::string("glob ends with an escape"));
        }
        append_literal(out, g[++i]);
        break;
      case '[': {
        std::size_t end = i + 1;
        while (end < g.size() && g[end] != ']') {
          ++end;
        }
        if (end >= g.size()) {
          return std::unexpected(std::string("unterminated character class in glob"));
        }
        out += '[';
        std::size_t k = i + 1;
        if (k < end && g[k] == '!') {
          out += '^';
          ++k;
        }
        if (k == end) {
          return std::unexpected(std::string("empty character class in glob"));
        }
        for (; k < end; ++k) {
          if (g[k] == '-' && k != i + 1 && k + 1 != end) {
            out += '-';
          } else {
            if (g[k] == '\\' || g[k] == '[' || g[k] == '^' || g[k] == '-') {
              out += '\\';
            }
            out += support::unicode::encode_utf8(g[k]);
          }
        }
        out += ']';
        i = end;
        break;
      }
      case '{':
        ++braces;
        out += "(?:";
        break;
      case '}':
        if (braces == 0) {
          append_literal(out, ch);
        } else {
          --braces;
          out += ')';
        }
        break;
      case ',':
        if (braces > 0) {
          out += '|';
        } else {
          append_literal(out, ch);
        }
        break;
      default:
        append_literal(out, ch);
    }
  }
  if (braces != 0) {
    return std::unexpected(std::string("unterminated alternatives in glob"));
  }
  return out;
}

// A glob's expression, from its pattern and delimiters.
std::expected<std::string, std::string> glob_expression(const Value& pattern, const Value& delims) {
  if (!pattern.is(Kind::string)) {
    return std::unexpected(std::string("glob.match: argument 1 must be a string"));
  }
  std::u32string delimiters;
  if (delims.is(Kind::array)) {
    for (const auto& d : delims.as_array()) {
      if (!d.is(Kind::string)) {
        return std::unexpected(std::string("glob.match: delimiters must be strings"));
      }
      delimiters += scalars(d.as_string());
    }
    if (delims.as_array().empty()) {
      delimiters.assign(1, U'.');
    }
  } else if (!delims.is(Kind::null)) {
    return std::unexpected(std::string("glob.match: argument 2 must be an array of strings or null"));
  }
  auto regex = glob_regex(pattern.as_string(), delimiters);
  if (!regex) {
    return std::unexpected("glob.match: " + regex.error());
  }
  return regex;
}

std::expected<Value, std::string> ground_value(const Term& t) {
  if (t.kind == TermKind::scalar) {
    return t.value;
  }
  if (t.kind == TermKind::array) {
    Array items;
    for (const auto& item : t.items) {
      auto v = ground_value(*item);
      if (!v) {
        return v;
      }
      items.push_back(*v);
    }
    return Value(std::move(items));
  }
  return std::unexpected(std::string());
}

std::expected<std::shared_ptr<const void>, std::string> prepare_glob(const Term& call) {
  auto pattern = ground_value(*call.items[0]);
  auto delims = ground_value(*call.items[1]);
  if (!pattern || !delims) {
    return nullptr;
  }
  auto expression = glob_expression(*pattern, *delims);
  if (!expression) {
    return std::unexpected(expression.error());
  }
  return keep_pattern('g', *expression, false);
}

std::optional<Value> glob_match(const Term& c, Args a) {
  const auto& value = string_arg(c, a, 2);
  const auto search_for = [&](const RE2& re) { return RE2::FullMatch(value, re); };
  if (const auto kept = std::static_pointer_cast<const Regex>(c.cache)) {
    count_search(*kept, value, false);
    return Value(search(*kept, nullptr, value, search_for));
  }
  auto expression = glob_expression(a[0], a[1]);
  if (!expression) {
    fail(expression.error());
  }
  bool compiled_now = false;
  auto regex = evaluation_regex(
      "", 'g', *expression, [&] { return compile_expression(*expression, false); }, compiled_now);
  count_search(*regex, value, compiled_now);
  return Value(search(*regex, &regex->held, value, search_for));
}

// Types -------------------------------------------------------------------------------------------------

template <Kind K>
std::optional<Value> is_kind(const Term&, Args a) {
  return Value(a[0].is(K));
}

std::optional<Value> type_name(const Term&, Args a) {
  return str(std::string(kind_name(a[0].kind())));
}

std::optional<Value> to_number(const Term& c, Args a) {
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::null:
      return Value::integer(0);
    case Kind::boolean:
      return Value::integer(v.as_bool() ? 1 : 0);
    case Kind::number:
      return v;  // shares the number's digits
    case Kind::string: {
      // The text as written, exactly: "0.10" stays 0.10.
      auto parsed = Number::from_text(v.as_string());
      if (!parsed) {
        fail(c.name + ": invalid number " + text_for_message(v));
      }
      return Value(std::move(*parsed));
    }
    default:
      fail(c.name + ": argument 1 must be a null, boolean, number or string, got " +
           std::string(kind_name(v.kind())));
  }
}

// Objects and collections -------------------------------------------------------------------------------

const Value& object_arg(const Term& c, Args a, std::size_t i) {
  if (!a[i].is(Kind::object)) {
    fail(c.name + ": argument " + std::to_string(i + 1) + " must be an object, got " +
         std::string(kind_name(a[i].kind())));
  }
  return a[i];
}

const Value* child(const Value& v, const Value& key) {
  if (v.is(Kind::object)) {
    auto it = v.as_object().find(key);
    return it == v.as_object().end() ? nullptr : &it->second;
  }
  if (v.is(Kind::array) && key.is(Kind::number)) {
    auto i = key.as_number().as_int64();
    if (i && *i >= 0 && static_cast<std::uint64_t>(*i) < v.as_array().size()) {
      return &v.as_array()[static_cast<std::size_t>(*i)];
    }
  }
  return nullptr;
}

std::optional<Value> object_get(const Term& c, Args a) {
  const Value& obj = object_arg(c, a, 0);
  if (!a[1].is(Kind::array)) {
    const Value* found = child(obj, a[1]);
    return found != nullptr ? *found : a[2];
  }
  const Value* at = &obj;
  for (const auto& key : a[1].as_array()) {
    at = child(*at, key);
    if (at == nullptr) {
      return a[2];
    }
  }
  return *at;
}

std::optional<Value> object_keys(const Term& c, Args a) {
  Set keys;
  for (const auto& [key, member] : object_arg(c, a, 0).as_object()) {
    (void)member;
    keys.insert(key);
  }
  return Value(std::move(keys));
}

std::optional<Value> array_concat(const Term& c, Args a) {
  if (!a[0].is(Kind::array) || !a[1].is(Kind::array)) {
    fail(c.name + ": arguments must be arrays");
  }
  Array out = a[0].as_array();
  out.insert(out.end(), a[1].as_array().begin(), a[1].as_array().end());
  return Value(std::move(out));
}

std::optional<Value> sum(const Term& c, Args a) {
  Value total = Value::integer(0);
  for (const auto& m : members_arg(c, a, 0)) {
    if (!m.is(Kind::number)) {
      fail(c.name + ": argument 1 must hold numbers only");
    }
    auto next = arithmetic(ArithmeticOp::add, total.as_number(), m.as_number());
    if (!next) {
      fail(c.name + ": " + next.error());
    }
    total = Value(std::move(*next));
  }
  return total;
}

template <bool Max>
std::optional<Value> extreme(const Term& c, Args a) {
  auto items = members_arg(c, a, 0);
  if (items.empty()) {
    return std::nullopt;
  }
  const Value* best = &items[0];
  for (const auto& m : items) {
    if (Max ? compare(m, *best) > 0 : compare(m, *best) < 0) {
      best = &m;
    }
  }
  return *best;
}

std::optional<Value> abs_value(const Term& c, Args a) {
  auto n = absolute(number_arg(c, a, 0));
  if (!n) {
    fail(c.name + ": " + n.error());
  }
  // The result's digits are a copy, which reading the argument's kind did not pay for.
  count_bytes(n->text().size());
  return Value(std::move(*n));
}

constexpr std::array kBuiltins = {
    Builtin{"abs", 1, abs_value, nullptr, Builtin::Reads::none},
    Builtin{"array.concat", 2, array_concat},
    Builtin{"concat", 2, concat},
    Builtin{"contains", 2, contains},
    Builtin{"count", 1, count, nullptr, Builtin::Reads::strings},
    Builtin{"endswith", 2, endswith, nullptr, Builtin::Reads::needle},
    Builtin{"glob.match", 3, glob_match, prepare_glob},
    Builtin{"indexof", 2, indexof},
    Builtin{"is_array", 1, is_kind<Kind::array>, nullptr, Builtin::Reads::none},
    Builtin{"is_boolean", 1, is_kind<Kind::boolean>, nullptr, Builtin::Reads::none},
    Builtin{"is_null", 1, is_kind<Kind::null>, nullptr, Builtin::Reads::none},
    Builtin{"is_number", 1, is_kind<Kind::number>, nullptr, Builtin::Reads::none},
    Builtin{"is_object", 1, is_kind<Kind::object>, nullptr, Builtin::Reads::none},
    Builtin{"is_set", 1, is_kind<Kind::set>, nullptr, Builtin::Reads::none},
    Builtin{"is_string", 1, is_kind<Kind::string>, nullptr, Builtin::Reads::none},
    Builtin{"lower", 1, lower},
    Builtin{"max", 1, extreme<true>},
    Builtin{"min", 1, extreme<false>},
    Builtin{"object.get", 3, object_get, nullptr, Builtin::Reads::none},
    Builtin{"object.keys", 1, object_keys},
    Builtin{"regex.match", 2, regex_match, prepare_regex},
    Builtin{"replace", 3, replace},
    Builtin{"split", 2, split},
    Builtin{"sprintf", 2, sprintf},
    Builtin{"startswith", 2, startswith, nullptr, Builtin::Reads::needle},
    Builtin{"substring", 3, substring},
    Builtin{"sum", 1, sum},
    Builtin{"to_number", 1, to_number},
    Builtin{"trim", 2, trim},
    Builtin{"trim_prefix", 2, trim_prefix},
    Builtin{"trim_space", 1, trim_space},
    Builtin{"trim_suffix", 2, trim_suffix},
    Builtin{"type_name", 1, type_name, nullptr, Builtin::Reads::none},
    Builtin{"upper", 1, upper},
};

// Values and kBytesPerStep-byte string blocks in `v`, stopping once past `at_most`.
std::uint64_t weight(const Value& v, std::uint64_t at_most) {
  std::uint64_t total = 1;
  switch (v.kind()) {
    case Kind::string:
      return total + v.as_string().size() / kBytesPerStep;
    case Kind::array:
      for (const auto& m : v.as_array()) {
        if (total > at_most) {
          break;
        }
        total += weight(m, at_most - total);
      }
      return total;
    case Kind::set:
      for (const auto& m : v.as_set()) {
        if (total > at_most) {
          break;
        }
        total += weight(m, at_most - total);
      }
      return total;
    case Kind::object:
      for (const auto& [key, member] : v.as_object()) {
        if (total > at_most) {
          break;
        }
        total += weight(key, at_most - total) + weight(member, at_most - total);
      }
      return total;
    default:
      return total;
  }
}

}  // namespace

namespace {
thread_local LoadPatterns::Kept* open_load = nullptr;
thread_local EvaluationPatterns::Entries* open_entries = nullptr;
}  // namespace

LoadPatterns::LoadPatterns() : kept_(std::make_unique<Kept>()), previous_(open_load) {
  open_load = kept_.get();
}

LoadPatterns::~LoadPatterns() {
  open_load = previous_;
}

LoadPatterns::Kept* LoadPatterns::open() {
  return open_load;
}

EvaluationPatterns::EvaluationPatterns() : entries_(std::make_unique<Entries>()), previous_(open_entries) {
  open_entries = entries_.get();
}

EvaluationPatterns::~EvaluationPatterns() {
  open_entries = previous_;
}

EvaluationPatterns::Entries* EvaluationPatterns::open() {
  return open_entries;
}

std::uint64_t call_cost(const Builtin& b, std::span<const Value> args, std::uint64_t at_most) {
  std::uint64_t total = 1;
  switch (b.reads) {
    case Builtin::Reads::all:
      for (const auto& a : args) {
        if (total > at_most) {
          break;
        }
        total += weight(a, at_most - total);
      }
      return total;
    case Builtin::Reads::none:
      return total;
    case Builtin::Reads::strings:
      for (const auto& a : args) {
        total += a.is(Kind::string) ? a.as_string().size() / kBytesPerStep : 0;
      }
      return total;
    case Builtin::Reads::needle:
      return total + weight(args.back(), at_most);
  }
  return total;
}

std::uint64_t result_cost(const Value& result) {
  switch (result.kind()) {
    case Kind::string:
      return result.as_string().size() / kBytesPerStep;
    case Kind::array:
      return result.as_array().size();
    case Kind::set:
      return result.as_set().size();
    case Kind::object:
      return result.as_object().size();
    default:
      return 0;
  }
}

const Builtin* find_builtin(std::string_view name) {
  for (const auto& b : kBuiltins) {
    if (b.name == name) {
      return &b;
    }
  }
  return nullptr;
}

std::optional<std::string> refused_builtin(std::string_view name) {
  constexpr std::array<std::string_view, 9> kPrefixes = {"http.", "net.", "time.", "rand.", "uuid.",
                                                         "opa.",  "io.",  "print", "trace"};
  for (auto prefix : kPrefixes) {
    if (name.starts_with(prefix)) {
      return std::string(name) +
             " is not allowed: policies may not reach the network, read the clock or have side effects";
    }
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core::rego
