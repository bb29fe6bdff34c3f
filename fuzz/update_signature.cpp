// Release signature reader: a signature file is refused, or reads to a signature that, written back
// in the minisign file layout, reads again to the same algorithm, key id, signatures and comments.
// Handed to the updater in its Base64 wire form under a usable key, no signature text can make the
// key count as unusable, and none verifies a message it was not made for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64.hpp"
#include "support/minisign.hpp"
#include "updater/release.hpp"

namespace {

using support::minisign::Algorithm;
using support::minisign::Signature;

// The key of the seeds' signatures (a test key made with the minisign CLI).
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNThCREI3NjJCNUVCRkM0OApSV1JJL091MVlyZTlXQjhUTS9z"
    "Zm5KbHAzeVpnbkFzZmoyMEtDMmhDZW41L2JWWTZER21DUHRpVwo=";

// LF line ends: a comment read back holds no CR, and a line that fitted its room still fits.
std::string write(const Signature& s) {
  std::vector<std::uint8_t> line{'E',
                                 static_cast<std::uint8_t>(s.algorithm == Algorithm::legacy ? 'd' : 'D')};
  line.insert(line.end(), s.key_id.begin(), s.key_id.end());
  line.insert(line.end(), s.signature.begin(), s.signature.end());
  return "untrusted comment: " + s.untrusted_comment + "\n" + support::base64::encode_standard(line) +
         "\ntrusted comment: " + s.trusted_comment + "\n" + support::base64::encode_standard(s.global_signature) +
         "\n";
}

bool same(const Signature& a, const Signature& b) {
  return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
         a.untrusted_comment == b.untrusted_comment && a.trusted_comment == b.trusted_comment &&
         a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = support::minisign::parse_signature(text)) {
    const auto again = support::minisign::parse_signature(write(*parsed));
    if (!again || !same(*parsed, *again))
      std::abort();
  }
  const auto wire = support::base64::encode_standard(text);
  const std::string_view message = "not the signed release";
  const auto verified =
      velkor_tarvo::updater::verify_minisign(support::base64::bytes_of(message), wire, kKey);
  if (verified || verified.error() != velkor_tarvo::updater::UpdateError::signature)
    std::abort();
  return 0;
}
