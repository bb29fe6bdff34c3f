#include "connection/company_access.hpp"

#include <cstdlib>
#include <utility>

#include "build_settings/build_settings.hpp"
#include "connection/access_store.hpp"
#include "connection/browser.hpp"
#include "connection/company_address.hpp"
#include "connection/company_client.hpp"
#include "connection/device_link.hpp"
#include "support/files.hpp"

namespace velkor_tarvo::connection {
namespace {

// Runs `action` on the normalised address, or answers why the address was refused.
template <class F>
auto on_address(std::string_view origin, F action)
    -> decltype(action(std::declval<const support::url::Url&>())) {
  auto address = connection::normalize_console_address(origin);
  if (!address) {
    return std::unexpected(address.error());
  }
  return action(*address);
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_folder() {
  using build_settings::kIdentifier;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative setting.
  if (data_home != nullptr && data_home[0] == '/') {
    return std::filesystem::path(data_home) / kIdentifier;
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / kIdentifier;
  }
  return std::unexpected(std::string(kDataFolderUnknown));
}

support::files::WriteLease& data_folder_lease() {
  // Never destroyed: a writer on a detached thread may still come back to it as the process ends.
  static auto* lease = new support::files::WriteLease();
  return *lease;
}

CompanyConnection::CompanyConnection(CompanyConnectionOptions options) : options_(std::move(options)) {
  if (!options_.credentials) {
    options_.credentials = platform::system_credential_store();
  }
  if (options_.clock == nullptr) {
    options_.clock = &support::runtime::SystemClock::instance();
  }
  if (!options_.data_folder) {
    options_.data_folder = app_data_folder;
  }
}

void CompanyConnection::ensure_tls_provider() {
  connection::ensure_tls_provider();
}

services::Answer<std::string> CompanyConnection::normalize_console_address(std::string_view address) const {
  auto normalised = connection::normalize_console_address(address);
  if (!normalised) {
    return std::unexpected(normalised.error());
  }
  return std::string(normalised->href());
}

services::Answer<std::string> CompanyConnection::console_address() {
  if (!options_.runtime) {
    return connection::console_address(options_.data_folder());
  }
  {
    std::lock_guard lock(address_file_->guard);
    if (address_file_->reading) {
      // The last read is still held by the data folder: no second thread waits beside it.
      return default_console_address();
    }
    address_file_->reading = true;
  }
  auto reading = options_.runtime->spawn_blocking([file = address_file_, data_folder = options_.data_folder] {
    auto read = connection::console_address(data_folder());
    std::lock_guard lock(file->guard);
    file->reading = false;
    return read;
  });
  if (!reading.wait_for(kConsoleAddressReadWait)) {
    return default_console_address();
  }
  auto read = reading.get();
  if (!read) {
    // Ended unrun (no thread, or the app ending).
    std::lock_guard lock(address_file_->guard);
    address_file_->reading = false;
    return default_console_address();
  }
  return std::move(*read);
}

services::Answer<void> CompanyConnection::check_access_key(std::string_view key) const {
  return connection::check_access_key(key);
}

services::Answer<std::optional<support::SecretString>> CompanyConnection::read_company_access(
    std::string_view origin) {
  return on_address(origin, [&](const support::url::Url& address) {
    return connection::read_company_access(*options_.credentials, address);
  });
}

services::Answer<void> CompanyConnection::write_company_access(std::string_view origin,
                                                               const support::SecretString& key) {
  return on_address(origin, [&](const support::url::Url& address) {
    return connection::write_company_access(*options_.credentials, address, key);
  });
}

services::Answer<void> CompanyConnection::delete_company_access(std::string_view origin) {
  return on_address(origin, [&](const support::url::Url& address) {
    return connection::delete_company_access(*options_.credentials, address);
  });
}

void CompanyConnection::cancel_device_links() {
  connection::cancel_device_links();
}

services::Answer<void> CompanyConnection::link_device(std::string address, std::stop_token stop) {
  DeviceLinkContext context;
  context.credentials = options_.credentials;
  context.runtime = options_.runtime;
  context.clock = options_.clock;
  context.open_browser = options_.open_browser;
  context.computer_name = options_.computer_name;
  context.trust_anchors = options_.trust_anchors;
  return connection::link_device(context, address, std::move(stop));
}

services::Answer<void> CompanyConnection::write_console_address(std::string_view origin) {
  {
    std::lock_guard lock(address_file_->guard);
    if (address_file_->writing) {
      // The write under way writes this address after its own: the last one asked for is what stays.
      address_file_->next = std::string(origin);
      return {};
    }
    address_file_->writing = true;
  }
  auto written = write_address_file(origin);
  for (;;) {
    std::optional<std::string> next;
    {
      std::lock_guard lock(address_file_->guard);
      if (!address_file_->next) {
        address_file_->writing = false;
        return written;
      }
      next = std::move(address_file_->next);
      address_file_->next.reset();
    }
    written = write_address_file(*next);
  }
}

services::Answer<void> CompanyConnection::write_address_file(std::string_view origin) {
  auto folder = options_.data_folder();
  if (!folder) {
    return services::sentence(folder.error());
  }
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) {
    return services::sentence(error.message());
  }
  // Written whole or not at all: a half-written address would be read back at the next start.
  if (auto written =
          support::files::atomic_replace(data_folder_lease(), *folder / kConsoleAddressFile, origin);
      !written) {
    return services::sentence(written.error().message());
  }
  return {};
}

}  // namespace velkor_tarvo::connection
