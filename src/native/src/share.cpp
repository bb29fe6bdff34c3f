#include "native/share.hpp"

#include <algorithm>

#include "native/delivery.hpp"
#include "native/texts.hpp"
#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::native {

using services::sentence;

Answer<std::string> prepare_share_text(std::string_view name, std::span<const std::uint8_t> bytes,
                                       std::string_view sha256) {
  if (auto valid = validate_delivery(name, bytes); !valid) {
    return sentence(valid.error());
  }
  const bool lower_hex = sha256.size() == 64 && std::ranges::all_of(sha256, [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                         });
  if (!lower_hex || support::crypto::sha256_hex(bytes) != sha256) {
    return sentence(kDeliveryChanged);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!support::unicode::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
    return sentence(kShareNotText);
  }
  return std::string(text);
}

Answer<bool> share_text_with_system(platform::App&, const std::string&) {
  return sentence(kShareUnavailable);
}

Answer<ShareOutcome> finish_system_share(Answer<bool> shared, bool still_current, const NativeSide& native) {
  if (!shared) {
    return sentence(shared.error());
  }
  if (!native.run_on_main([] {})) {
    return sentence(kShareClosed);
  }
  if (!still_current) {
    return sentence(kConnectionCancelled);
  }
  return *shared ? ShareOutcome::opened : ShareOutcome::cancelled;
}

std::string serialize_share_outcome(ShareOutcome outcome) {
  return outcome == ShareOutcome::opened ? "\"opened\"" : "\"cancelled\"";
}

}  // namespace velkor_tarvo::native
