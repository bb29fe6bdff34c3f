#pragma once

#include <memory>

#include "local_folders/service.hpp"

namespace velkor_tarvo::local_folders {

// Until folder sharing lands nothing is ever shared.
class StandInLocalFolderSharing : public LocalFolderSharing {
 public:
  explicit StandInLocalFolderSharing(std::shared_ptr<LocalFolders> folders);

  void reset_local_folders() override;
  void load_local_folders(std::string_view origin) override;
  bool match_folders_window_url(std::string_view address, std::string_view origin,
                                std::string_view nonce) override;
  void publish_local_folders() override;
  Answer<void> share_local_folder(std::string worker_id, std::string code, std::stop_token stop) override;

 private:
  std::shared_ptr<LocalFolders> folders_;
};

}  // namespace velkor_tarvo::local_folders
