#pragma once

#include <string>
#include <vector>

namespace platform {

// A named bundle of initialisation scripts run in every page of every window.
struct Plugin {
  std::string name;
  std::vector<std::string> initialization_scripts;
};

// "no-page-menu": suppresses the page's context menu except on editable fields.
Plugin page_menu_blocker();

}  // namespace platform
