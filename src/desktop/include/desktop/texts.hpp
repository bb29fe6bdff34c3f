#pragma once

// The desktop bridge's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::desktop {

inline constexpr std::string_view kUnverified = "No se pudo verificar el permiso local.";
inline constexpr std::string_view kOpenInsideNotch = "Abre el permiso dentro de tu tarvo de VelkorBot.";
inline constexpr std::string_view kOpenWorkspaceFirst = "Abre primero tu espacio de VelkorBot.";
inline constexpr std::string_view kConsentNotOpened = "No se pudo abrir el permiso. Inténtalo otra vez.";

}  // namespace velkor_tarvo::desktop
