#include "connection/access_store.hpp"

#include "support/crypto.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"

namespace velkor_tarvo::connection {
namespace {

auto logger() {
  return support::log::get("velkor_tarvo::connection");
}

bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string company_credential_target(const support::url::Url& address) {
  return std::string(kCredentialTargetPrefix) + support::crypto::sha256_hex(address.origin());
}

std::expected<void, std::string> check_access_key(std::string_view key) {
  if (key.size() < kAccessKeyMinBytes || key.size() > kAccessKeyMaxBytes) {
    return std::unexpected(std::string(kAccessKeyRefused));
  }
  for (char c : key) {
    if (!is_key_byte(c)) {
      return std::unexpected(std::string(kAccessKeyRefused));
    }
  }
  return {};
}

std::expected<std::optional<support::SecretString>, std::string> read_company_access(
    platform::CredentialStore& store, const support::url::Url& address) {
  auto stored = store.read(company_credential_target(address));
  if (!stored) {
    logger()->warn("saved access could not be read: {}", stored.error().message);
    return std::unexpected(std::string(kSavedAccessUnreadable));
  }
  if (!*stored) {
    return std::optional<support::SecretString>{};
  }
  const auto& blob = **stored;
  if (blob.empty() || blob.size() > kAccessKeyMaxBytes || !support::unicode::is_valid_utf8(blob.reveal())) {
    return std::unexpected(std::string(kSavedAccessInvalid));
  }
  if (auto checked = check_access_key(blob.reveal()); !checked) {
    return std::unexpected(checked.error());
  }
  return std::move(*stored);
}

std::expected<void, std::string> write_company_access(platform::CredentialStore& store,
                                                      const support::url::Url& address,
                                                      const support::SecretString& key) {
  if (auto checked = check_access_key(key.reveal()); !checked) {
    return checked;
  }
  auto written = store.write(company_credential_target(address), kCredentialUserName, key);
  if (!written) {
    logger()->warn("access could not be saved: {}", written.error().message);
    return std::unexpected(std::string(kAccessNotSaved));
  }
  return {};
}

std::expected<void, std::string> delete_company_access(platform::CredentialStore& store,
                                                       const support::url::Url& address) {
  auto removed = store.remove(company_credential_target(address));
  if (!removed) {
    logger()->warn("saved access could not be deleted: {}", removed.error().message);
    return std::unexpected(std::string(kSavedAccessNotDeleted));
  }
  return {};
}

std::expected<void, std::string> empty_pending_access(PendingAccessSlot& slot) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(std::string(kPendingNotForgotten));
  }
  (*guard)->reset();
  return {};
}

std::expected<std::optional<support::SecretString>, std::string> take_pending_access(
    PendingAccessSlot& slot) {
  auto guard = slot.lock();
  if (!guard) {
    return std::unexpected(std::string(kPendingNotRemembered));
  }
  return std::exchange(**guard, std::nullopt);
}

}  // namespace velkor_tarvo::connection
