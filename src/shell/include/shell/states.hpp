#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "connection/connection_state.hpp"
#include "desktop/state.hpp"
#include "local_folders/state.hpp"
#include "notch/notch.hpp"
#include "notch/shortcut.hpp"
#include "updater/state.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::shell {

// The nine managed states, made at start-up in this order and kept for the app's lifetime. A state
// is reached by its type, checked when compiling: asking for a type that is not one of the nine, or
// listing a type twice, does not compile.
class States {
 public:
  // Module paths, in the order of the members.
  static constexpr std::array<std::string_view, 9> kNames = {"velkor_tarvo::connection::ConnectionState",
                                                             "velkor_tarvo::workspace::WorkspaceState",
                                                             "velkor_tarvo::notifications::NotificationState",
                                                             "velkor_tarvo::desktop::local_state::LocalState",
                                                             "velkor_tarvo::local_folders::LocalFolders",
                                                             "velkor_tarvo::desktop::surface::Surface",
                                                             "velkor_tarvo::notch::MorphState",
                                                             "velkor_tarvo::shortcut::ShortcutRegistry",
                                                             "velkor_tarvo::updater::Runtime"};

  // The updater's runtime is the one state made from start-up facts.
  explicit States(std::shared_ptr<updater::Runtime> update_runtime);

  template <class T>
  const std::shared_ptr<T>& get() const {
    return std::get<std::shared_ptr<T>>(states_);
  }

 private:
  std::tuple<std::shared_ptr<connection::ConnectionState>, std::shared_ptr<workspace::WorkspaceState>,
             std::shared_ptr<workspace::NotificationState>, std::shared_ptr<desktop::local_state::LocalState>,
             std::shared_ptr<local_folders::LocalFolders>, std::shared_ptr<desktop::surface::Surface>,
             std::shared_ptr<notch::MorphState>, std::shared_ptr<shortcut::ShortcutRegistry>,
             std::shared_ptr<updater::Runtime>>
      states_;
};

}  // namespace velkor_tarvo::shell
