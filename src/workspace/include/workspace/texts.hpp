#pragma once

// The workspace's user texts, each written once.

#include <string_view>

#include "services/common.hpp"

namespace velkor_tarvo::workspace {

using services::kConnectionCancelled;
inline constexpr std::string_view kConnectionNotPrepared = "No se pudo preparar la conexión de empresa.";
inline constexpr std::string_view kConsoleNotOpened = "No se pudo abrir el espacio de tu empresa.";
inline constexpr std::string_view kConnectWorkerSpace = "Conecta el espacio del trabajador.";
inline constexpr std::string_view kCompanyUnverified = "No se pudo verificar la empresa.";
inline constexpr std::string_view kDeliveryGone = "La entrega ya no está disponible.";
inline constexpr std::string_view kNoticeReferenceInvalid = "La referencia del aviso no es válida.";
inline constexpr std::string_view kNotificationsUnavailable =
    "Las notificaciones no están disponibles en esta plataforma.";
inline constexpr std::string_view kUpdateApp = "Actualiza VelkorBot para abrir este espacio.";
inline constexpr std::string_view kOpenIncludedSpace = "Abre el espacio incluido en VelkorBot.";
inline constexpr std::string_view kConnectCompanyFirst = "Conecta primero tu empresa.";
inline constexpr std::string_view kLocalSpaceUnverified = "No se pudo verificar el espacio local.";
inline constexpr std::string_view kWorkspaceRequestInvalid = "La petición del espacio no es válida.";
inline constexpr std::string_view kSpaceNotPrepared = "No se pudo preparar el espacio.";
inline constexpr std::string_view kDeliveryUnverified = "No se pudo verificar la entrega.";
inline constexpr std::string_view kNoticeRequestCancelled = "La solicitud de aviso fue cancelada.";
inline constexpr std::string_view kPermissionNotQueried = "No se pudo consultar el permiso de avisos.";
inline constexpr std::string_view kNoticesNotAuthorized = "Los avisos no están autorizados en el sistema.";

}  // namespace velkor_tarvo::workspace
