#include "platform/fake/fake_credential_store.hpp"

namespace platform::fake {

std::expected<std::optional<support::SecretString>, CredentialError> FakeCredentialStore::read(
    std::string_view target) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{Operation::read, std::string(target), {}});
  if (fail_read_) {
    return std::unexpected(CredentialError{"read refused by the test"});
  }
  auto found = items_.find(target);
  if (found == items_.end()) {
    return std::optional<support::SecretString>{};
  }
  return std::optional<support::SecretString>(support::SecretString(std::string_view(found->second)));
}

std::expected<void, CredentialError> FakeCredentialStore::write(std::string_view target,
                                                                std::string_view label,
                                                                const support::SecretString& secret) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{Operation::write, std::string(target), std::string(label)});
  if (fail_write_) {
    return std::unexpected(CredentialError{"write refused by the test"});
  }
  items_.insert_or_assign(std::string(target), std::string(secret.reveal()));
  return {};
}

std::expected<bool, CredentialError> FakeCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call{Operation::remove, std::string(target), {}});
  if (fail_remove_) {
    return std::unexpected(CredentialError{"remove refused by the test"});
  }
  auto found = items_.find(target);
  if (found == items_.end()) {
    return false;
  }
  items_.erase(found);
  return true;
}

void FakeCredentialStore::fail(Operation operation, bool failing) {
  std::lock_guard lock(mutex_);
  switch (operation) {
    case Operation::read:
      fail_read_ = failing;
      break;
    case Operation::write:
      fail_write_ = failing;
      break;
    case Operation::remove:
      fail_remove_ = failing;
      break;
  }
}

void FakeCredentialStore::put(std::string_view target, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  items_.insert_or_assign(std::string(target), std::string(bytes));
}

std::optional<std::string> FakeCredentialStore::stored(std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto found = items_.find(target);
  if (found == items_.end()) {
    return std::nullopt;
  }
  return found->second;
}

std::size_t FakeCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<FakeCredentialStore::Call> FakeCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
