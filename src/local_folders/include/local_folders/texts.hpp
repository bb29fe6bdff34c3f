#pragma once

// Local folder sharing's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::local_folders {

inline constexpr std::string_view kFolderUnavailable = "La carpeta no está disponible.";

}  // namespace velkor_tarvo::local_folders
