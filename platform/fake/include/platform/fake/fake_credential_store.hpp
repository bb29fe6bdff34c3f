#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace platform::fake {

// An in-memory credential store that records every call and can be told to fail.
class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Operation { read, write, remove };
  struct Call {
    Operation operation;
    std::string target;
    std::string label;  // writes only
  };

  std::expected<std::optional<support::SecretString>, CredentialError> read(std::string_view target) override;
  std::expected<void, CredentialError> write(std::string_view target, std::string_view label,
                                             const support::SecretString& secret) override;
  std::expected<bool, CredentialError> remove(std::string_view target) override;

  // Every later call of this operation fails until cleared.
  void fail(Operation operation, bool failing = true);
  // Puts bytes in place without recording a call, as another program might have.
  void put(std::string_view target, std::string_view bytes);
  std::optional<std::string> stored(std::string_view target) const;
  std::size_t size() const;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::vector<Call> calls_;
  bool fail_read_ = false;
  bool fail_write_ = false;
  bool fail_remove_ = false;
};

}  // namespace platform::fake
