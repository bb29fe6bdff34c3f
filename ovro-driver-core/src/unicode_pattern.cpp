#include "unicode_pattern.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "pattern_size.hpp"
#include "support/unicode_ranges.hpp"

namespace ovro_driver_core {
namespace {

// The engine knows general categories but not the Alphabetic or White_Space properties, so the word and
// space classes are written out from ICU's sets: once per process, as they run to thousands of bytes.
std::string bracket_members(std::span<const support::unicode::ScalarRange> ranges) {
  std::string out;
  auto sink = std::back_inserter(out);
  for (const auto& range : ranges) {
    const auto first = static_cast<std::uint32_t>(range.first);
    const auto last = static_cast<std::uint32_t>(range.last);
    if (first == last) {
      fmt::format_to(sink, "\\x{{{:X}}}", first);
    } else {
      fmt::format_to(sink, "\\x{{{:X}}}-\\x{{{:X}}}", first, last);
    }
  }
  return out;
}

std::string_view word_members() {
  static const auto* members = new std::string(bracket_members(support::unicode::word_character_ranges()));
  return *members;
}

std::string_view space_members() {
  static const auto* members = new std::string(bracket_members(support::unicode::white_space_ranges()));
  return *members;
}

struct Shorthand {
  std::string_view set;  // the members, as written inside brackets
  bool negated;
  std::string_view negated_member;  // the complement as one bracket member, where there is one
};

std::optional<Shorthand> shorthand(char c) {
  switch (c) {
    case 'd':
      return Shorthand{R"(\p{Nd})", false, {}};
    case 'D':
      return Shorthand{R"(\p{Nd})", true, R"(\P{Nd})"};
    case 'w':
      return Shorthand{word_members(), false, {}};
    case 'W':
      return Shorthand{word_members(), true, {}};
    case 's':
      return Shorthand{space_members(), false, {}};
    case 'S':
      return Shorthand{space_members(), true, {}};
    default:
      return std::nullopt;
  }
}

std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size() - at);
}

// The bytes up to and including the first `close` from `from`, or to the end.
std::size_t through(std::string_view text, std::size_t from, char close) {
  const auto found = text.find(close, from);
  return found == std::string_view::npos ? text.size() : found + 1;
}

// Bytes of the one character at `at` inside brackets, a literal or an escape, read as the engine reads it:
// \x{...}, \x and two digits, up to three octal digits, or a backslash and one character.
std::size_t character_length(std::string_view pattern, std::size_t at) {
  if (pattern[at] != '\\') {
    return utf8_length(pattern, at);
  }
  if (at + 1 == pattern.size()) {
    return 1;
  }
  const char c = pattern[at + 1];
  std::size_t end = at + 2;
  if (c >= '0' && c <= '7') {
    for (int more = 0; more < 2 && end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '7';
         ++more) {
      ++end;
    }
    return end - at;
  }
  if (c == 'x') {
    if (end < pattern.size() && pattern[end] == '{') {
      return through(pattern, end, '}') - at;
    }
    return std::min(at + 4, pattern.size()) - at;
  }
  return 1 + utf8_length(pattern, at + 1);
}

// \pL, \p{Name} and their \P forms.
std::size_t property_length(std::string_view pattern, std::size_t at) {
  const std::size_t name = at + 2;
  if (name >= pattern.size()) {
    return pattern.size() - at;
  }
  return pattern[name] == '{' ? through(pattern, name, '}') - at : 2 + utf8_length(pattern, name);
}

// A literal '-' or '[' written escaped: once a complement is taken out of a class, its neighbours meet,
// and neither may then form a range or a named class that the pattern did not have.
void append_character(std::string& members, std::string_view character) {
  if (character == "-" || character == "[") {
    members.push_back('\\');
  }
  members.append(character);
}

// One bracketed class starting at `at` ('['): rewritten, with `at` moved past its ']'. Members are read
// as the engine reads them. A negated shorthand inside an ordinary class becomes an alternative beside
// it; inside a negated class it would need an intersection, which the engine lacks.
std::expected<std::string, std::string> rewrite_class(std::string_view pattern, std::size_t& at) {
  std::size_t i = at + 1;
  const bool negated_class = i < pattern.size() && pattern[i] == '^';
  if (negated_class) {
    ++i;
  }
  std::string members;
  std::vector<std::string_view> complements;
  bool first = true;
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    const char c = pattern[i];
    if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A named class runs to the next ":]"; without one, the bracket is an ordinary character.
      if (const auto end = pattern.find(":]", i + 2); end != std::string_view::npos) {
        members.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    } else if (c == '\\' && i + 1 < pattern.size()) {
      const char letter = pattern[i + 1];
      if (letter == 'p' || letter == 'P') {
        const std::size_t length = property_length(pattern, i);
        members.append(pattern.substr(i, length));
        i += length;
        continue;
      }
      if (auto set = shorthand(letter)) {
        if (!set->negated) {
          members.append(set->set);
        } else if (!set->negated_member.empty()) {
          members.append(set->negated_member);
        } else if (negated_class) {
          return std::unexpected(std::string("\\") + letter +
                                 " inside a negated character class is not supported");
        } else {
          complements.push_back(set->set);
        }
        i += 2;
        continue;
      }
    }
    // One character, or a range of two: a '-' between two characters, not last in the class.
    const std::size_t low = character_length(pattern, i);
    const std::size_t dash = i + low;
    if (dash + 1 < pattern.size() && pattern[dash] == '-' && pattern[dash + 1] != ']') {
      const std::size_t high = dash + 1;
      if (pattern[high] == '\\' && high + 1 < pattern.size() && shorthand(pattern[high + 1])) {
        return std::unexpected("invalid character class range: " +
                               std::string(pattern.substr(i, high + 2 - i)));
      }
      const std::size_t end = high + character_length(pattern, high);
      append_character(members, pattern.substr(i, low));
      members.push_back('-');
      append_character(members, pattern.substr(high, end - high));
      i = end;
      continue;
    }
    append_character(members, pattern.substr(i, low));
    i = dash;
  }
  if (i >= pattern.size()) {
    // Unterminated: left as written for the engine to refuse.
    std::string rest(pattern.substr(at));
    at = pattern.size();
    return rest;
  }
  at = i + 1;
  if (members.starts_with('^')) {
    members.insert(0, "\\");  // a leading caret of the members must not negate the rewritten class
  }
  if (complements.empty()) {
    return std::string(negated_class ? "[^" : "[") + members + "]";
  }
  std::string out = "(?:";
  if (!members.empty()) {
    out += "[" + members + "]|";
  }
  for (std::size_t k = 0; k < complements.size(); ++k) {
    out += (k == 0 ? "[^" : "|[^") + std::string(complements[k]) + "]";
  }
  return out + ")";
}

}  // namespace

std::expected<std::string, std::string> unicode_pattern(std::string_view pattern) {
  // Each range written out takes at most 22 bytes (`\x{10FFFF}-\x{10FFFF}`) and weighs at least one
  // instruction: a pattern grown by more than this many bytes could not compile, and is refused before
  // it is written out further (`\w` written 20,000 times would grow to 400 MB).
  constexpr std::uint64_t kMaxGrowth = 22 * kMaxPatternWeight;
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (out.size() > pattern.size() + kMaxGrowth) {
      return std::unexpected(std::string("pattern too large - compile failed"));
    }
    const char c = pattern[i];
    if (c == '[') {
      auto rewritten = rewrite_class(pattern, i);
      if (!rewritten) {
        return rewritten;
      }
      out += *rewritten;
      continue;
    }
    if (c != '\\' || i + 1 == pattern.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char next = pattern[i + 1];
    if (next == 'Q') {
      // Quoted text runs to \E or to the end and is copied untouched.
      const auto end = pattern.find("\\E", i + 2);
      const auto stop = end == std::string_view::npos ? pattern.size() : end + 2;
      out.append(pattern.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (next == 'b' || next == 'B') {
      return std::unexpected(std::string("\\") + next +
                             " is not supported: a word boundary would only see ASCII letters");
    }
    if (auto set = shorthand(next)) {
      out += set->negated_member.empty()
                 ? std::string(set->negated ? "[^" : "[") + std::string(set->set) + "]"
                 : std::string(set->negated_member);
    } else {
      out.append(pattern.substr(i, 2));
    }
    i += 2;
  }
  return out;
}

}  // namespace ovro_driver_core
