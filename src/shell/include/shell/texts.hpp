#pragma once

// The shell's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::shell {

inline constexpr std::string_view kConnectionChanged = "La conexión cambió. Revisa el acceso guardado.";
inline constexpr std::string_view kSavedAccessNotChecked = "No se pudo comprobar el acceso guardado.";
inline constexpr std::string_view kNewSpaceNotPrepared = "No se pudo preparar el nuevo espacio.";

inline constexpr std::string_view kSpaceNotPrepared = "No se pudo preparar el espacio.";
inline constexpr std::string_view kConnectionNotConfirmed = "No se pudo confirmar la conexión.";
inline constexpr std::string_view kAccessNotConfirmedInTime =
    "La empresa no confirmó el acceso a tiempo. Conserva tu clave e inténtalo otra vez.";

}  // namespace velkor_tarvo::shell
