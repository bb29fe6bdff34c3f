#include "support/unicode_ranges.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

bool covers(std::span<const support::unicode::ScalarRange> ranges, char32_t c) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                      [](char32_t value, const auto& range) { return value < range.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

// The word ranges are UTS #18's word characters and the space ranges White_Space, both read once: every
// scalar value is checked against ICU's own answer.
TEST(UnicodeClasses, WordAndSpaceRangesAreThePropertiesAsOrderedRanges) {
  const auto word = support::unicode::word_character_ranges();
  const auto space = support::unicode::white_space_ranges();
  EXPECT_EQ(word.data(), support::unicode::word_character_ranges().data());
  EXPECT_EQ(space.data(), support::unicode::white_space_ranges().data());
  for (auto ranges : {word, space}) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
      }
    }
  }
  const struct {
    char32_t c;
    bool word;
    bool space;
  } cases[] = {
      {U'a', true, false},    {U'_', true, false},    {U'7', true, false},    {0x0663, true, false},
      {0x0301, true, false},  {0x200C, true, false},  {0x200D, true, false},  {0x216B, true, false},
      {0x24B6, true, false},  {0x0345, true, false},  {0x203F, true, false},  {U'-', false, false},
      {0x00B2, false, false}, {0x2460, false, false}, {U' ', false, true},    {0x0085, false, true},
      {0x00A0, false, true},  {0x2028, false, true},  {0x200B, false, false}, {0xFEFF, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(covers(word, c.c), c.word);
    EXPECT_EQ(covers(space, c.c), c.space);
  }
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto scalar = static_cast<UChar32>(c);
    const bool expected_word = u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
                               u_hasBinaryProperty(scalar, UCHAR_JOIN_CONTROL) ||
                               (U_GET_GC_MASK(scalar) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
    if (covers(word, c) != expected_word || covers(space, c) != static_cast<bool>(u_isUWhiteSpace(scalar))) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      break;
    }
  }
}

}  // namespace
