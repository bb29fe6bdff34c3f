#include "support/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using support::base64::Alphabet;
using support::base64::Bytes;
using support::base64::decode;
using support::base64::encode;
using support::base64::Padding;

Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

struct Vector {
  std::string plain;
  std::string padded;
};

// RFC 4648, section 10.
const Vector kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

std::string strip_padding(std::string s) {
  while (!s.empty() && s.back() == '=')
    s.pop_back();
  return s;
}

TEST(Base64, RfcVectorsInEveryForm) {
  for (const auto& v : kRfcVectors) {
    SCOPED_TRACE(v.plain);
    const Bytes plain = bytes(v.plain);
    for (Alphabet a : {Alphabet::standard, Alphabet::url_safe}) {
      EXPECT_EQ(encode(plain, a, Padding::padded), v.padded);
      EXPECT_EQ(encode(plain, a, Padding::unpadded), strip_padding(v.padded));
      EXPECT_EQ(decode(v.padded, a, Padding::padded).value(), plain);
      EXPECT_EQ(decode(strip_padding(v.padded), a, Padding::unpadded).value(), plain);
    }
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoSymbols) {
  const Bytes b = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(support::base64::encode_standard(b), "+/+/");
  EXPECT_EQ(support::base64::encode_url(b), "-_-_");
  EXPECT_EQ(support::base64::decode_standard("+/+/").value(), b);
  EXPECT_EQ(support::base64::decode_url("-_-_").value(), b);
  EXPECT_EQ(support::base64::encode_url_unpadded(Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(support::base64::decode_url_unpadded("-_8").value(), (Bytes{0xFB, 0xFF}));
}

struct Refusal {
  std::string text;
  Alphabet alphabet;
  Padding padding;
  std::string why;
};

TEST(Base64, RefusesNonCanonicalText) {
  const auto S = Alphabet::standard;
  const auto U = Alphabet::url_safe;
  const auto P = Padding::padded;
  const auto N = Padding::unpadded;
  const Refusal cases[] = {
      {"Zg=", S, P, "wrong base64 padding: expected 2 '=' but found 1"},
      {"Zg", S, P, "wrong base64 padding: expected 2 '=' but found 0"},
      {"Zg===", S, P, "wrong base64 padding: expected 2 '=' but found 3"},
      {"Zm9v=", S, P, "wrong base64 padding: expected 0 '=' but found 1"},
      {"====", S, P, "wrong base64 padding: expected 0 '=' but found 4"},
      {"Zg==", U, N, "padding is not allowed in unpadded base64url"},
      {"Zh==", S, P, "unused bits set in the last symbol at offset 1"},
      {"Zm9=", S, P, "unused bits set in the last symbol at offset 2"},
      {"Zh", U, N, "non-canonical base64url: unused bits"},
      {"Zm9vYmF", U, N, "non-canonical base64url: unused bits"},
      {"Z", S, N, "invalid base64 length"},
      {"Zm9vY", U, N, "invalid base64url length"},
      {"Zm9vY===", S, P, "invalid base64 length"},
      {"Zm9v\n", S, P, "invalid base64 character byte 0x0A at offset 4"},
      {"Zm 9v", S, N, "invalid base64 character byte 0x20 at offset 2"},
      {"Zg==Zg==", S, P, "padding inside base64 text at offset 2"},
      {"-_8=", S, P, "invalid base64 character '-' at offset 0"},
      {"+/8", U, N, "invalid base64url character '+' at offset 0"},
      {"Zm9v\xC3\xA9", S, N, "invalid base64 character byte 0xC3 at offset 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode(c.text, c.alphabet, c.padding);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
  }
}

TEST(Base64, RoundTripsEveryLengthAndReEncodesToTheSameText) {
  std::mt19937 rng(4648);
  for (std::size_t length = 0; length <= 70; ++length) {
    Bytes b(length);
    for (auto& x : b)
      x = static_cast<std::uint8_t>(rng());
    for (Alphabet a : {Alphabet::standard, Alphabet::url_safe}) {
      for (Padding p : {Padding::padded, Padding::unpadded}) {
        const std::string text = encode(b, a, p);
        ASSERT_EQ(text.size(), p == Padding::padded ? (length + 2) / 3 * 4 : (length * 4 + 2) / 3);
        auto back = decode(text, a, p);
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_EQ(*back, b);
      }
    }
  }
}

}  // namespace
