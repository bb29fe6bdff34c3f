#pragma once

// The user's credential store: one secret per target name. On Linux it is the Secret Service's default
// collection, each item marked with the attribute "target". There is no plaintext fallback: without a
// Secret Service every operation fails.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/secret_string.hpp"

namespace platform {

struct CredentialError {
  // English, for logs; it never holds the secret.
  std::string message;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored bytes, or none when no credential has this target. The bytes are returned as stored:
  // they need not be UTF-8 and may be of any length.
  virtual std::expected<std::optional<support::SecretString>, CredentialError> read(
      std::string_view target) = 0;
  // Stores the secret under the target, replacing any credential of that target. `label` is the name
  // a credential manager shows for it.
  virtual std::expected<void, CredentialError> write(std::string_view target, std::string_view label,
                                                     const support::SecretString& secret) = 0;
  // True when a credential was removed, false when there was none.
  virtual std::expected<bool, CredentialError> remove(std::string_view target) = 0;
};

// The system's store. Each call opens its own connection to the session bus named by the environment
// at that moment, so a restarted keyring is found again. Blocking.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace platform
