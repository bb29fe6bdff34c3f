#pragma once

// The services as the shell's tests wire them: every subsystem's stand-in, and a company
// connection that answers as the product does when it cannot reach the company or its key store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "connection/service.hpp"
#include "connection/texts.hpp"
#include "desktop/stand_in.hpp"
#include "local_folders/stand_in.hpp"
#include "shell/services.hpp"
#include "updater/stand_in.hpp"
#include "workspace/stand_in.hpp"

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
  Answer<void> remember_pending_access(PendingAccessSlot& slot, std::string_view origin) override {
    auto guard = slot.lock();
    if (!guard) {
      return sentence(connection::kPendingNotRemembered);
    }
    auto access = std::exchange(**guard, std::nullopt);
    if (!access) {
      return {};
    }
    return write_company_access(origin, *access);
  }
  Answer<void> forget_saved_access(PendingAccessSlot& slot, std::string_view origin) override {
    auto guard = slot.lock();
    if (!guard) {
      return sentence(connection::kPendingNotForgotten);
    }
    (**guard).reset();
    return delete_company_access(origin);
  }
  void cancel_device_links() override { device_links_.fetch_add(1); }
  Answer<void> link_device(std::string, std::stop_token) override {
    return sentence(connection::kCompanyUnreachable);
  }
  Answer<void> open_in_default_browser(std::string_view) override {
    return sentence(connection::kBrowserNotOpened);
  }

  std::uint64_t device_link_generation() const { return device_links_.load(); }

 private:
  std::atomic<std::uint64_t> device_links_{0};
};

// Every service as its stand-in.
inline shell::Services stand_in_services(const shell::ServiceContext& context) {
  const auto& states = context.states;
  return shell::Services{
      std::make_shared<StandInCompanyAccess>(),
      std::make_shared<workspace::StandInWorkspace>(states.get<workspace::WorkspaceState>(),
                                                    states.get<workspace::NotificationState>()),
      std::make_shared<desktop::StandInDriverHost>(),
      std::make_shared<desktop::StandInDesktop>(states.get<desktop::local_state::LocalState>(),
                                                states.get<desktop::surface::Surface>(), context.windows),
      std::make_shared<local_folders::StandInLocalFolderSharing>(states.get<local_folders::LocalFolders>()),
      std::make_shared<updater::StandInUpdater>(states.get<updater::Runtime>()),
  };
}

}  // namespace velkor_tarvo::testing
