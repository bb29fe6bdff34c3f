#pragma once

// minisign public keys and detached signatures: the legacy form ("Ed", Ed25519 over the whole
// message) and the prehashed form ("ED", Ed25519 over the message's BLAKE2b-512), each with its
// trusted comment bound by the global signature.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the bare base64 key, or a key file (an "untrusted comment:" line, then the key).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// Parses a ".minisig" file: untrusted comment, signature, trusted comment, global signature. Read as
// the minisign tool reads it: lines of bounded length, each cut at its first CR, LF or NUL, nothing
// read after the global signature's line; the comments hold what is left of their lines.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks the signature over `message` and the global signature over the trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> message);

// Checks a message fed in pieces: the prehashed form keeps only a running hash; the legacy form
// must keep the whole message.
class Verifier {
 public:
  Verifier(PublicKey key, Signature signature);
  ~Verifier();
  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> finish();

 private:
  struct State;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<State> state_;
};

}  // namespace support::minisign
