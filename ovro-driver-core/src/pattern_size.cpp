#include "pattern_size.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "support/allocation_meter.hpp"

namespace ovro_driver_core {
namespace {

constexpr std::uint64_t kMaxWeight = kMaxPatternWeight;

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

std::optional<std::string> pattern_too_large(std::string_view p) {
  ItemWeights weights;
  std::uint64_t weight = 0;
  bool fold = false;  // set once any group turns case folding on: a bound, not the exact flags
  for (std::size_t i = 0; i < p.size() && weight <= kMaxWeight;) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      if (p[i + 1] == 'Q') {
        const auto end = p.find("\\E", i + 2);
        const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
        weight += stop - i;
        i = stop;
      } else if (p[i + 1] == 'p' || p[i + 1] == 'P') {
        const std::size_t end = property_end(p, i);
        weight += weights.of(fold, p.substr(i, end - i));
        i = end;
      } else {
        weight += 1;
        i = escape_end(p, i);
      }
    } else if (p[i] == '[') {
      i = bracket(p, i, fold, weights, weight);
    } else {
      if (p.substr(i).starts_with("(?")) {
        const auto end = p.find_first_of(":)", i + 2);
        const std::string_view flags = p.substr(i + 2, end == std::string_view::npos ? 0 : end - i - 2);
        fold = fold || flags.substr(0, flags.find('-')).find('i') != std::string_view::npos;
      }
      weight += 1;
      ++i;
    }
  }
  if (weight > kMaxWeight) {
    return std::string("pattern too large - compile failed");
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core
