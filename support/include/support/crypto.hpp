#pragma once

// SHA-256, HMAC-SHA256, HKDF-SHA256 and secure random bytes over OpenSSL's EVP interface.
// Digests and HMAC cannot fail for a valid input; OpenSSL failing there means memory ran out or the
// library is broken, which ends the process. HKDF and random bytes can fail and answer with a value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::crypto {

using Digest = std::array<std::uint8_t, 32>;

struct CryptoError {
  std::string message;
};

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

Digest sha256(std::span<const std::uint8_t> bytes);
Digest sha256(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Streaming SHA-256. After finish() the object starts over as a fresh hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& update(std::span<const std::uint8_t> bytes);
  Sha256& update(std::string_view bytes);
  Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Digest hmac_sha256(std::string_view key, std::string_view data);

// RFC 5869. An empty salt stands for 32 zero bytes. Expansion is limited to 255 * 32 bytes.
Digest hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key);
std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                                                         std::span<const std::uint8_t> info,
                                                                         std::size_t length);
std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256(std::span<const std::uint8_t> input_key,
                                                                  std::span<const std::uint8_t> salt,
                                                                  std::span<const std::uint8_t> info,
                                                                  std::size_t length);

std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256(std::string_view input_key,
                                                                  std::string_view salt,
                                                                  std::string_view info, std::size_t length);

// Bytes from OpenSSL's seeded generator; fails when the system's entropy source does.
std::expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count);
std::expected<void, CryptoError> random_fill(std::span<std::uint8_t> out);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace support::crypto
