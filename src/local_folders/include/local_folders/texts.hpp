#pragma once

// Local folder sharing's user texts, each written once.

#include <string_view>

#include "native/texts.hpp"

namespace velkor_tarvo::local_folders {

using native::kChooseFolder;
using native::kFolderPickerClosed;
using native::kFolderPickerFailed;
using native::kFolderUnavailable;
inline constexpr std::string_view kFolderAccessNotSaved = "No se pudo guardar el acceso a carpetas.";
inline constexpr std::string_view kNotSaved = "No se pudo guardar.";
inline constexpr std::string_view kDefaultFolderName = "Carpeta";

// Sharing a folder.
inline constexpr std::string_view kFolderNotChecked = "No se pudo comprobar la carpeta.";
inline constexpr std::string_view kTryAgain = "Inténtalo de nuevo.";
inline constexpr std::string_view kConnectionChangedTryAgain = "La conexión cambió. Vuelve a intentarlo.";
inline constexpr std::string_view kConnectionChanged = "La conexión cambió.";
inline constexpr std::string_view kCompanyAddressInvalid = "La dirección de la empresa no es válida.";
inline constexpr std::string_view kFolderPairingRefused =
    "Tu empresa no permite compartir carpetas o la autorización caducó.";
inline constexpr std::string_view kPairedOtherAccount = "La autorización corresponde a otra cuenta.";
inline constexpr std::string_view kTooManyFolders = "Ya compartes el máximo de carpetas.";

}  // namespace velkor_tarvo::local_folders
