#include "local_folders/stand_in.hpp"

#include "local_folders/store.hpp"
#include "local_folders/texts.hpp"

namespace velkor_tarvo::local_folders {

StandInLocalFolderSharing::StandInLocalFolderSharing(std::shared_ptr<LocalFolders> folders)
    : folders_(std::move(folders)) {}

void StandInLocalFolderSharing::reset_local_folders() {
  local_folders::reset_local_folders(*folders_);
}

void StandInLocalFolderSharing::load_local_folders(std::string_view) {}

bool StandInLocalFolderSharing::match_folders_window_url(std::string_view address, std::string_view,
                                                         std::string_view) {
  // Consumed without effect, as an invalid folder address is.
  return address.find("/__velkor-window__/folders-") != std::string_view::npos;
}

void StandInLocalFolderSharing::publish_local_folders() {}

Answer<void> StandInLocalFolderSharing::share_local_folder(std::string, std::string, std::stop_token) {
  return services::sentence(kFolderUnavailable);
}

}  // namespace velkor_tarvo::local_folders
