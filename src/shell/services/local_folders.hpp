#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services/common.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::local_folders {

struct SharedFolder {
  std::string id;
  std::string name;
  std::string path;
};

// The sharing record of one company origin; nothing loaded at start.
struct FoldersRecord {
  std::optional<std::string> origin;
  std::vector<SharedFolder> folders;
  bool enabled = false;
  std::uint64_t generation = 0;
};

struct LocalFolders {
  support::sync::PoisonableMutex<FoldersRecord> record;
};

}  // namespace velkor_tarvo::local_folders

namespace velkor_tarvo::services {

// Local folder sharing as the shell uses it.
class LocalFolderSharing {
 public:
  virtual ~LocalFolderSharing() = default;

  virtual void reset_local_folders(shell::Application& app) = 0;
  virtual void load_local_folders(shell::Application& app, std::string_view origin) = 0;
  // True for every address under "/__velkor-window__/folders-", valid or not.
  virtual bool match_folders_window_url(shell::Application& app, std::string_view address,
                                        std::string_view origin, std::string_view nonce) = 0;
  virtual void publish_local_folders(shell::Application& app) = 0;
  // The share flow; runs as a task.
  virtual Answer<void> share_local_folder(shell::Application& app, std::string worker_id, std::string code,
                                          std::stop_token stop) = 0;
};

// Until folder sharing lands nothing is ever shared.
class StandInLocalFolderSharing : public LocalFolderSharing {
 public:
  void reset_local_folders(shell::Application& app) override;
  void load_local_folders(shell::Application& app, std::string_view origin) override;
  bool match_folders_window_url(shell::Application& app, std::string_view address, std::string_view origin,
                                std::string_view nonce) override;
  void publish_local_folders(shell::Application& app) override;
  Answer<void> share_local_folder(shell::Application& app, std::string worker_id, std::string code,
                                  std::stop_token stop) override;
};

}  // namespace velkor_tarvo::services
