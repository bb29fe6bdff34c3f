// minisign public keys, signatures and verification. The input is a key text, a NUL, a signature
// text, a NUL and the message. An accepted key or signature written back in the file format reads
// back to the same record; checking a message whole and in two pieces gives the same answer; and a
// signature that verifies stops verifying when one byte of the message changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "support/base64.hpp"
#include "support/minisign.hpp"

namespace {

namespace minisign = support::minisign;

template <std::size_t N>
void append(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, N>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string key_file(const minisign::PublicKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  append(bytes, key.key_id);
  append(bytes, key.key);
  return "untrusted comment: minisign public key\n" + support::base64::encode_standard(bytes) + "\n";
}

// LF line ends: a comment read back holds no CR, and a line that fitted its room still fits.
std::string signature_file(const minisign::Signature& signature) {
  std::vector<std::uint8_t> bytes{'E', signature.algorithm == minisign::Algorithm::legacy ? std::uint8_t{'d'}
                                                                                           : std::uint8_t{'D'}};
  append(bytes, signature.key_id);
  append(bytes, signature.signature);
  std::vector<std::uint8_t> global;
  append(global, signature.global_signature);
  return "untrusted comment: " + signature.untrusted_comment + "\n" + support::base64::encode_standard(bytes) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" + support::base64::encode_standard(global) + "\n";
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.untrusted_comment == b.untrusted_comment && a.trusted_comment == b.trusted_comment &&
         a.global_signature == b.global_signature;
}

std::string answer(const std::expected<void, std::string>& result) {
  return result ? std::string("ok") : result.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const auto first = input.find('\0');
  const auto second = first == std::string_view::npos ? first : input.find('\0', first + 1);
  const std::string_view key_text = input.substr(0, first);
  const std::string_view signature_text =
      first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1);
  std::vector<std::uint8_t> message;
  if (second != std::string_view::npos) {
    message.assign(data + second + 1, data + size);
  }

  const auto key = minisign::parse_public_key(key_text);
  if (key) {
    fuzz::accepted();
    const auto again = minisign::parse_public_key(key_file(*key));
    fuzz::check(again && again->key_id == key->key_id && again->key == key->key, "a key file reads back");
  }
  const auto signature = minisign::parse_signature(signature_text);
  if (signature) {
    fuzz::accepted();
    const auto again = minisign::parse_signature(signature_file(*signature));
    fuzz::check(again && same(*again, *signature), "a signature file reads back");
  }
  if (!key || !signature) {
    return 0;
  }
  const auto whole = minisign::verify(*key, *signature, message);
  minisign::Verifier pieces(*key, *signature);
  const std::span<const std::uint8_t> all(message);
  pieces.update(all.first(message.size() / 2));
  pieces.update(all.subspan(message.size() / 2));
  fuzz::check(answer(pieces.finish()) == answer(whole), "pieces and whole get the same answer");
  if (whole) {
    fuzz::accepted();
    auto changed = message;
    if (changed.empty()) {
      changed.push_back(0);
    } else {
      changed.back() ^= 1;
    }
    fuzz::check(!minisign::verify(*key, *signature, changed), "a changed message no longer verifies");
  }
  return 0;
}
