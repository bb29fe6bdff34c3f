#include "support/unicode.hpp"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

using support::unicode::Utf8Error;
using support::unicode::Utf8ErrorKind;

struct ValidCase {
  std::string name;
  std::string text;
  std::u32string scalars;
};

TEST(Utf8, AcceptsWellFormedTextAtEveryLength) {
  const ValidCase cases[] = {
      {"empty", "", U""},
      {"ascii", "abc", U"abc"},
      {"nul", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"two_bytes", "\xC3\xA9", U"\u00E9"},
      {"smallest_two", "\xC2\x80", U"\u0080"},
      {"three_bytes", "\xE2\x82\xAC", U"\u20AC"},
      {"smallest_three", "\xE0\xA0\x80", U"\u0800"},
      {"before_surrogates", "\xED\x9F\xBF", U"\uD7FF"},
      {"after_surrogates", "\xEE\x80\x80", U"\uE000"},
      {"bmp_end", "\xEF\xBF\xBF", U"\uFFFF"},
      {"four_bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"smallest_four", "\xF0\x90\x80\x80", U"\U00010000"},
      {"largest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", U"a\u00E9\u20AC\U0001F600z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(support::unicode::is_valid_utf8(c.text));
    auto decoded = support::unicode::decode_utf8(c.text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.scalars);
    auto count = support::unicode::count_scalars(c.text);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, c.scalars.size());
    std::string encoded;
    for (char32_t s : c.scalars) {
      encoded += support::unicode::encode_utf8(s);
    }
    EXPECT_EQ(encoded, c.text);
  }
}

struct InvalidCase {
  std::string name;
  std::string text;
  Utf8Error error;
};

TEST(Utf8, RefusesEachKindOfMalformedText) {
  const InvalidCase cases[] = {
      {"lone_continuation", "\x80", {Utf8ErrorKind::invalid_byte, 0}},
      {"continuation_after_ascii", "ab\xBF", {Utf8ErrorKind::invalid_byte, 2}},
      {"ff", "\xFF", {Utf8ErrorKind::invalid_byte, 0}},
      {"five_byte_lead", "\xF8\x88\x80\x80\x80", {Utf8ErrorKind::invalid_byte, 0}},
      {"ascii_instead_of_continuation", "\xE2\x28\xA1", {Utf8ErrorKind::invalid_byte, 0}},
      {"lead_instead_of_continuation", "x\xC3\xC3\xA9", {Utf8ErrorKind::invalid_byte, 1}},
      {"overlong_nul", "\xC0\x80", {Utf8ErrorKind::overlong, 0}},
      {"overlong_two", "\xC1\xBF", {Utf8ErrorKind::overlong, 0}},
      {"overlong_three_low", "\xE0\x80\x80", {Utf8ErrorKind::overlong, 0}},
      {"overlong_three_high", "\xE0\x9F\xBF", {Utf8ErrorKind::overlong, 0}},
      {"overlong_four", "\xF0\x8F\xBF\xBF", {Utf8ErrorKind::overlong, 0}},
      {"high_surrogate", "\xED\xA0\x80", {Utf8ErrorKind::surrogate, 0}},
      {"low_surrogate", "ok\xED\xBF\xBF", {Utf8ErrorKind::surrogate, 2}},
      {"above_max", "\xF4\x90\x80\x80", {Utf8ErrorKind::too_large, 0}},
      {"lead_f5", "\xF5\x80\x80\x80", {Utf8ErrorKind::too_large, 0}},
      {"lead_f7", "\xF7\xBF\xBF\xBF", {Utf8ErrorKind::too_large, 0}},
      {"truncated_two", "\xC3", {Utf8ErrorKind::truncated, 0}},
      {"truncated_three", "ab\xE2\x82", {Utf8ErrorKind::truncated, 2}},
      {"truncated_four", "\xF0\x9F\x98", {Utf8ErrorKind::truncated, 0}},
      {"truncated_after_valid", "\xC3\xA9\xF4\x8F", {Utf8ErrorKind::truncated, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = support::unicode::validate_utf8(c.text);
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error(), c.error);
    EXPECT_FALSE(support::unicode::is_valid_utf8(c.text));
    auto decoded = support::unicode::decode_utf8(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
    auto count = support::unicode::count_scalars(c.text);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error(), c.error);
    auto lower = support::unicode::to_lower(c.text);
    ASSERT_FALSE(lower.has_value());
    EXPECT_EQ(lower.error(), c.error);
  }
}

// ICU's own strict decoder is the oracle: every sequence of up to three bytes, and every four-byte
// sequence over a spread of trailing bytes, must be judged and decoded alike.
TEST(Utf8, AgreesWithIcuOnShortSequences) {
  auto check = [](const std::string& bytes) {
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, static_cast<int32_t>(bytes.size()), c);
    const bool icu_single = c >= 0 && i == static_cast<int32_t>(bytes.size());
    auto decoded = support::unicode::decode_utf8(bytes);
    const bool ours_single = decoded.has_value() && decoded->size() == 1;
    if (icu_single != ours_single || (icu_single && (*decoded)[0] != static_cast<char32_t>(c))) {
      ADD_FAILURE() << "disagreement on " << std::hex << std::uppercase
                    << static_cast<unsigned>(static_cast<uint8_t>(bytes[0])) << " length " << bytes.size();
      return false;
    }
    return true;
  };
  const uint8_t tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    std::string one(1, static_cast<char>(b0));
    ASSERT_TRUE(check(one));
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      std::string two = one + static_cast<char>(b1);
      ASSERT_TRUE(check(two));
      if (b0 < 0xE0) {
        continue;
      }
      for (unsigned b2 = 0; b2 < 256; ++b2) {
        std::string three = two + static_cast<char>(b2);
        ASSERT_TRUE(check(three));
        if (b0 < 0xF0 || (b2 & 0x0F) != 0) {
          continue;
        }
        for (uint8_t b3 : tails) {
          ASSERT_TRUE(check(three + static_cast<char>(b3)));
        }
      }
    }
  }
}

TEST(Utf8, DecodeNextStepsOverOneSequenceOrStaysPut) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xC3";
  const std::pair<char32_t, std::size_t> steps[] = {{U'a', 1}, {0xE9, 3}, {0x1F600, 7}};
  std::size_t at = 0;
  for (const auto& [scalar, next] : steps) {
    auto decoded = support::unicode::decode_next(text, at);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, scalar);
    EXPECT_EQ(at, next);
  }
  auto truncated = support::unicode::decode_next(text, at);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error(), (Utf8Error{Utf8ErrorKind::truncated, 7}));
  EXPECT_EQ(at, 7u);
}

TEST(Utf8, EncodeRefusesNonScalars) {
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    EXPECT_EQ(support::unicode::encode_utf8(c), "") << static_cast<uint32_t>(c);
  }
}

struct ClassCase {
  char32_t c;
  bool white_space;
  bool letter;
  bool digit;
};

TEST(UnicodeClasses, WhiteSpaceLettersAndDigits) {
  const ClassCase cases[] = {
      {U' ', true, false, false},    {U'\t', true, false, false},     {U'\n', true, false, false},
      {0x0085, true, false, false},  {0x00A0, true, false, false},    {0x2003, true, false, false},
      {0x2028, true, false, false},  {0x3000, true, false, false},    {0x200B, false, false, false},
      {0xFEFF, false, false, false}, {0x180E, false, false, false},   {U'A', false, true, false},
      {U'z', false, true, false},    {0x00E9, false, true, false},    {0x00DF, false, true, false},
      {0x01C5, false, true, false},  {0x02B0, false, true, false},    {0x4E2D, false, true, false},
      {0x0345, false, false, false}, {0x2160, false, false, false},   {U'_', false, false, false},
      {U'0', false, false, true},    {U'9', false, false, true},      {0x0663, false, false, true},
      {0xFF10, false, false, true},  {0x1D7CE, false, false, true},   {0x00B2, false, false, false},
      {0x2460, false, false, false}, {0x110000, false, false, false}, {0xFFFFFFFF, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(support::unicode::is_white_space(c.c), c.white_space);
    EXPECT_EQ(support::unicode::is_letter(c.c), c.letter);
    EXPECT_EQ(support::unicode::is_digit(c.c), c.digit);
  }
}

std::string times(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

TEST(UnicodeLower, FullMappingWithRootLocale) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "Hello WORLD 123", "hello world 123"},
      {"dotted_capital_i_grows", "\xC4\xB0", "i\xCC\x87"},
      {"plain_i_is_not_turkish", "I", "i"},
      {"final_sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"medial_sigma", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"capital_sharp_s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"titlecase_digraph", "\xC7\x85", "\xC7\x86"},
      {"ohm_sign", "\xE2\x84\xA6", "\xCF\x89"},
      {"astral", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"already_lower", "d\xC3\xA9j\xC3\xA0 vu", "d\xC3\xA9j\xC3\xA0 vu"},
      {"many_growing", std::string(1000, 'x') + std::string(20, '\0') + "\xC4\xB0\xC4\xB0\xC4\xB0",
       std::string(1000, 'x') + std::string(20, '\0') + "i\xCC\x87i\xCC\x87i\xCC\x87"},
      // Each İ adds a UTF-16 unit, so a long run outgrows the first buffer guess.
      {"long_growing", times("\xC4\xB0", 500), times("i\xCC\x87", 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lower = support::unicode::to_lower(c.in);
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*lower, c.out);
  }
}

TEST(UnicodeCase, UpperIsTheFullMappingAndGrowsWhereItMust) {
  EXPECT_EQ(support::unicode::to_upper("stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9"), "STRASSE \xC3\x89T\xC3\x89");
  EXPECT_EQ(support::unicode::to_upper(times("\xC3\x9F", 500)), times("SS", 500));
  EXPECT_EQ(support::unicode::to_upper(""), "");
  EXPECT_FALSE(support::unicode::to_upper("\xFF").has_value());
}

}  // namespace
