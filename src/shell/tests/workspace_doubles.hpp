#pragma once

// Neighbouring services that record what the workspace notch asked of them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "connection/texts.hpp"
#include "desktop/bridge.hpp"
#include "eventually.hpp"
#include "shell/services.hpp"
#include "stand_ins.hpp"
#include "updater/service.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::testing {

inline constexpr std::string_view kGoodKey = "velkor-key-0123456789";
inline constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kOtherNonce = "fedcba9876543210fedcba9876543210";
inline const std::string kOrigin = "https://acme.example:8443";
// A company whose console lives under a path of its host.
inline const std::string kTeamAddress = "https://acme.example:8443/team/";
inline const std::string kWorkspacePage = "velkor://localhost/native-workspace.html#/pelmo-notch";

// What the neighbouring services were asked to do, shared by the doubles below.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> desktop;
  std::vector<std::pair<updater::UpdateControl, std::string>> updates;  // each control with its nonce
  std::vector<std::string> remembered;
  std::vector<std::string> forgotten;
  std::vector<std::string> console_urls;
  std::vector<std::string> prepared;  // the nonces of prepared workspace connections

  std::condition_variable added;

  template <class Entry, class... Parts>
  void add(std::vector<Entry>& list, Parts&&... parts) {
    std::lock_guard lock(mutex);
    list.emplace_back(std::forward<Parts>(parts)...);
    added.notify_all();
  }
  // For the detached work items of the blocking pool.
  template <class Entry>
  bool wait_for(const std::vector<Entry>& list, std::size_t size) {
    std::unique_lock lock(mutex);
    return velkor_test::wait_until(added, lock, velkor_test::kPatience, [&] { return list.size() >= size; });
  }
  template <class Entry>
  std::size_t count(const std::vector<Entry>& list) {
    std::lock_guard lock(mutex);
    return list.size();
  }
  template <class Entry>
  std::vector<Entry> copy(const std::vector<Entry>& list) {
    std::lock_guard lock(mutex);
    return list;
  }
};

// The app's desktop bridge, with every navigation it handled recorded.
class RecordingDesktop final : public desktop::DesktopBridge {
 public:
  RecordingDesktop(const shell::ServiceContext& context, std::shared_ptr<Journal> journal)
      : DesktopBridge(desktop::DesktopOptions{
            .local_state = context.states.get<desktop::local_state::LocalState>(),
            .surface = context.states.get<desktop::surface::Surface>(),
            .runtime = context.runtime,
            .windows = context.windows,
        }),
        journal_(std::move(journal)) {}
  bool handle_desktop_navigation(std::string_view address, std::string_view origin,
                                 std::string_view nonce) override {
    const bool handled = DesktopBridge::handle_desktop_navigation(address, origin, nonce);
    if (handled) {
      journal_->add(journal_->desktop, address);
    }
    return handled;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// The app's updater, which recognises the page's control addresses by its own rule; a recognised
// control is recorded instead of acted on.
class RecordingUpdater final : public updater::Updater {
 public:
  RecordingUpdater(std::shared_ptr<updater::Updater> real, std::shared_ptr<Journal> journal)
      : real_(std::move(real)), journal_(std::move(journal)) {}
  void set_update_token(std::string token) override { real_->set_update_token(std::move(token)); }
  void clear_update_token() override { real_->clear_update_token(); }
  std::optional<updater::UpdateControl> parse_update_control_url(std::string_view console,
                                                                 std::string_view address,
                                                                 std::string_view nonce) const override {
    return real_->parse_update_control_url(console, address, nonce);
  }
  void handle_update_control(updater::UpdateControl action, std::string_view nonce) override {
    journal_->add(journal_->updates, action, std::string(nonce));
  }
  void publish_update_state() override { real_->publish_update_state(); }

 private:
  std::shared_ptr<updater::Updater> real_;
  std::shared_ptr<Journal> journal_;
};

class RecordingWorkspace final : public workspace::WorkspaceService {
 public:
  RecordingWorkspace(const shell::ServiceContext& context, std::shared_ptr<Journal> journal)
      : WorkspaceService(shell::workspace_options(context)), journal_(std::move(journal)) {}
  Answer<void> prepare_workspace_connection(std::string, support::SecretString, std::string nonce,
                                            std::uint64_t) override {
    journal_->add(journal_->prepared, nonce);
    return {};
  }
  bool is_workspace_page(std::string_view window, std::string_view webview,
                         std::string_view address) const override {
    return window == "notch" && webview == "notch" && address == kWorkspacePage;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class RecordingCompany final : public StandInCompanyAccess {
 public:
  explicit RecordingCompany(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  Answer<std::string> normalize_console_address(std::string_view address) const override {
    if (address == kOrigin || address == kTeamAddress) {
      return std::string(address);
    }
    return sentence(connection::kAddressInvalid);
  }
  Answer<void> check_access_key(std::string_view key) const override {
    return key == kGoodKey ? Answer<void>() : sentence(connection::kAccessKeyRefused);
  }
  Answer<std::optional<support::SecretString>> read_company_access(std::string_view) override {
    return std::optional<support::SecretString>();
  }
  Answer<void> write_console_address(std::string_view origin) override {
    journal_->add(journal_->console_urls, origin);
    return {};
  }
  Answer<void> write_company_access(std::string_view origin, const support::SecretString&) override {
    journal_->add(journal_->remembered, origin);
    return {};
  }
  Answer<void> delete_company_access(std::string_view origin) override {
    journal_->add(journal_->forgotten, origin);
    return {};
  }

 private:
  std::shared_ptr<Journal> journal_;
};

inline shell::ServiceFactory recording_services(std::shared_ptr<Journal> journal) {
  return [journal](const shell::ServiceContext& context) {
    auto services = stand_in_services(context);
    services.company = std::make_shared<RecordingCompany>(journal);
    services.desktop = std::make_shared<RecordingDesktop>(context, journal);
    services.updater = std::make_shared<RecordingUpdater>(services.updater, journal);
    services.workspace = std::make_shared<RecordingWorkspace>(context, journal);
    return services;
  };
}

}  // namespace velkor_tarvo::testing
