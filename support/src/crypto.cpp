#include "support/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace support::crypto {
namespace {

constexpr std::size_t kDigestSize = 32;
constexpr std::size_t kMaxHkdfLength = 255 * kDigestSize;

// Only reached when OpenSSL cannot allocate or its default provider is missing.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL %s failed (%lu)\n", what, ERR_peek_last_error());
  std::abort();
}

std::string last_error(std::string_view what) {
  std::string message(what);
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  return message;
}

// OpenSSL treats a null pointer with length 0 differently from an empty buffer in a few places.
const std::uint8_t* non_null(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kEmpty = 0;
  return bytes.empty() ? &kEmpty : bytes.data();
}

struct KdfCtxDeleter {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter>;

KdfCtx new_hkdf() {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) {
    return nullptr;
  }
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  EVP_KDF_free(kdf);
  return ctx;
}

OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(non_null(bytes)), bytes.size());
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* next = out.data();
  for (std::uint8_t b : bytes) {
    *next++ = kDigits[b >> 4];
    *next++ = kDigits[b & 0x0f];
  }
  return out;
}

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;

  Context() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) {
      fatal("EVP_MD_CTX_new");
    }
    reset();
  }
  ~Context() { EVP_MD_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void reset() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
      fatal("EVP_DigestInit_ex");
    }
  }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!context_) {
    context_ = std::make_unique<Context>();
  }
  if (!bytes.empty() && EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) {
    fatal("EVP_DigestUpdate");
  }
  return *this;
}

Sha256& Sha256::update(std::string_view bytes) {
  return update(as_bytes(bytes));
}

Digest Sha256::finish() {
  if (!context_) {
    context_ = std::make_unique<Context>();
  }
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, out.data(), &length) != 1 || length != out.size()) {
    fatal("EVP_DigestFinal_ex");
  }
  context_->reset();
  return out;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(non_null(bytes), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    fatal("EVP_Digest");
  }
  return out;
}

Digest sha256(std::string_view bytes) {
  return sha256(as_bytes(bytes));
}
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return to_hex(sha256(bytes));
}
std::string sha256_hex(std::string_view bytes) {
  return to_hex(sha256(bytes));
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  if (key.size() > INT_MAX) {
    // HMAC hashes an over-long key first; doing it here keeps the length within OpenSSL's int.
    Digest hashed = sha256(key);
    Digest out = hmac_sha256(hashed, data);
    OPENSSL_cleanse(hashed.data(), hashed.size());
    return out;
  }
  Digest out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), non_null(key), static_cast<int>(key.size()), non_null(data), data.size(), out.data(),
           &length) == nullptr ||
      length != out.size()) {
    fatal("HMAC");
  }
  return out;
}

Digest hmac_sha256(std::string_view key, std::string_view data) {
  return hmac_sha256(as_bytes(key), as_bytes(data));
}

Digest hkdf_sha256_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input_key) {
  // Extraction is HMAC(salt, IKM); an empty salt is HashLen zero bytes, which HMAC pads to the same key.
  return hmac_sha256(salt, input_key);
}

std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                                                         std::span<const std::uint8_t> info,
                                                                         std::size_t length) {
  if (length == 0 || length > kMaxHkdfLength) {
    return std::unexpected(CryptoError{"HKDF output length must be 1 to 8160 bytes"});
  }
  if (prk.size() < kDigestSize) {
    return std::unexpected(CryptoError{"HKDF pseudorandom key must be at least 32 bytes"});
  }
  KdfCtx ctx = new_hkdf();
  if (!ctx) {
    return std::unexpected(CryptoError{last_error("HKDF unavailable")});
  }
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      octets(OSSL_KDF_PARAM_KEY, prk),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(CryptoError{last_error("HKDF expand failed")});
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256(std::span<const std::uint8_t> input_key,
                                                                  std::span<const std::uint8_t> salt,
                                                                  std::span<const std::uint8_t> info,
                                                                  std::size_t length) {
  Digest prk = hkdf_sha256_extract(salt, input_key);
  auto out = hkdf_sha256_expand(prk, info, length);
  OPENSSL_cleanse(prk.data(), prk.size());
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> hkdf_sha256(std::string_view input_key,
                                                                  std::string_view salt,
                                                                  std::string_view info, std::size_t length) {
  return hkdf_sha256(as_bytes(input_key), as_bytes(salt), as_bytes(info), length);
}

std::expected<void, CryptoError> random_fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      return std::unexpected(CryptoError{last_error("random source failed")});
    }
    out = out.subspan(chunk);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, CryptoError> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (auto filled = random_fill(out); !filled) {
    return std::unexpected(filled.error());
  }
  return out;
}

}  // namespace support::crypto
