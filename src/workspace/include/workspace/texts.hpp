#pragma once

// The workspace's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::workspace {

inline constexpr std::string_view kConnectionCancelled = "La conexión fue cancelada.";
inline constexpr std::string_view kConnectionNotPrepared = "No se pudo preparar la conexión de empresa.";
inline constexpr std::string_view kConsoleNotOpened = "No se pudo abrir el espacio de tu empresa.";

}  // namespace velkor_tarvo::workspace
