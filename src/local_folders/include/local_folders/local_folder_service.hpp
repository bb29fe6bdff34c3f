#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "local_folders/service.hpp"
#include "local_folders/state.hpp"
#include "platform/credential_store.hpp"
#include "services/common.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::local_folders {

struct LocalFolderSharingOptions {
  std::shared_ptr<LocalFolders> folders;
  std::shared_ptr<support::runtime::Runtime> runtime;
  services::WindowLookup windows;
  std::shared_ptr<platform::CredentialStore> credentials;
  // The app data folder; an error leaves sharing without a file.
  std::function<std::expected<std::filesystem::path, std::string>()> data_folder;
};

// Folder sharing: the store, its event and the console's folder addresses. Keyring, file and folder
// work runs on the blocking pool, never on the thread that delivers navigations. Sharing a new folder
// and answering the company's requests need the relay client and are not served yet: sharing answers
// that the folder is unavailable, and no request loop starts.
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
  LocalFolderSharingOptions options_;
};

}  // namespace velkor_tarvo::local_folders
