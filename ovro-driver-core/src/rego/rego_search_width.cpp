#include "rego/rego_search_width.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "rego/rego_meter.hpp"

namespace ovro_driver_core::rego {
namespace {

constexpr auto kNone = std::string_view::npos;
// A literal scalar beyond ASCII: its two to four bytes, and its case variants under (?i).
constexpr std::uint64_t kOtherScalarWidth = 8;
// \d, \s, \w: a few ranges each.
constexpr std::uint64_t kPerlClassWidth = 9;
// [:alpha:] and its kin inside a class: a few ranges.
constexpr std::uint64_t kPosixItems = 4;

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool beyond_ascii(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// The scalar of `\x41` or `\x{10FFFF}` at p[i] == '\\'; `i` is left on its last character.
std::uint64_t hex_escape(std::string_view p, std::size_t& i) {
  std::size_t j = i + 2;
  const bool braced = j < p.size() && p[j] == '{';
  std::size_t end = std::min(p.size(), j + 2);
  if (braced) {
    const auto close = p.find('}', j);
    end = close == kNone ? p.size() : close;
    ++j;
  }
  std::uint64_t value = 0;
  for (; j < end; ++j) {
    const char lower = static_cast<char>(p[j] | 0x20);
    const std::uint64_t digit =
        is_digit(p[j]) ? p[j] - '0' : (lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 0);
    value = std::min<std::uint64_t>(times(value, 16) + digit, 0x110000);
  }
  i = braced && end < p.size() ? end : end - 1;
  return value;
}

// A bracketed class at p[i] == '['; `i` is left on its closing ']'. Each item may be a byte range of
// its own, and (?i) may double the letters; a class reaching beyond ASCII costs what the widest does.
std::uint64_t class_width(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool wide = false;
  if (j < p.size() && p[j] == '^') {
    wide = true;
    ++j;
  }
  std::uint64_t items = 0;
  for (bool first = true; j < p.size() && (p[j] != ']' || first); first = false) {
    const char c = p[j];
    if (c == '[' && p.substr(j).starts_with("[:")) {
      if (const auto end = p.find(":]", j + 2); end != kNone) {
        wide = wide || p.substr(j).starts_with("[:^");
        items += kPosixItems;
        j = end + 2;
        continue;
      }
    }
    if (c == '\\' && j + 1 < p.size()) {
      const char e = p[j + 1];
      if (e == 'p' || e == 'P') {
        wide = true;
        const auto close = j + 2 < p.size() && p[j + 2] == '{' ? p.find('}', j + 2) : j + 2;
        j = close == kNone ? p.size() : close + 1;
        continue;
      }
      if (e == 'x') {
        wide = wide || hex_escape(p, j) >= 0x80;
        ++items;
        ++j;
        continue;
      }
      wide = wide || e == 'D' || e == 'S' || e == 'W';
      items += (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') ? kPosixItems : 1;
      j += 2;
      continue;
    }
    wide = wide || beyond_ascii(c);
    ++items;
    ++j;
  }
  i = std::min(j, p.size() - 1);
  return plus(plus(1, times(2, items)), wide ? kWideClassWidth : 0);
}

struct Group {
  std::uint64_t alternatives = 0;  // the finished alternatives, all live together
  std::uint64_t sequence = 0;      // the alternative being read
  std::uint64_t last = 0;          // its last item, which a repetition repeats
};

}  // namespace

std::uint64_t search_width(std::string_view p) {
  std::vector<Group> groups(1);
  auto item = [&](std::uint64_t width) {
    Group& g = groups.back();
    g.sequence = plus(g.sequence, width);
    g.last = width;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    switch (c) {
      case '\\': {
        if (i + 1 >= p.size()) {
          item(1);
          break;
        }
        const char e = p[i + 1];
        if (e == 'Q') {
          const auto end = p.find("\\E", i + 2);
          const auto text = p.substr(i + 2, (end == kNone ? p.size() : end) - (i + 2));
          for (const char t : text) {
            if (static_cast<unsigned char>(t) < 0x80) {
              item(1);
            } else if (static_cast<unsigned char>(t) >= 0xC0) {
              item(kOtherScalarWidth);
            }
          }
          i = end == kNone ? p.size() : end + 1;
        } else if (e == 'p' || e == 'P') {
          const auto close = i + 2 < p.size() && p[i + 2] == '{' ? p.find('}', i + 2) : i + 2;
          i = close == kNone ? p.size() : close;
          item(kWideClassWidth);
        } else if (e == 'D' || e == 'S' || e == 'W') {
          item(kWideClassWidth + kPerlClassWidth);
          ++i;
        } else if (e == 'd' || e == 's' || e == 'w') {
          item(kPerlClassWidth);
          ++i;
        } else if (e == 'b' || e == 'B' || e == 'A' || e == 'z') {
          item(0);
          ++i;
        } else if (e == 'x') {
          item(hex_escape(p, i) >= 0x80 ? kOtherScalarWidth : 1);
        } else {
          item(1);
          ++i;
        }
        break;
      }
      case '[':
        item(class_width(p, i));
        break;
      case '.':
        item(kWideClassWidth);
        break;
      case '^':
      case '$':
        item(0);
        break;
      case '(': {
        const auto rest = p.substr(i);
        if (rest.starts_with("(?P<") || rest.starts_with("(?<")) {
          const auto close = p.find('>', i);
          i = close == kNone ? p.size() : close;
        } else if (rest.starts_with("(?")) {
          // Flags alone, (?i), set them for what follows; (?i:…) opens a group.
          const auto end = p.find_first_of(":)", i + 2);
          if (end != kNone && p[end] == ')') {
            i = end;
            break;
          }
          i = end == kNone ? p.size() : end;
        }
        groups.emplace_back();
        break;
      }
      case ')':
        if (groups.size() > 1) {
          const Group g = groups.back();
          groups.pop_back();
          item(plus(g.alternatives, g.sequence));
        }
        break;
      case '|': {
        Group& g = groups.back();
        g.alternatives = plus(g.alternatives, g.sequence);
        g.sequence = 0;
        g.last = 0;
        break;
      }
      case '*':
      case '+':
      case '?':
        break;
      case '{': {
        // {n}, {n,} or {n,m}: RE2 writes the item out as many times as the largest count (n + 1 for
        // {n,}); anything else is a literal brace.
        std::size_t j = i + 1;
        std::uint64_t n = 0;
        std::uint64_t m = 0;
        bool digits = false;
        for (; j < p.size() && is_digit(p[j]); ++j, digits = true) {
          n = std::min<std::uint64_t>(n * 10 + (p[j] - '0'), 100'000);
        }
        bool comma = j < p.size() && p[j] == ',';
        bool upper = false;
        for (j += comma ? 1 : 0; comma && j < p.size() && is_digit(p[j]); ++j, upper = true) {
          m = std::min<std::uint64_t>(m * 10 + (p[j] - '0'), 100'000);
        }
        if (!digits || j >= p.size() || p[j] != '}') {
          item(1);
          break;
        }
        const std::uint64_t count = upper ? std::max(n, m) : comma ? n + 1 : n;
        Group& g = groups.back();
        g.sequence = plus(g.sequence, times(g.last, count > 0 ? count - 1 : 0));
        g.last = times(g.last, count);
        i = j;
        break;
      }
      default:
        if (static_cast<unsigned char>(c) < 0x80) {
          item(1);
        } else if (static_cast<unsigned char>(c) >= 0xC0) {
          item(kOtherScalarWidth);
        }
        break;
    }
  }
  while (groups.size() > 1) {
    const Group g = groups.back();
    groups.pop_back();
    item(plus(g.alternatives, g.sequence));
  }
  return std::max<std::uint64_t>(1, plus(groups.back().alternatives, groups.back().sequence));
}

std::uint64_t search_steps(std::uint64_t text_bytes, std::uint64_t program, std::uint64_t width) {
  const std::uint64_t live = std::min(std::max<std::uint64_t>(program, 1), width);
  return times(text_bytes + 1, live) / kInstructionBytesPerStep + text_bytes / kBytesPerStep;
}

}  // namespace ovro_driver_core::rego
