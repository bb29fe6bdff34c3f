#pragma once

// The workspace's user texts, each written once.

#include <string_view>

#include "services/common.hpp"

namespace velkor_tarvo::workspace {

using services::kConnectionCancelled;
inline constexpr std::string_view kConnectionNotPrepared = "No se pudo preparar la conexión de empresa.";
inline constexpr std::string_view kConsoleNotOpened = "No se pudo abrir el espacio de tu empresa.";

}  // namespace velkor_tarvo::workspace
