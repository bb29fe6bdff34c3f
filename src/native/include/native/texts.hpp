#pragma once

// The user texts of the native side's dialogs, deliveries, addresses and work items, each written once.

#include <string_view>

#include "services/common.hpp"

namespace velkor_tarvo::native {

using services::kConnectionCancelled;

// Deliveries and the save dialog.
inline constexpr std::string_view kDeliveryRefused = "La entrega no se puede guardar.";
inline constexpr std::string_view kSaveDialogTitle = "Guardar entrega de VelkorBot";
inline constexpr std::string_view kSaveDialogFailed = "No se pudo abrir el diálogo para guardar.";
inline constexpr std::string_view kDestinationInvalid = "El destino no es válido.";
inline constexpr std::string_view kDeliveryNotSaved = "No se pudo guardar la entrega.";
inline constexpr std::string_view kSaveDialogClosed = "El diálogo para guardar se cerró.";

// System share.
inline constexpr std::string_view kDeliveryChanged = "La entrega ha cambiado.";
inline constexpr std::string_view kShareNotText = "Sólo se puede compartir texto UTF-8.";
inline constexpr std::string_view kShareUnavailable =
    "Compartir del sistema no está disponible en esta plataforma.";
inline constexpr std::string_view kShareNotOpened = "No se pudo abrir Compartir del sistema.";
inline constexpr std::string_view kShareClosed = "Compartir del sistema se cerró.";

// Folder picker and the picked folder's check.
inline constexpr std::string_view kFolderPickerTitle = "Compartir una carpeta con VelkorBot";
inline constexpr std::string_view kFolderPickerFailed = "No se pudo abrir el selector de carpetas.";
inline constexpr std::string_view kFolderNotOnDisk = "Elige una carpeta del disco.";
inline constexpr std::string_view kFolderInvalid = "La carpeta no es válida.";
inline constexpr std::string_view kFolderPickerClosed = "El selector de carpetas se cerró.";
inline constexpr std::string_view kFolderUnavailable = "La carpeta no está disponible.";
inline constexpr std::string_view kChooseFolder = "Elige una carpeta.";

// Outside addresses.
inline constexpr std::string_view kLinkInvalid = "El enlace no es válido.";
inline constexpr std::string_view kLinkNeedsHttps = "Usa un enlace HTTPS sin credenciales.";

// Work items and main-thread closures.
inline constexpr std::string_view kPreviousSpaceNotClosed =
    "No se pudo cerrar el espacio anterior. Vuelve a intentarlo.";
inline constexpr std::string_view kNoticeNotConfirmed = "No se pudo confirmar el aviso.";
inline constexpr std::string_view kNoticeNotPrepared = "No se pudo preparar el aviso.";
inline constexpr std::string_view kNoticesUnavailable =
    "Las notificaciones no están disponibles en esta plataforma.";
inline constexpr std::string_view kForgetFailedStatus =
    "No se pudo olvidar el acceso guardado. Vuelve a intentarlo.";
inline constexpr std::string_view kRememberFailedStatus =
    "Tu espacio está conectado, pero no se pudo recordar el acceso. Revisa los ajustes del equipo o conecta "
    "sin "
    "guardarlo.";

}  // namespace velkor_tarvo::native
