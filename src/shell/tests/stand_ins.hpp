#pragma once

// The services as the shell's tests wire them: the app's own, with a company connection that answers
// as the product does when it cannot reach the company or its key store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "connection/service.hpp"
#include "connection/texts.hpp"
#include "shell/services.hpp"

namespace velkor_tarvo::testing {

using connection::PendingAccessSlot;
using services::Answer;
using services::sentence;

class StandInCompanyAccess : public connection::CompanyAccess {
 public:
  void ensure_tls_provider() override {}
  Answer<std::string> normalize_console_address(std::string_view) const override {
    return sentence(connection::kAddressInvalid);
  }
  Answer<std::string> console_address() override { return sentence(connection::kAddressInvalid); }
  Answer<void> check_access_key(std::string_view) const override {
    return sentence(connection::kAccessKeyRefused);
  }
  Answer<std::optional<support::SecretString>> read_company_access(std::string_view) override {
    return sentence(connection::kSavedAccessUnreadable);
  }
  Answer<void> write_company_access(std::string_view, const support::SecretString&) override {
    return sentence(connection::kAccessNotSaved);
  }
  Answer<void> delete_company_access(std::string_view) override {
    return sentence(connection::kSavedAccessNotDeleted);
  }
  Answer<void> write_console_address(std::string_view) override {
    return sentence(connection::kDataFolderUnknown);
  }
  void cancel_device_links() override { device_links_.fetch_add(1); }
  Answer<void> link_device(std::string, std::stop_token) override {
    return sentence(connection::kCompanyUnreachable);
  }

  std::uint64_t device_link_generation() const { return device_links_.load(); }

 private:
  std::atomic<std::uint64_t> device_links_{0};
};

// The app's services with the company connection's stand-in in place of the real one.
inline shell::Services stand_in_services(const shell::ServiceContext& context) {
  auto services = shell::make_services(context);
  services.company = std::make_shared<StandInCompanyAccess>();
  return services;
}

}  // namespace velkor_tarvo::testing
