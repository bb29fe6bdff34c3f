#pragma once

// Local folder sharing's user texts, each written once.

#include <string_view>

#include "native/texts.hpp"

namespace velkor_tarvo::local_folders {

using native::kFolderUnavailable;
inline constexpr std::string_view kFolderAccessNotSaved = "No se pudo guardar el acceso a carpetas.";
inline constexpr std::string_view kNotSaved = "No se pudo guardar.";
inline constexpr std::string_view kDefaultFolderName = "Carpeta";

}  // namespace velkor_tarvo::local_folders
