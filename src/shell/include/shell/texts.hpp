#pragma once

// The shell's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::shell {

inline constexpr std::string_view kConnectionChanged = "La conexión cambió. Revisa el acceso guardado.";
inline constexpr std::string_view kSavedAccessNotChecked = "No se pudo comprobar el acceso guardado.";
inline constexpr std::string_view kNotchMissing = "Falta la tarvo.";
inline constexpr std::string_view kNewSpaceNotPrepared = "No se pudo preparar el nuevo espacio.";

}  // namespace velkor_tarvo::shell
