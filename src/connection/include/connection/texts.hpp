#pragma once

// The company connection's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::connection {

inline constexpr std::string_view kAccessKeyRefused =
    "Introduce la clave VelkorBot que te ha dado tu empresa.";
inline constexpr std::string_view kSavedAccessInvalid = "El acceso guardado no es válido.";
inline constexpr std::string_view kSavedAccessUnreadable = "No se pudo leer el acceso guardado en Linux.";
inline constexpr std::string_view kAccessNotSaved = "No se pudo guardar el acceso en Linux.";
inline constexpr std::string_view kSavedAccessNotDeleted = "No se pudo olvidar el acceso guardado.";
inline constexpr std::string_view kPendingNotForgotten = "No se pudo olvidar el acceso.";
inline constexpr std::string_view kPendingNotRemembered = "No se pudo recordar el acceso.";
inline constexpr std::string_view kBrowserNotOpened = "No se pudo abrir la autorización en el navegador.";
inline constexpr std::string_view kDataFolderUnknown =
    "No se pudo encontrar la carpeta de datos de la aplicación.";
inline constexpr std::string_view kAddressInvalid = "La dirección de la consola no es válida.";
inline constexpr std::string_view kAddressIncomplete = "Escribe una dirección completa de la consola.";
inline constexpr std::string_view kAddressRefused =
    "Usa HTTPS para tu empresa o HTTP en localhost, sin claves en la dirección.";
inline constexpr std::string_view kApiAddressInvalid = "Dirección no válida.";
inline constexpr std::string_view kClientNotPrepared = "No se pudo preparar la conexión de empresa.";
inline constexpr std::string_view kCompanyUnreachable = "No se pudo contactar con tu empresa.";
inline constexpr std::string_view kResponseTooLarge = "La respuesta de empresa es demasiado grande.";
inline constexpr std::string_view kResponseUnreadable = "No se pudo leer la respuesta de empresa.";
inline constexpr std::string_view kLinkCancelled = "Vinculación cancelada.";
inline constexpr std::string_view kSavedAccessTaskFailed = "No se pudo leer el acceso guardado.";
inline constexpr std::string_view kLinkRefused = "Tu empresa no permite vincular este ordenador ahora.";
inline constexpr std::string_view kReplyInvalid = "La respuesta de empresa no es válida.";
inline constexpr std::string_view kLinkAddressInvalid = "La empresa devolvió un enlace no válido.";
inline constexpr std::string_view kLinkExpired = "El enlace caducó. Vuelve a intentarlo.";
inline constexpr std::string_view kLinkTimedOut = "No se confirmó a tiempo. Vuelve a intentarlo.";
inline constexpr std::string_view kAccessSaveTaskFailed = "No se pudo guardar el acceso.";

}  // namespace velkor_tarvo::connection
