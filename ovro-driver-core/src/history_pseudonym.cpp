#include "ovro_driver_core/history_pseudonym.hpp"

#include <string.h>

#include <span>
#include <utility>

#include "host_hook_guard.hpp"
#include "support/crypto.hpp"

namespace ovro_driver_core {
namespace {

template <std::size_t N>
void wipe(std::array<std::uint8_t, N>& bytes) {
  ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

SessionIdKeyCache::SessionIdKeyCache(HistoryKeyProvider provider, std::string key_reference)
    : provider_(std::move(provider)), key_reference_(std::move(key_reference)) {}

SessionIdKeyCache::~SessionIdKeyCache() {
  wipe_key();
}

void SessionIdKeyCache::wipe_key() {
  wipe(key_);
  cached_ = false;
}

std::expected<void, HistoryHealthCategory> SessionIdKeyCache::derive_session_id_key() {
  std::lock_guard lock(mutex_);
  if (cached_) {
    return {};
  }
  if (!provider_) {
    return std::unexpected(HistoryHealthCategory::key_unavailable);
  }
  // The host's key store: what it throws leaves the history without its key, never the call it serves.
  detail::HookFailures failures;
  auto answered =
      detail::call_hook(failures, "history key provider", [&] { return provider_(key_reference_); });
  if (!answered) {
    return std::unexpected(HistoryHealthCategory::key_unavailable);
  }
  auto& material = *answered;
  if (!material) {
    return std::unexpected(material.error());
  }
  // The accompanying bytes are never read; the key bytes wipe themselves when `material` goes.
  if (material->key.size() != 32) {
    return std::unexpected(HistoryHealthCategory::key_corrupt);
  }
  // HKDF-SHA256 with no salt and a 32-byte output is one extract and one HMAC over label || 0x01.
  auto prk = support::crypto::hkdf_sha256_extract({}, support::crypto::as_bytes(material->key.reveal()));
  material->key.clear();
  std::string info(kHistorySessionIdKeyLabel);
  info.push_back('\x01');
  auto derived = support::crypto::hmac_sha256(prk, support::crypto::as_bytes(info));
  wipe_key();
  key_ = derived;
  cached_ = true;
  wipe(derived);
  wipe(prk);
  return {};
}

std::expected<std::string, HistoryHealthCategory> SessionIdKeyCache::pseudonymise_session_id(
    std::string_view label) {
  if (auto derived = derive_session_id_key(); !derived) {
    return std::unexpected(derived.error());
  }
  std::lock_guard lock(mutex_);
  if (!cached_) {
    return std::unexpected(HistoryHealthCategory::key_unavailable);
  }
  auto mac = support::crypto::hmac_sha256(key_, support::crypto::as_bytes(label));
  std::string pseudonym = encode_hex_lower(std::span(mac).first(16));
  wipe(mac);
  return pseudonym;
}

}  // namespace ovro_driver_core
