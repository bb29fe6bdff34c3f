#include "support/uuid.hpp"

#include <cstdio>
#include <cstdlib>

#include "support/crypto.hpp"

namespace support::uuid {

Bytes v4_bytes() {
  Bytes bytes{};
  if (auto filled = crypto::random_fill(bytes); !filled) {
    std::fprintf(stderr, "uuid: %s\n", filled.error().message.c_str());
    std::abort();
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format(const Bytes& bytes) {
  std::string out = crypto::to_hex(bytes);
  for (std::size_t at : {20, 16, 12, 8}) {
    out.insert(at, 1, '-');
  }
  return out;
}

std::string format_simple(const Bytes& bytes) {
  return crypto::to_hex(bytes);
}

std::string v4() {
  return format(v4_bytes());
}

std::string v4_simple() {
  return format_simple(v4_bytes());
}

}  // namespace support::uuid
