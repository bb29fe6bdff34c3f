#pragma once

// The desktop bridge's user texts, each written once.

#include <string_view>

namespace velkor_tarvo::desktop {

inline constexpr std::string_view kUnverified = "No se pudo verificar el permiso local.";
inline constexpr std::string_view kOpenInsideNotch = "Abre el permiso dentro de tu tarvo de VelkorBot.";
inline constexpr std::string_view kOpenWorkspaceFirst = "Abre primero tu espacio de VelkorBot.";
inline constexpr std::string_view kConsentNotOpened = "No se pudo abrir el permiso. Inténtalo otra vez.";

}  // namespace velkor_tarvo::desktop

inline constexpr std::string_view kWaitForOpening = "Espera a que termine de abrirse el permiso.";
inline constexpr std::string_view kAlreadyOpen = "Ya hay un permiso abierto en tu tarvo.";
inline constexpr std::string_view kConfirmFirst = "Confirma primero que permites controlar este equipo.";
inline constexpr std::string_view kPairFirst = "Empareja primero este equipo.";
inline constexpr std::string_view kStateUnreadable = "No se pudo leer la autorización.";
inline constexpr std::string_view kAuthorizationCancelled = "La autorización fue cancelada.";
inline constexpr std::string_view kNoPendingRequest = "No hay una petición de autorización pendiente.";
inline constexpr std::string_view kComponentMissing = "No se encontró el componente local.";
inline constexpr std::string_view kComponentUnchecked = "No se pudo verificar el componente local.";
inline constexpr std::string_view kComponentRefused = "El componente local no supera su verificación.";
inline constexpr std::string_view kNotPrepared = "No se pudo preparar la autorización.";
inline constexpr std::string_view kCompanyAddressInvalid = "La dirección de la empresa no es válida.";
inline constexpr std::string_view kExpired = "La autorización caducó o no está disponible.";
inline constexpr std::string_view kOtherIdentity = "La autorización corresponde a otra identidad.";
inline constexpr std::string_view kReviewConsent = "Revisa el permiso y su duración.";
inline constexpr std::string_view kSystemPermissionsFirst = "Completa primero los permisos del sistema.";
inline constexpr std::string_view kStopCurrentFirst = "Detén primero el permiso actual.";
inline constexpr std::string_view kNoConversation = "Falta la conversación.";
inline constexpr std::string_view kConsentInFlight = "Ya se está tramitando este permiso.";
inline constexpr std::string_view kCompanyRefuses = "La empresa no permite esta autorización.";
