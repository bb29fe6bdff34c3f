#pragma once

#include <cstdint>
#include <string_view>

namespace velkor_tarvo::assets {

// The keyed 64-bit hash that places asset paths in the perfect-hash table. Shared by the store and
// by the build tool that lays the table out, so both must stay byte-for-byte the same.
struct PathHashes {
  std::uint32_t bucket;  // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr PathHashes hash_path(std::uint64_t key, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(key);
  for (unsigned char c : path) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h ^ key);
  const std::uint64_t b = mix64(a + 0x9e3779b97f4a7c15ULL);
  return PathHashes{static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
                    static_cast<std::uint32_t>(b >> 32)};
}

// The slot of a path in a table of `slots` entries given its bucket's displacement pair.
constexpr std::uint32_t displace(const PathHashes& hashes, std::uint32_t d1, std::uint32_t d2,
                                 std::uint32_t slots) {
  const std::uint64_t value =
      static_cast<std::uint64_t>(d2) + static_cast<std::uint64_t>(hashes.f1) * d1 + hashes.f2;
  return static_cast<std::uint32_t>(value % slots);
}

}  // namespace velkor_tarvo::assets
