#pragma once

// The company access key in the user's credential store: one credential per company origin.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connection/service.hpp"
#include "connection/texts.hpp"
#include "platform/credential_store.hpp"
#include "support/secret_string.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::connection {

inline constexpr std::string_view kCredentialTargetPrefix = "Velkor/Brantor/";
inline constexpr std::string_view kCredentialUserName = "Velkor brantor access";

inline constexpr std::size_t kAccessKeyMinBytes = 8;
inline constexpr std::size_t kAccessKeyMaxBytes = 1024;

// "Velkor/Brantor/" and the lowercase hex SHA-256 of the address's origin.
std::string company_credential_target(const support::url::Url& address);

// 8 to 1,024 bytes of ASCII letters, digits, "-", ".", "_", "~".
std::expected<void, std::string> check_access_key(std::string_view key);

// None when no key is saved. Blocking.
std::expected<std::optional<support::SecretString>, std::string> read_company_access(
    platform::CredentialStore& store, const support::url::Url& address);
std::expected<void, std::string> write_company_access(platform::CredentialStore& store,
                                                      const support::url::Url& address,
                                                      const support::SecretString& key);
// A missing credential counts as deleted.
std::expected<void, std::string> delete_company_access(platform::CredentialStore& store,
                                                       const support::url::Url& address);

// The slot's halves of remembering and forgetting, which the caller runs under its connection lock
// before the keyring call: forgetting empties the slot; remembering takes the pending key out of it
// (none when nobody asked to remember one), so it is written at most once.
std::expected<void, std::string> empty_pending_access(PendingAccessSlot& slot);
std::expected<std::optional<support::SecretString>, std::string> take_pending_access(PendingAccessSlot& slot);

}  // namespace velkor_tarvo::connection
