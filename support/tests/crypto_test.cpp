#include "support/crypto.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using support::crypto::to_hex;

using Bytes = std::vector<std::uint8_t>;

Bytes repeat(std::uint8_t byte, std::size_t count) {
  return Bytes(count, byte);
}

Bytes range(unsigned first, unsigned last_exclusive) {
  Bytes out;
  for (unsigned b = first; b < last_exclusive; ++b) {
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

struct DigestCase {
  std::string name;
  std::string input;
  std::string hex;
};

// Built by the first test that asks: the million-byte input is no cost of the program's start.
const std::vector<DigestCase>& sha_cases() {
  static const std::vector<DigestCase> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return cases;
}

TEST(Sha256, OneShotMatchesNistVectors) {
  for (const auto& c : sha_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::crypto::sha256_hex(c.input), c.hex);
    EXPECT_EQ(to_hex(support::crypto::sha256(c.input)), c.hex);
    EXPECT_EQ(support::crypto::sha256_hex(support::crypto::as_bytes(c.input)), c.hex);
  }
}

TEST(Sha256, StreamingMatchesForEveryChunking) {
  // Chunk sizes straddle the 64-byte block boundary; 1 exercises byte-at-a-time feeding.
  const std::size_t chunk_sizes[] = {1, 3, 63, 64, 65, 1000, 4096};
  for (const auto& c : sha_cases()) {
    for (std::size_t chunk : chunk_sizes) {
      if (c.input.size() > 100000 && chunk < 63) {
        continue;
      }
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
      support::crypto::Sha256 hash;
      std::string_view rest = c.input;
      while (!rest.empty()) {
        std::size_t n = std::min(chunk, rest.size());
        hash.update(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      EXPECT_EQ(to_hex(hash.finish()), c.hex);
    }
  }
}

TEST(Sha256, MillionASpanStreamAndFinishStartsOver) {
  support::crypto::Sha256 hash;
  const Bytes thousand = repeat('a', 1000);
  for (int i = 0; i < 1000; ++i) {
    hash.update(std::span<const std::uint8_t>(thousand));
  }
  EXPECT_EQ(to_hex(hash.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  hash.update("abc");
  EXPECT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(hash.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MovedHashKeepsItsState) {
  support::crypto::Sha256 first;
  first.update("ab");
  support::crypto::Sha256 second = std::move(first);
  second.update("c");
  EXPECT_EQ(to_hex(second.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct HmacCase {
  std::string name;
  Bytes key;
  Bytes data;
  std::string hex;  // may be a prefix (RFC 4231 case 5 truncates to 128 bits)
};

TEST(HmacSha256, MatchesRfc4231) {
  const Bytes big_key = repeat(0xaa, 131);
  const HmacCase cases[] = {
      {"case1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case2", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case4", range(1, 26), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case5", repeat(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"case6", big_key, text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case7", big_key,
       text("This is a test using a larger than block-size key and a larger than block-size data. The key "
            "needs "
            "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = to_hex(support::crypto::hmac_sha256(c.key, c.data));
    EXPECT_EQ(got.substr(0, c.hex.size()), c.hex);
  }
}

TEST(HmacSha256, EmptyKeyAndDataAndStringOverload) {
  // Known answer for HMAC-SHA256 with an empty key over an empty message.
  EXPECT_EQ(to_hex(support::crypto::hmac_sha256(std::string_view{}, std::string_view{})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(support::crypto::hmac_sha256(std::string_view("Jefe"), "what do ya want for nothing?"),
            support::crypto::hmac_sha256(text("Jefe"), text("what do ya want for nothing?")));
}

struct HkdfCase {
  std::string name;
  Bytes ikm;
  Bytes salt;
  Bytes info;
  std::size_t length;
  std::string prk;
  std::string okm;
};

TEST(HkdfSha256, MatchesRfc5869) {
  const HkdfCase cases[] = {
      {"basic", repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long_inputs", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da327"
       "56"
       "00c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"no_salt_no_info",
       repeat(0x0b, 22),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prk = support::crypto::hkdf_sha256_extract(c.salt, c.ikm);
    EXPECT_EQ(to_hex(prk), c.prk);
    auto expanded = support::crypto::hkdf_sha256_expand(prk, c.info, c.length);
    ASSERT_TRUE(expanded.has_value()) << expanded.error().message;
    EXPECT_EQ(to_hex(*expanded), c.okm);
    auto whole = support::crypto::hkdf_sha256(c.ikm, c.salt, c.info, c.length);
    ASSERT_TRUE(whole.has_value()) << whole.error().message;
    EXPECT_EQ(to_hex(*whole), c.okm);
    auto from_text = support::crypto::hkdf_sha256(
        std::string_view(reinterpret_cast<const char*>(c.ikm.data()), c.ikm.size()),
        std::string_view(reinterpret_cast<const char*>(c.salt.data()), c.salt.size()),
        std::string_view(reinterpret_cast<const char*>(c.info.data()), c.info.size()), c.length);
    ASSERT_TRUE(from_text.has_value());
    EXPECT_EQ(*from_text, *whole);
  }
}

TEST(HkdfSha256, LengthAndKeyLimits) {
  const Bytes ikm = repeat(0x0b, 22);
  struct LimitCase {
    std::size_t length;
    bool ok;
  };
  for (auto c :
       {LimitCase{0, false}, LimitCase{1, true}, LimitCase{255 * 32, true}, LimitCase{255 * 32 + 1, false}}) {
    SCOPED_TRACE(c.length);
    auto out = support::crypto::hkdf_sha256(ikm, {}, {}, c.length);
    EXPECT_EQ(out.has_value(), c.ok);
    if (out) {
      EXPECT_EQ(out->size(), c.length);
    }
  }
  // A shorter output is a prefix of a longer one with the same inputs.
  auto short_out = support::crypto::hkdf_sha256(ikm, {}, {}, 10);
  auto long_out = support::crypto::hkdf_sha256(ikm, {}, {}, 100);
  ASSERT_TRUE(short_out && long_out);
  EXPECT_TRUE(std::equal(short_out->begin(), short_out->end(), long_out->begin()));

  auto short_prk = support::crypto::hkdf_sha256_expand(repeat(1, 31), {}, 32);
  ASSERT_FALSE(short_prk.has_value());
  EXPECT_FALSE(short_prk.error().message.empty());
}

TEST(RandomBytes, SizesAndIndependentDraws) {
  for (std::size_t n : {0u, 1u, 32u, 4097u}) {
    auto bytes = support::crypto::random_bytes(n);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), n);
  }
  auto a = support::crypto::random_bytes(32);
  auto b = support::crypto::random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*a, Bytes(32, 0));

  std::array<std::uint8_t, 64> buffer{};
  ASSERT_TRUE(support::crypto::random_fill(buffer).has_value());
  EXPECT_NE(buffer, (std::array<std::uint8_t, 64>{}));
}

TEST(ToHex, LowercaseTwoDigitsPerByte) {
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_EQ(to_hex(Bytes{0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
}

}  // namespace
