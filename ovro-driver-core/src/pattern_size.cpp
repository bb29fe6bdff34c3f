#include "pattern_size.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/allocation_meter.hpp"

namespace ovro_driver_core {
namespace {

constexpr std::uint64_t kMaxWeight = kMaxPatternWeight;
// Bracket classes whose members weigh more than the first and at most the second are weighed compiled
// whole as well: enough members to overlap, few enough to compile in a few milliseconds.
constexpr std::uint64_t kWholeClassFrom = 64;
constexpr std::uint64_t kWholeClassUpTo = 16 * 1024;

// The weight of one class item: the instructions RE2 compiles it into alone, less those of a one-byte
// pattern, at least 1. A class's ranges each need an instruction, so this bounds what parsing it holds.
class ItemWeights {
 public:
  std::uint64_t of(bool fold, std::string_view item) {
    std::string key = (fold ? "(?i)" : "") + std::string(item);
    if (auto it = known_.find(key); it != known_.end()) {
      return it->second;
    }
    // A Unicode property takes a millisecond to compile; there are a few hundred of them, each weighed
    // once in the process. Other items are weighed per pattern: their texts are the pattern's own.
    const bool property = item.starts_with("\\p") || item.starts_with("\\P");
    if (property) {
      std::lock_guard lock(properties_mutex_);
      if (auto it = properties_.find(key); it != properties_.end()) {
        return it->second;
      }
    }
    bool ok = false;
    const std::uint64_t weight = compiled(key, ok);
    if (property && ok) {
      std::lock_guard lock(properties_mutex_);
      properties_.emplace(key, weight);
    }
    known_.emplace(std::move(key), weight);
    return weight;
  }

 private:
  static std::uint64_t compiled(const std::string& pattern, bool& ok) {
    static const int base = [] {
      support::UnrefusedAllocations unrefused;
      return RE2("a").ProgramSize();
    }();
    RE2::Options options;
    options.set_log_errors(false);
    // One item alone holds little; a meter watching the caller sees it and checks after.
    support::UnrefusedAllocations unrefused;
    const RE2 re(pattern, options);
    ok = re.ok();
    const int size = ok ? re.ProgramSize() : base;
    return size > base ? static_cast<std::uint64_t>(size - base) + 1 : 1;
  }

  std::unordered_map<std::string, std::uint64_t> known_;
  static inline std::mutex properties_mutex_;
  static inline std::unordered_map<std::string, std::uint64_t> properties_;
};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// The end of a `\p` escape starting at `i` (`\pL`, `\p{Greek}`, `\P{^Greek}`).
std::size_t property_end(std::string_view p, std::size_t i) {
  if (i + 2 < p.size() && p[i + 2] == '{') {
    const auto close = p.find('}', i + 3);
    return close == std::string_view::npos ? p.size() : close + 1;
  }
  return std::min(p.size(), i + 3);
}

// The end of an escape starting at `i` that is not `\p`: `\x{…}` to its brace, anything else two bytes
// (a following UTF-8 continuation included).
std::size_t escape_end(std::string_view p, std::size_t i) {
  if (i + 2 < p.size() && p[i + 1] == 'x' && p[i + 2] == '{') {
    const auto close = p.find('}', i + 3);
    return close == std::string_view::npos ? p.size() : close + 1;
  }
  std::size_t j = std::min(p.size(), i + 2);
  while (j < p.size() && (static_cast<unsigned char>(p[j]) & 0xC0) == 0x80) {
    ++j;
  }
  return j;
}

// A bracket class starting at `i`: its end and its weight, the sum of its members' (a union holds at
// most the ranges of its members). A Unicode property is weighed as compiled; a range beyond ASCII under
// case folding too (its folded ranges may be many); any other member is one range.
std::size_t bracket(std::string_view p, std::size_t i, bool fold, ItemWeights& weights,
                    std::uint64_t& weight) {
  std::size_t j = i + 1;
  j += j < p.size() && p[j] == '^' ? 1 : 0;
  std::size_t first = j;
  while (j < p.size() && (p[j] != ']' || j == first)) {
    std::size_t next = j + 1;
    if (p[j] == '\\' && j + 1 < p.size() && (p[j + 1] == 'p' || p[j + 1] == 'P')) {
      next = property_end(p, j);
      weight += weights.of(fold, p.substr(j, next - j));
    } else {
      if (p[j] == '\\') {
        next = escape_end(p, j);
      } else if (p.substr(j).starts_with("[:")) {
        const auto end = p.find(":]", j + 2);
        next = end == std::string_view::npos ? j + 1 : end + 2;
      }
      // A range `x-y`: its end is one more member.
      if (next + 1 < p.size() && p[next] == '-' && p[next + 1] != ']') {
        std::size_t end = next + 2;
        end = p[next + 1] == '\\' ? escape_end(p, next + 1) : end;
        while (end < p.size() && (static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) {
          ++end;
        }
        const std::string_view range = p.substr(j, end - j);
        weight += fold && (!is_ascii(range) || range.find("\\x") != std::string_view::npos)
                      ? weights.of(true, "[" + std::string(range) + "]")
                      : 1;
        next = end;
      } else {
        weight += 1;
      }
    }
    j = next;
  }
  return std::min(p.size(), j + 1);
}

}  // namespace

namespace {

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// A counted repetition `{n}`, `{n,}` or `{n,m}` at p[i] == '{': where it ends and how many copies of
// its operand RE2 writes out (n + 1 for `{n,}`: n copies and a star), or nothing when the brace is a
// literal.
struct Counted {
  std::size_t end;
  std::uint64_t copies;  // of its operand, as RE2 writes them out
  std::uint64_t bound;   // what the language's limit on nested counts weighs: its maximum, else its minimum
};

std::optional<Counted> counted_repeat(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  const auto number = [&](std::uint64_t& value) {
    const std::size_t from = j;
    for (; j < p.size() && p[j] >= '0' && p[j] <= '9'; ++j) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(p[j] - '0'), 1'000'000);
    }
    return j > from;
  };
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (!number(low)) {
    return std::nullopt;
  }
  std::uint64_t copies = low;
  std::uint64_t bound = low;
  if (j < p.size() && p[j] == ',') {
    ++j;
    const bool has_high = number(high);
    copies = has_high ? std::max(low, high) : low + 1;
    bound = has_high ? high : low;
  }
  if (j >= p.size() || p[j] != '}') {
    return std::nullopt;
  }
  return Counted{j + 1, std::max<std::uint64_t>(copies, 1), bound};
}

// A group's instructions so far and those of its last item, which a repetition after it multiplies;
// and the products of the counted repetitions nested in its items so far and in its last.
struct Span {
  std::uint64_t total = 0;
  std::uint64_t last = 0;
  std::uint64_t counts = 1;
  std::uint64_t last_counts = 1;
  bool capture = false;
};

// Both the language and RE2 refuse counted repetitions nested to a product past 1,000, before compiling.
constexpr std::uint64_t kMaxNestedCounts = 1000;

}  // namespace

PatternWeight weigh_pattern(std::string_view p) {
  ItemWeights weights;
  PatternWeight out;
  std::vector<Span> groups(1);
  const auto item = [&](std::uint64_t w, std::uint64_t counts = 1) {
    Span& g = groups.back();
    g.total = plus(g.total, g.last);
    g.counts = std::max(g.counts, g.last_counts);
    g.last = w;
    g.last_counts = counts;
  };
  bool fold = false;  // set once any group turns case folding on: a bound, not the exact flags
  bool after_repeat = false;
  for (std::size_t i = 0; i < p.size() && out.weight <= kMaxWeight;) {
    const bool was_repeat = after_repeat;
    after_repeat = false;
    std::uint64_t w = 0;
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'Q') {
        const auto end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        out.weight += stop - i;
        for (std::size_t k = i + 2; k < std::min(stop, p.size()); ++k) {
          item(1);
        }
        i = stop;
        continue;
      }
      if (p[i + 1] == 'p' || p[i + 1] == 'P') {
        const std::size_t end = property_end(p, i);
        w = weights.of(fold, p.substr(i, end - i));
        i = end;
      } else {
        w = 1;
        i = escape_end(p, i);
      }
      out.weight += w;
      item(w);
      continue;
    }
    if (p[i] == '[') {
      const std::uint64_t before = out.weight;
      const std::size_t open = i;
      i = bracket(p, i, fold, weights, out.weight);
      // Members overlap and join (`[\p{L}\p{M}\p{N}\p{P}\p{Zs}]` compiles into 1,446 instructions,
      // its members alone into 2,330), so a class heavier than a few ranges is counted as it compiles
      // whole, which takes no longer than its members took to weigh.
      std::uint64_t members = out.weight - before;
      if (members > kWholeClassFrom && members <= kWholeClassUpTo) {
        members = std::min(members, weights.of(fold, p.substr(open, i - open)));
      }
      item(members);
      continue;
    }
    out.weight += 1;
    const char c = p[i];
    std::optional<Counted> counted;
    if (c == '{') {
      counted = counted_repeat(p, i);
    }
    if (counted) {
      Span& g = groups.back();
      g.last = plus(times(g.last, counted->copies), counted->copies);
      if (counted->bound > 0) {
        g.last_counts = times(g.last_counts, counted->bound);
        out.counts_refused = out.counts_refused || g.last_counts > kMaxNestedCounts;
      }
      out.weight += counted->end - i - 1;
      i = counted->end;
      after_repeat = true;
      continue;
    }
    if (c == '*' || c == '+' || c == '?') {
      if (!(c == '?' && was_repeat)) {
        groups.back().last = plus(groups.back().last, 1);
        after_repeat = true;
      }
    } else if (c == '|') {
      Span& g = groups.back();
      g.total = plus(plus(g.total, g.last), 1);
      g.counts = std::max(g.counts, g.last_counts);
      g.last = 0;
      g.last_counts = 1;
    } else if (c == '(') {
      Span inner;
      inner.capture = !p.substr(i + 1).starts_with("?") || p.substr(i + 1).starts_with("?P<") ||
                      p.substr(i + 1).starts_with("?<");
      if (p.substr(i).starts_with("(?")) {
        const auto end = p.find_first_of(":)", i + 2);
        const std::string_view flags = p.substr(i + 2, end == std::string_view::npos ? 0 : end - i - 2);
        fold = fold || flags.substr(0, flags.find('-')).find('i') != std::string_view::npos;
        if (end != std::string_view::npos && p[end] == ')' && !inner.capture) {
          ++i;  // flags alone open no group; the rest of their text weighs a byte each
          continue;
        }
      }
      groups.push_back(inner);
    } else if (c == ')' && groups.size() > 1) {
      const Span done = groups.back();
      groups.pop_back();
      item(plus(plus(done.total, done.last), done.capture ? 2 : 0), std::max(done.counts, done.last_counts));
    } else {
      item(1);
    }
    ++i;
  }
  while (groups.size() > 1) {
    const Span done = groups.back();
    groups.pop_back();
    item(plus(done.total, done.last));
  }
  out.instructions = plus(groups.back().total, groups.back().last);
  return out;
}

// Each byte of an expression: RE2's worst per byte (a long glob of `?`, a class per byte) grows faster
// than its length, about 5 µs a byte at 80 KB.
constexpr std::uint64_t kStepsPerExpressionByte = 48;
// Each instruction it may compile into, at what RE2 is measured to take for its costliest shape, a
// Unicode class written out by a counted repetition: `[\p{L}\p{N} ._-]{1,64}` and `{1,255}` (86,000 and
// 342,000 instructions) take 0.45 to 0.8 µs an instruction with the machine idle or busy, `\pL` written
// 146 times 0.35 µs, an e-mail check of such classes 0.33 µs, `a{1000}` 0.1 µs (bench
// rego_ordinary_policies, rows re2_compile_*: steps_at_200ns stays at or below this rate). So such a
// class of 64 letters or digits inside a longer pattern (a part of an e-mail address) is charged
// 350,000 steps, and a load's budget pays for ten of them and more; alone over the whole text it is
// compiled as a class run (class_run), one copy.
constexpr std::uint64_t kStepsPerInstruction = 4;

std::uint64_t expression_steps(std::size_t bytes) {
  return times(bytes, kStepsPerExpressionByte);
}

std::uint64_t compile_steps(const PatternWeight& weight) {
  return weight.counts_refused ? 0 : times(weight.instructions, kStepsPerInstruction);
}

std::int64_t kept_max_mem(const PatternWeight& weight, std::int64_t search_bytes) {
  // RE2 compiles a program only within a quarter of two thirds of its memory, at 8 bytes an
  // instruction: 48 bytes an instruction, of which a search can use only what search_room counts.
  const std::uint64_t program = times(weight.instructions, 8 * 4 * 3 / 2);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(
      plus(program, static_cast<std::uint64_t>(search_bytes) * 3 / 2), kDefaultMaxMem));
}

std::size_t class_close(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  j += j < p.size() && p[j] == '^' ? 1 : 0;
  const std::size_t first = j;
  while (j < p.size() && (p[j] != ']' || j == first)) {
    if (p[j] == '\\') {
      j = j + 1 < p.size() && (p[j + 1] == 'p' || p[j + 1] == 'P') ? property_end(p, j) : escape_end(p, j);
    } else if (const auto end = p.find(":]", j + 2); p.substr(j).starts_with("[:") && end != std::string_view::npos) {
      j = end + 2;
    } else {
      ++j;
    }
  }
  return std::min(p.size(), j + 1);
}

namespace {

// Whether RE2 anchors the pattern at the start of the text, so that no search of it runs backwards: it
// begins with `^` (one-line, as RE2 parses by default) or `\A`, not repeated, and no `|` outside its
// groups and classes makes it an alternation. Where unsure (a `\Q` quote) it answers no.
bool anchored_at_start(std::string_view p) {
  std::size_t i = p.starts_with('^') ? 1 : (p.starts_with("\\A") ? 2 : 0);
  if (i == 0 || (i < p.size() && std::string_view("*+?{").find(p[i]) != std::string_view::npos)) {
    return false;
  }
  int depth = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (p.substr(i).starts_with("\\Q")) {
        return false;
      }
      i = i + 1 < p.size() && (p[i + 1] == 'p' || p[i + 1] == 'P') ? property_end(p, i) : escape_end(p, i);
      continue;
    }
    if (c == '[') {
      i = class_close(p, i);
      continue;
    }
    depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
    if (c == '|' && depth <= 0) {
      return false;
    }
    ++i;
  }
  return true;
}

// The bytes of one instruction of a compiled program, as RE2 keeps it (bench rego_ordinary_policies,
// rows re2_compile_*: kept_bytes_per_instruction).
constexpr std::int64_t kInstructionBytes = 8;

}  // namespace

bool may_search_backwards(std::string_view pattern) {
  const bool may_anchor_end = pattern.find('$') != std::string_view::npos ||
                              pattern.find("\\z") != std::string_view::npos;
  return may_anchor_end && !anchored_at_start(pattern);
}

std::int64_t search_room(const RE2& compiled) {
  const std::int64_t max_mem = compiled.options().max_mem();
  const std::int64_t n = std::max(compiled.ProgramSize(), 0);
  // Each of the forward program's two DFAs gets half of its two thirds left by the instructions, and
  // takes none of it when its two work queues (16 bytes an instruction, 36 with the longest match's
  // marks and stack) leave no room for its states: a DFA over a Unicode validator never starts.
  const std::int64_t each = std::max<std::int64_t>(max_mem * 2 / 3 - n * kInstructionBytes, 0) / 2;
  std::int64_t room = (each >= 16 * n ? each : 0) + (each >= 36 * n ? each : 0);
  // The reverse program and its DFA, built by the first search that needs it, within RE2's last third.
  if (may_search_backwards(compiled.pattern())) {
    room += max_mem / 3;
  }
  return room;
}

std::optional<std::string> PatternWeight::too_large() const {
  if (weight > kMaxWeight) {
    return std::string("pattern too large - compile failed");
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core

namespace ovro_driver_core {
namespace {

// A count RE2 and the language read as one: decimal digits without a leading zero, at most 1,000.
std::optional<std::uint32_t> repeat_count(std::string_view digits) {
  if (digits.empty() || digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value <= 1000 ? std::optional(value) : std::nullopt;
}

// Where the one-scalar item at p[i] ends: a bracket class, a Unicode property, a Perl class or `.`;
// nothing for anything else (a literal, a group, `\C`, which matches a byte).
std::optional<std::size_t> scalar_item_end(std::string_view p, std::size_t i) {
  if (i >= p.size()) {
    return std::nullopt;
  }
  if (p[i] == '[') {
    const std::size_t end = class_close(p, i);
    return end <= p.size() && p[end - 1] == ']' && end > i + 1 ? std::optional(end) : std::nullopt;
  }
  if (p[i] == '.') {
    return i + 1;
  }
  if (p[i] == '\\' && i + 1 < p.size()) {
    if (p[i + 1] == 'p' || p[i + 1] == 'P') {
      return property_end(p, i);
    }
    if (std::string_view("dDwWsS").find(p[i + 1]) != std::string_view::npos) {
      return i + 2;
    }
  }
  return std::nullopt;
}

}  // namespace

bool ScalarCount::admits(std::string_view text) const {
  if (min == 0 && max == std::numeric_limits<std::uint32_t>::max()) {
    return true;
  }
  std::uint64_t scalars = 0;
  for (const char c : text) {
    scalars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return scalars >= min && scalars <= max;
}

std::optional<ClassRun> class_run(std::string_view p) {
  const std::size_t start = p.starts_with('^') ? 1 : (p.starts_with("\\A") ? 2 : 0);
  const auto item_end = start == 0 ? std::nullopt : scalar_item_end(p, start);
  if (!item_end || *item_end >= p.size() || p[*item_end] != '{') {
    return std::nullopt;
  }
  const std::size_t close = p.find('}', *item_end);
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view counts = p.substr(*item_end + 1, close - *item_end - 1);
  const std::size_t comma = counts.find(',');
  const auto low = repeat_count(counts.substr(0, comma));
  ScalarCount count;
  if (!low) {
    return std::nullopt;
  }
  count.min = *low;
  if (comma == std::string_view::npos) {
    count.max = *low;
  } else if (comma + 1 < counts.size()) {
    const auto high = repeat_count(counts.substr(comma + 1));
    if (!high || *high < *low) {
      return std::nullopt;
    }
    count.max = *high;
  }
  std::string_view rest = p.substr(close + 1);
  if (rest.starts_with('?')) {
    rest.remove_prefix(1);  // a lazy count matches the same texts
  }
  if (rest != "$" && rest != "\\z") {
    return std::nullopt;
  }
  return ClassRun{std::string(p.substr(0, *item_end)) + "*" + std::string(rest), count};
}

}  // namespace ovro_driver_core
