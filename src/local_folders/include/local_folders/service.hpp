#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "local_folders/state.hpp"
#include "services/common.hpp"

namespace velkor_tarvo::local_folders {

using services::Answer;

// Local folder sharing as the shell uses it.
class LocalFolderSharing {
 public:
  virtual ~LocalFolderSharing() = default;

  virtual void reset_local_folders() = 0;
  virtual void load_local_folders(std::string_view origin) = 0;
  // True for every address under "/__velkor-window__/folders-", valid or not.
  virtual bool match_folders_window_url(std::string_view address, std::string_view origin,
                                        std::string_view nonce) = 0;
  virtual void publish_local_folders() = 0;
  // The share flow; runs as a task.
  virtual Answer<void> share_local_folder(std::string worker_id, std::string code, std::stop_token stop) = 0;
};

}  // namespace velkor_tarvo::local_folders
