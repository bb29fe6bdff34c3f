#pragma once

// Local folder sharing's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::local_folders {

inline constexpr std::string_view kFolderUnavailable = "La carpeta no está disponible.";
inline constexpr std::string_view kFolderAccessNotSaved = "No se pudo guardar el acceso a carpetas.";
inline constexpr std::string_view kNotSaved = "No se pudo guardar.";
inline constexpr std::string_view kDefaultFolderName = "Carpeta";

}  // namespace velkor_tarvo::local_folders
