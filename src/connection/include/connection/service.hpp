#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/common.hpp"
#include "support/secret_string.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::connection {

using services::Answer;
using services::sentence;

// A typed access key waiting to be remembered once the company has accepted it.
using PendingAccessSlot = support::sync::PoisonableMutex<std::optional<support::SecretString>>;

// The company address, the saved access key and device linking: what the shell uses of the company
// connection. Blocking operations run only inside work items of the blocking pool.
class CompanyAccess {
 public:
  virtual ~CompanyAccess() = default;

  // Installs the HTTPS layer's cryptography provider, once per process, whoever comes first.
  virtual void ensure_tls_provider() = 0;

  // The company origin (with its path and a route fragment when present), or the sentence.
  virtual Answer<std::string> normalize_console_address(std::string_view address) const = 0;
  // The "console-url" override, else the built-in console address, normalised.
  virtual Answer<std::string> console_address() = 0;
  virtual Answer<void> check_access_key(std::string_view key) const = 0;

  // Blocking. None when no key is saved for the origin.
  virtual Answer<std::optional<support::SecretString>> read_company_access(std::string_view origin) = 0;
  virtual Answer<void> write_company_access(std::string_view origin, const support::SecretString& key) = 0;
  // A missing entry counts as deleted.
  virtual Answer<void> delete_company_access(std::string_view origin) = 0;
  // Replaces the "console-url" file in the app's data folder (created when missing) at once.
  virtual Answer<void> write_console_address(std::string_view origin) = 0;

  // Advances the device-link generation: every running link then answers "Vinculación cancelada.".
  virtual void cancel_device_links() = 0;
  // The link_device command's body: links this computer by device authorization.
  virtual Answer<void> link_device(std::string address, std::stop_token stop) = 0;
};

inline std::optional<support::SecretString> saved_access_or_none(
    Answer<std::optional<support::SecretString>> result) {
  if (!result) {
    return std::nullopt;
  }
  return std::move(*result);
}

}  // namespace velkor_tarvo::connection
