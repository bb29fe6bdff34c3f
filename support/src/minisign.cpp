#include "support/minisign.hpp"

#include "support/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace support::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Our own strict reader, not the crypto library's: the latter takes bytes above 0x7f for base64
// digits, so a line with stray bytes in it would read as some other key or signature.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  auto bytes = base64::decode_standard(text);
  return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    line.remove_prefix(1);
  }
  return line;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::expected<void, std::string> check_global(const PublicKey& key, const Signature& signature) {
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected("comment signature verification failed");
  }
  return {};
}

std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) {
    return std::unexpected("signature library could not be initialised");
  }
  if (key.key_id != signature.key_id) {
    return std::unexpected("signature key id does not match the public key");
  }
  return {};
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string_view encoded;
  for (auto line : split_lines(text)) {
    line = trim_line(line);
    if (line.empty() || line.starts_with(kUntrusted)) {
      continue;
    }
    encoded = line;
    break;
  }
  auto bytes = decode_base64(encoded);
  if (!bytes || bytes->size() != 42) {
    return std::unexpected("public key is not valid minisign base64");
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected("public key algorithm is not Ed25519");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("signature file is not in minisign format");
  }
  Signature signature;
  signature.untrusted_comment = std::string(lines[0].substr(kUntrusted.size()));
  auto sig = decode_base64(trim_line(lines[1]));
  if (!sig || sig->size() != 74) {
    return std::unexpected("signature is not valid minisign base64");
  }
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    signature.algorithm = Algorithm::legacy;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    signature.algorithm = Algorithm::prehashed;
  } else {
    return std::unexpected("signature algorithm is not supported");
  }
  std::copy_n(sig->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(trim_line(lines[3]));
  if (!global || global->size() != 64) {
    return std::unexpected("comment signature is not valid base64");
  }
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim_line(lines[i]).empty()) {
      return std::unexpected("signature file has trailing content");
    }
  }
  return signature;
}

struct Verifier::State {
  crypto_generichash_state hash{};
  std::vector<std::uint8_t> message;
};

Verifier::Verifier(PublicKey key, Signature signature)
    : key_(key), signature_(std::move(signature)), state_(std::make_unique<State>()) {
  if (sodium_ready() && signature_.algorithm == Algorithm::prehashed) {
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
}

Verifier::~Verifier() = default;
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;

void Verifier::update(std::span<const std::uint8_t> bytes) {
  if (signature_.algorithm == Algorithm::prehashed) {
    crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
  } else {
    state_->message.insert(state_->message.end(), bytes.begin(), bytes.end());
  }
}

std::expected<void, std::string> Verifier::finish() {
  if (auto checked = check_key_id(key_, signature_); !checked) {
    return checked;
  }
  int result;
  if (signature_.algorithm == Algorithm::prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    result = crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                         key_.key.data());
  } else {
    result = crypto_sign_verify_detached(signature_.signature.data(), state_->message.data(),
                                         state_->message.size(), key_.key.data());
  }
  if (result != 0) {
    return std::unexpected("signature verification failed");
  }
  return check_global(key_, signature_);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> message) {
  Verifier verifier(key, signature);
  verifier.update(message);
  return verifier.finish();
}

}  // namespace support::minisign
