#include <algorithm>
#include <array>

#include "local_folders/folder_operations.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::local_folders {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::u32string lowered_scalars(std::string_view text) {
  auto lowered = support::unicode::to_lower(lossy_utf8(text));
  auto scalars = support::unicode::decode_utf8(lowered ? *lowered : lossy_utf8(text));
  return scalars ? std::move(*scalars) : std::u32string{};
}

// Greedy left to right with backtracking to the last "*".
template <typename Pattern, typename Name>
bool wildcard_match(const Pattern& pattern, const Name& name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = Pattern::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || static_cast<char32_t>(pattern[p]) == static_cast<char32_t>(name[n]))) {
      ++p;
      ++n;
    } else if (star != Pattern::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern)
    : pattern_(lowered_scalars(pattern)),
      wildcards_(pattern.find_first_of("*?") != std::string_view::npos),
      ascii_(is_ascii(pattern)) {
  if (ascii_) {
    ascii_pattern_.reserve(pattern.size());
    std::ranges::transform(pattern, std::back_inserter(ascii_pattern_), lower_ascii);
  }
}

bool NamePattern::matches(std::string_view name) const {
  // ASCII against ASCII is lowered by hand: the full mapping gives the same for it, far faster.
  if (ascii_ && is_ascii(name)) {
    std::array<char, 256> buffer{};
    std::string heap;
    char* lowered = buffer.data();
    if (name.size() > buffer.size()) {
      heap.resize(name.size());
      lowered = heap.data();
    }
    std::ranges::transform(name, lowered, lower_ascii);
    const std::string_view text(lowered, name.size());
    return wildcards_ ? wildcard_match(std::string_view(ascii_pattern_), text)
                      : text.find(ascii_pattern_) != std::string_view::npos;
  }
  const auto scalars = lowered_scalars(name);
  if (!wildcards_) {
    return std::u32string_view(scalars).find(pattern_) != std::u32string_view::npos;
  }
  return wildcard_match(std::u32string_view(pattern_), std::u32string_view(scalars));
}

}  // namespace velkor_tarvo::local_folders
