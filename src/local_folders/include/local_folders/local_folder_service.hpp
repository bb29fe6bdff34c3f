#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "local_folders/service.hpp"
#include "local_folders/state.hpp"
#include "native/service.hpp"
#include "platform/credential_store.hpp"
#include "services/common.hpp"
#include "services/company_relay.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::local_folders {

struct LocalFolderSharingOptions {
  std::shared_ptr<LocalFolders> folders;
  std::shared_ptr<support::runtime::Runtime> runtime;
  services::WindowLookup windows;
  std::shared_ptr<platform::CredentialStore> credentials;
  // The app data folder; an error leaves sharing without a file.
  std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
  // The desktop bridge's relay client and pairing checks; none: no pairing and no request loop.
  std::shared_ptr<services::CompanyRelay> relay;
  // The folder picker on the main thread.
  std::shared_ptr<native::NativeSide> native;
  // The request loop's waits; the system clock when none.
  std::shared_ptr<support::runtime::Clock> clock;
  // The back-off's random draw; a random UUID's when none.
  std::function<std::uint64_t()> random;
};

// Folder sharing: the store, its event, the console's folder addresses, sharing a folder and the
// company's requests. Keyring, file and folder work runs on the blocking pool, never on the thread that
// delivers navigations.
class LocalFolderService : public LocalFolderSharing {
 public:
  explicit LocalFolderService(LocalFolderSharingOptions options);

  void reset_local_folders() override;
  void load_local_folders(std::string_view origin) override;
  bool match_folders_window_url(std::string_view address, std::string_view origin,
                                std::string_view nonce) override;
  void publish_local_folders() override;
  Answer<void> share_local_folder(std::string worker_id, std::string code, std::stop_token stop) override;

 private:
  // The console's load of its saved folders: one at a time, so that a data folder on a share that stops
  // answering holds one blocking thread however often a console is opened; the newest load asked for
  // meanwhile runs after it.
  struct Loads {
    std::mutex guard;
    bool running = false;
    std::optional<std::pair<std::string, std::uint64_t>> next;  // origin and generation
  };

  LocalFolderSharingOptions options_;
  std::shared_ptr<Loads> loads_ = std::make_shared<Loads>();
};

}  // namespace velkor_tarvo::local_folders
