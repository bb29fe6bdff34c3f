#pragma once

// The company connection as the shell sees it: the address, the saved key and device linking.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "connection/service.hpp"
#include "connection/texts.hpp"
#include "platform/credential_store.hpp"
#include "support/runtime.hpp"
#include "support/write_lease.hpp"

namespace velkor_tarvo::connection {

// $XDG_DATA_HOME/dev.velkor.tarvo, else ~/.local/share/dev.velkor.tarvo. Creates nothing.
std::expected<std::filesystem::path, std::string> app_data_folder();

// The right of this process to publish its writes in the app data folder: every writer of the folder
// renames its file in place under it, and the instance closes it as it hands over to the next one.
support::files::WriteLease& data_folder_lease();

// How long `console_address` waits for the file before it answers the default: the setup page asks at
// every start, and a data folder on a share that stops answering must not hold it.
inline constexpr std::chrono::milliseconds kConsoleAddressReadWait{2'000};

struct CompanyConnectionOptions {
  // The system's store when unset.
  std::shared_ptr<platform::CredentialStore> credentials;
  // Blocking work runs on its blocking pool; inline on the calling task when unset.
  std::shared_ptr<support::runtime::Runtime> runtime;
  support::runtime::Clock* clock = &support::runtime::SystemClock::instance();
  // How device linking opens its link page: xdg-open when unset.
  std::function<std::expected<void, std::string>(std::string_view)> open_browser;
  // The host name when unset.
  std::function<std::optional<std::string>()> computer_name;
  // app_data_folder when unset.
  std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
  // Trust these PEM authorities instead of the system's (tests only).
  std::filesystem::path trust_anchors;
};

class CompanyConnection final : public CompanyAccess {
 public:
  explicit CompanyConnection(CompanyConnectionOptions options = {});

  void ensure_tls_provider() override;
  services::Answer<std::string> normalize_console_address(std::string_view address) const override;
  services::Answer<void> check_access_key(std::string_view key) const override;
  services::Answer<std::optional<support::SecretString>> read_company_access(
      std::string_view origin) override;
  services::Answer<void> write_company_access(std::string_view origin,
                                              const support::SecretString& key) override;
  services::Answer<void> delete_company_access(std::string_view origin) override;
  services::Answer<void> write_console_address(std::string_view origin) override;
  void cancel_device_links() override;
  services::Answer<void> link_device(std::string address, std::stop_token stop) override;
  services::Answer<std::string> console_address() override;

 private:
  // The "console-url" file's work under way: a data folder on a share that stops answering holds at
  // most one reader and one writer, never a caller past its bound.
  struct AddressFile {
    std::mutex guard;
    bool reading = false;
    bool writing = false;
    std::optional<std::string> next;  // the address to write once the write under way ends
  };

  services::Answer<void> write_address_file(std::string_view origin);

  CompanyConnectionOptions options_;
  std::shared_ptr<AddressFile> address_file_ = std::make_shared<AddressFile>();
};

}  // namespace velkor_tarvo::connection
