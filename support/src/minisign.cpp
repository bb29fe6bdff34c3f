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

// A signature file is read as the format's reference tool reads it, so that a file verifies here
// exactly when it verifies there: each of the four lines goes into a room of fixed size, a line is
// cut at its first CR, LF or NUL, the first three must end (an LF within their room, before any
// NUL), and nothing after the room of the fourth is read.
constexpr std::size_t kUntrustedLineRoom = 1023;
constexpr std::size_t kSignatureLineRoom = 102;  // 100 base64 characters, CR and LF
constexpr std::size_t kTrustedLineRoom = 8191;
constexpr std::size_t kGlobalLineRoom = 90;  // 88 base64 characters, CR

struct Line {
  // Up to the first CR, LF or NUL.
  std::string_view text;
  // An LF came before any NUL.
  bool ended = false;
};

struct LineReader {
  std::string_view rest;

  // The next line of at most `room` bytes, its LF included; nothing at the end of the text.
  std::optional<Line> next(std::size_t room) {
    if (rest.empty()) {
      return std::nullopt;
    }
    std::string_view raw = rest.substr(0, room);
    if (const auto end = raw.find('\n'); end != std::string_view::npos) {
      raw = raw.substr(0, end + 1);
    }
    rest.remove_prefix(raw.size());
    raw = raw.substr(0, raw.find('\0'));
    return Line{raw.substr(0, raw.find_first_of("\r\n")), raw.find('\n') != std::string_view::npos};
  }
};

// The base64 of a signature line: whole quads of standard symbols, "=" only as the last one or two
// symbols, and the unused bits before the padding not looked at. True when it gives exactly the
// bytes of `out`.
template <std::size_t N>
bool decode_signature_base64(std::string_view text, std::array<std::uint8_t, N>& out) {
  if (text.size() != (N + 2) / 3 * 4) {
    return false;
  }
  auto symbol = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c == '=' ? -2 : -1;
  };
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::array<int, 4> v{symbol(text[i]), symbol(text[i + 1]), symbol(text[i + 2]), symbol(text[i + 3])};
    if (std::ranges::find(v, -1) != v.end()) {
      return false;
    }
    const bool padded = std::ranges::find(v, -2) != v.end();
    if (padded && (i + 4 != text.size() || v[0] < 0 || v[1] < 0 || v[3] != -2)) {
      return false;
    }
    const std::size_t count = !padded ? 3 : v[2] < 0 ? 1 : 2;
    if (written + count != std::min(written + 3, N)) {
      return false;
    }
    const std::uint32_t bits = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                               (std::uint32_t(std::max(v[2], 0)) << 6) | std::uint32_t(std::max(v[3], 0));
    for (std::size_t k = 0; k < count; ++k) {
      out[written++] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
    }
  }
  return written == N;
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
  LineReader reader{text};
  const auto untrusted = reader.next(kUntrustedLineRoom);
  if (!untrusted) {
    return std::unexpected("signature file is not in minisign format");
  }
  if (!untrusted->ended) {
    return std::unexpected("untrusted comment line is too long");
  }
  if (!untrusted->text.starts_with(kUntrusted)) {
    return std::unexpected("signature file is not in minisign format");
  }
  const auto sig_line = reader.next(kSignatureLineRoom);
  if (!sig_line) {
    return std::unexpected("signature file is not in minisign format");
  }
  if (!sig_line->ended) {
    return std::unexpected("signature line is too long");
  }
  const auto trusted = reader.next(kTrustedLineRoom);
  if (!trusted || !trusted->text.starts_with(kTrusted)) {
    return std::unexpected("signature file is not in minisign format");
  }
  if (!trusted->ended) {
    return std::unexpected("trusted comment line is too long");
  }
  // Only the start of the last line that fits its room is read, and nothing after it.
  const auto global_line = reader.next(kGlobalLineRoom);
  if (!global_line) {
    return std::unexpected("signature file is not in minisign format");
  }

  Signature signature;
  signature.untrusted_comment = std::string(untrusted->text.substr(kUntrusted.size()));
  std::array<std::uint8_t, 74> sig{};
  if (!decode_signature_base64(sig_line->text, sig)) {
    return std::unexpected("signature is not valid minisign base64");
  }
  if (sig[0] == 'E' && sig[1] == 'd') {
    signature.algorithm = Algorithm::legacy;
  } else if (sig[0] == 'E' && sig[1] == 'D') {
    signature.algorithm = Algorithm::prehashed;
  } else {
    return std::unexpected("signature algorithm is not supported");
  }
  std::copy_n(sig.begin() + 2, 8, signature.key_id.begin());
  std::copy_n(sig.begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(trusted->text.substr(kTrusted.size()));
  if (!decode_signature_base64(global_line->text, signature.global_signature)) {
    return std::unexpected("comment signature is not valid base64");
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
