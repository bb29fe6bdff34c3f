#include "support/uuid.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace support::uuid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const Bytes& bytes, bool hyphens) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10))
      out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

Bytes v4_bytes() {
  Bytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fprintf(stderr, "uuid: secure random source failed (OpenSSL error %lu)\n", ERR_get_error());
    std::abort();
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

std::string format(const Bytes& bytes) {
  return hex(bytes, true);
}
std::string format_simple(const Bytes& bytes) {
  return hex(bytes, false);
}

std::string v4() {
  return format(v4_bytes());
}
std::string v4_simple() {
  return format_simple(v4_bytes());
}

}  // namespace support::uuid
