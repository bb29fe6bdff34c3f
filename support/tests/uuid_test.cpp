#include "support/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(Uuid, FormatsBytesInBothForms) {
  const support::uuid::Bytes b = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77,
                                  0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(support::uuid::format(b), "00112233-4455-4677-8899-aabbccddeeff");
  EXPECT_EQ(support::uuid::format_simple(b), "00112233445546778899aabbccddeeff");
}

TEST(Uuid, HyphenatedFormCarriesVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = support::uuid::v4();
    ASSERT_EQ(u.size(), 36u) << u;
    for (std::size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(u[k], '-') << u;
      } else {
        ASSERT_TRUE(is_lower_hex(u[k])) << u;
      }
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, SimpleFormIsThirtyTwoDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string u = support::uuid::v4_simple();
    ASSERT_EQ(u.size(), 32u) << u;
    for (char c : u)
      ASSERT_TRUE(is_lower_hex(c)) << u;
    EXPECT_EQ(u[12], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[16]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, OnlyTheSixFixedBitsAreFixed) {
  // Every one of the other 122 bits must take both values over many draws.
  std::array<std::uint8_t, 16> ones{};
  std::array<std::uint8_t, 16> zeros{};
  for (int i = 0; i < 2000; ++i) {
    auto b = support::uuid::v4_bytes();
    EXPECT_EQ(b[6] >> 4, 4);
    EXPECT_EQ(b[8] >> 6, 2);
    for (std::size_t k = 0; k < 16; ++k) {
      ones[k] |= b[k];
      zeros[k] |= static_cast<std::uint8_t>(~b[k]);
    }
  }
  for (std::size_t k = 0; k < 16; ++k) {
    std::uint8_t free_bits = k == 6 ? 0x0F : k == 8 ? 0x3F : 0xFF;
    EXPECT_EQ(ones[k] & free_bits, free_bits) << k;
    EXPECT_EQ(zeros[k] & free_bits, free_bits) << k;
  }
}

}  // namespace
