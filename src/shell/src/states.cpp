#include "shell/states.hpp"

namespace velkor_tarvo::shell {

// A braced list makes them one after another, in the order of kNames.
States::States(std::shared_ptr<updater::Runtime> update_runtime)
    : states_{std::make_shared<connection::ConnectionState>(),
              std::make_shared<workspace::WorkspaceState>(),
              std::make_shared<workspace::NotificationState>(),
              std::make_shared<desktop::local_state::LocalState>(),
              std::make_shared<local_folders::LocalFolders>(),
              std::make_shared<desktop::surface::Surface>(),
              std::make_shared<notch::MorphState>(),
              std::make_shared<shortcut::ShortcutRegistry>(),
              std::move(update_runtime)} {}

}  // namespace velkor_tarvo::shell
