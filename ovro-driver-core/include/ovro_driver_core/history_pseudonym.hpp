#pragma once

// Session labels never enter the history: each becomes a keyed pseudonym under a session-id key derived
// from the host's 32-byte history key. Only the derived key is kept; the history key is wiped at once.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovro_driver_core/history_event.hpp"
#include "support/secret_string.hpp"

namespace ovro_driver_core {

// HKDF info of the session-id key. Anything that reproduces the pseudonyms uses this exact text.
inline constexpr std::string_view kHistorySessionIdKeyLabel = "ovro-driver/history-profile-1/session-id-key";
static_assert(kHistorySessionIdKeyLabel.size() == 44);

struct HistoryKeyMaterial {
  std::vector<std::uint8_t> accompanying;  // released unread
  support::SecretString key;               // wiped before it is freed
};

// The host's key provider, called with the recorder's key reference.
using HistoryKeyProvider =
    std::function<std::expected<HistoryKeyMaterial, HistoryHealthCategory>(std::string_view key_reference)>;

// The cached session-id key of one recorder, behind its own mutex.
class SessionIdKeyCache {
 public:
  SessionIdKeyCache(HistoryKeyProvider provider, std::string key_reference);
  ~SessionIdKeyCache();
  SessionIdKeyCache(const SessionIdKeyCache&) = delete;
  SessionIdKeyCache& operator=(const SessionIdKeyCache&) = delete;

  std::expected<void, HistoryHealthCategory> derive_session_id_key();
  std::expected<std::string, HistoryHealthCategory> pseudonymise_session_id(std::string_view label);

 private:
  void wipe_key();

  HistoryKeyProvider provider_;
  std::string key_reference_;
  std::mutex mutex_;
  std::array<std::uint8_t, 32> key_{};
  bool cached_ = false;
};

}  // namespace ovro_driver_core
