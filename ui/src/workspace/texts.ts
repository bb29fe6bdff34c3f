// The workspace's language: Spanish unless the user chose English in the settings ("es" or "en"
// under "velkor-central.lang"). Views write their Spanish text and get it back in the chosen
// language; "{name}" marks a value filled in.

export type Language = "es" | "en";
const kLanguageKey = "velkor-central.lang";

function storedLanguage(): Language {
  try {
    return localStorage.getItem(kLanguageKey) === "en" ? "en" : "es";
  } catch {
    return "es";
  }
}

let current: Language = storedLanguage();

export function language(): Language {
  return current;
}

export function setLanguage(value: unknown): boolean {
  if (value !== "es" && value !== "en") return false;
  current = value;
  document.documentElement.lang = value;
  try {
    localStorage.setItem(kLanguageKey, value);
  } catch {
    // Kept for this run only.
  }
  return true;
}

// Long dates in the chosen language.
export function longDate(ms: number): string {
  return new Date(ms).toLocaleDateString(current, { dateStyle: "long" });
}

export function t(spanish: string, values: Record<string, string | number> = {}): string {
  const text = current === "en" ? (kEnglish[spanish] ?? spanish) : spanish;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

// True for a text of the Spanish pack that reads differently in English.
export function isSpanishOnly(text: string): boolean {
  return text in kEnglish && kEnglish[text] !== text;
}

const kEnglish: Record<string, string> = {
  // Start-up
  "Actualiza VelkorBot": "Update VelkorBot",
  "Conectar VelkorBot": "Connect VelkorBot",
  "Conectando…": "Connecting…",
  Contraer: "Collapse",
  "Revisar actualización": "Review update",
  "Reintentar conexión": "Retry connection",
  Conectar: "Connect",
  "La app y Brantor necesitan versiones compatibles. Busca una actualización o pide ayuda al administrador. El acceso guardado se conserva.":
    "The app and Brantor need compatible versions. Look for an update or ask your administrator for help. Your saved access is kept.",
  "Revisar conexión": "Review connection",
  // The bar and the views
  "Abrir VelkorBot": "Open VelkorBot",
  "{count} en curso": "{count} in progress",
  "Cambiar de vista": "Switch view",
  "Mensaje para VelkorBot": "Message for VelkorBot",
  Detener: "Stop",
  Inicio: "Home",
  Chat: "Chat",
  Aprobaciones: "Approvals",
  Escritorio: "Desktop",
  Carpetas: "Folders",
  Ajustes: "Settings",
  "Cargando…": "Loading…",
  "Tu acceso caduca el {date}. Abre VelkorBot y elige «Iniciar sesión con tu empresa».":
    "Your access expires on {date}. Open VelkorBot and choose “Sign in with your company”.",
  "Revisar la última entrega": "Review the latest delivery",
  "{count} pendientes de tu aprobación": "{count} waiting for your approval",
  "Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas.":
    "Your company has locked this workspace. Tasks in progress go on; you cannot start new ones.",
  // Chat, attachments and the review
  "Subiendo archivos…": "Uploading files…",
  Adjuntar: "Attach",
  "No se adjuntó «{name}»: está vacío o supera 8 MiB.": "«{name}» was not attached: it is empty or above 8 MiB.",
  "No se pudo adjuntar «{name}».": "«{name}» could not be attached.",
  Enviar: "Send",
  "Revisar la entrega": "Review the delivery",
  Guardar: "Save",
  Compartir: "Share",
  Cerrar: "Close",
  "Guardado.": "Saved.",
  "Compartido.": "Shared.",
  "Descarga iniciada.": "Download started.",
  "No se pudo completar.": "Could not be completed.",
  // Approvals, desktop and folders
  "No hay nada pendiente de tu aprobación.": "Nothing is waiting for your approval.",
  Permitir: "Allow",
  Rechazar: "Decline",
  Confirmar: "Confirm",
  Descartar: "Discard",
  "No se pudo iniciar el control del escritorio.": "Desktop control could not start.",
  "VelkorBot controla tu escritorio.": "VelkorBot is controlling your desktop.",
  "Esperando tu permiso…": "Waiting for your permission…",
  "El control del escritorio está apagado.": "Desktop control is off.",
  "Controlar el escritorio": "Control the desktop",
  "Necesitas la app VelkorBot en este equipo para compartir carpetas.": "You need the VelkorBot app on this computer to share folders.",
  Quitar: "Remove",
  "Permitir archivos": "Allow files",
  "Acceso total": "Full access",
  "{count} carpetas en tu empresa": "{count} folders at your company",
  "Compartir una carpeta": "Share a folder",
  // Settings
  "Pulsa el atajo…": "Press the shortcut…",
  "Cambiar atajo": "Change shortcut",
  Restablecer: "Reset",
  Notificaciones: "Notifications",
  "Abrir ajustes del sistema": "Open system settings",
  Idioma: "Language",
  aplicación: "app",
  "Copiar enlace": "Copy link",
  "Cerrar sesión": "Sign out",
  Espacio: "Space",
  // Outcomes the live region says
  "Tu empresa no permite el control del escritorio.": "Your company does not allow desktop control.",
  "No se pudo detener el control del escritorio.": "Desktop control could not be stopped.",
  "El control del escritorio ha terminado.": "Desktop control has ended.",
  "No se pudo enviar el mensaje. Tu texto sigue aquí.": "The message could not be sent. Your text is still here.",
  "No se pudo enviar tu decisión sobre «{title}». Inténtalo de nuevo.": "Your decision on «{title}» could not be sent. Try again.",
  "Nueva aprobación pendiente: «{title}».": "New approval waiting: «{title}».",
  "{count} aprobaciones nuevas pendientes.": "{count} new approvals waiting.",
  "Se adjuntó «{name}».": "«{name}» was attached.",
  "Se adjuntaron {count} archivos.": "{count} files were attached.",
  "No se adjuntaron {count} archivos.": "{count} files were not attached.",
  "No se puede adjuntar: tu empresa ha bloqueado este espacio.": "Nothing can be attached: your company has locked this workspace.",
  "Tu empresa ha desbloqueado este espacio. Ya puedes empezar nuevas tareas.": "Your company has unlocked this workspace. You can start new tasks again.",
  "Tu tarea ha terminado.": "Your task has finished.",
  "{count} tareas han terminado.": "{count} tasks have finished.",
  "Una tarea no se pudo completar.": "A task could not be completed.",
  "{count} tareas no se pudieron completar.": "{count} tasks could not be completed.",
  "Aún no hay ninguna entrega para revisar.": "There is no delivery to review yet.",
  "No se pudo compartir la carpeta.": "The folder could not be shared.",
  "No se pudo quitar «{name}».": "«{name}» could not be removed.",
  "No se pudieron abrir los ajustes del sistema.": "The system settings could not be opened.",
  "Autoriza la conexión en tu navegador.": "Authorize the connection in your browser.",
  "Se conectó «{name}».": "«{name}» is connected.",
  "No se pudo conectar «{name}».": "«{name}» could not be connected.",
  "Ese atajo no se puede usar. Prueba con otra combinación.": "That shortcut cannot be used. Try another combination.",
  "Mensaje enviado.": "Message sent.",
  "Se envió tu decisión sobre «{title}».": "Your decision on «{title}» was sent.",
  "Nueva acción por confirmar: «{title}».": "New action to confirm: «{title}».",
  "{count} acciones nuevas por confirmar.": "{count} new actions to confirm.",
  "VelkorBot se contraerá en 10 segundos si no lo usas.": "VelkorBot will fold in 10 seconds unless you use it.",
  "VelkorBot se ha contraído por inactividad.": "VelkorBot folded after a while without use.",
  // Tasks and folders in words
  "1 pendiente": "1 waiting",
  "{count} pendientes": "{count} waiting",
  "En cola": "Queued",
  Asignada: "Assigned",
  "En curso": "In progress",
  Terminada: "Finished",
  "No se pudo completar": "Could not be completed",
  Cancelada: "Cancelled",
  "Estado desconocido": "Unknown state",
  "Tarea sin título": "Untitled task",
  "Tarea terminada.": "Task finished.",
  "Esta tarea no se pudo completar.": "This task could not be completed.",
  "Esta tarea se canceló.": "This task was cancelled.",
  Lista: "Ready",
  "Falta permiso": "Permission needed",
  "No se encuentra": "Not found",
  // The update notice
  "Hay una versión nueva de VelkorBot ({version})": "A new version of VelkorBot is available ({version})",
  "Actualización de VelkorBot": "VelkorBot update",
  "Descargando la actualización…": "Downloading the update…",
  "Se actualizará cuando termines.": "It will update when you are done.",
  "Actualizando… VelkorBot se reiniciará en un momento.": "Updating… VelkorBot will restart in a moment.",
  "No se pudo completar la actualización. Puedes volver a intentarlo desde Ajustes.": "The update could not be completed. You can try again from Settings.",
  "Hay una versión nueva, pero no ha superado la verificación de seguridad. No se instalará.":
    "There is a new version, but it did not pass the security check. It will not be installed.",
  "Descarga la nueva versión desde tu servidor.": "Download the new version from your server.",
  "Actualizar ahora": "Update now",
  Descargar: "Download",
  "Más tarde": "Later",
  Entendido: "Got it",
  // The update row
  "Busca una nueva versión": "Check for a new version",
  "Buscando actualización…": "Checking for updates…",
  "Tienes la última versión": "You have the latest version",
  "Actualización disponible": "Update available",
  "Descargando actualización…": "Downloading update…",
  "Lista para instalar": "Ready to install",
  "Instalando actualización…": "Installing update…",
  "Espera a que termine tu tarea.": "Wait for your task to finish.",
  "Vuelve a tu conversación antes de actualizar.": "Go back to your conversation before updating.",
  "No se pudo comprobar la actualización.": "The update could not be checked.",
  "No se pudo verificar la actualización.": "The update could not be verified.",
  "No se pudo instalar la actualización.": "The update could not be installed.",
  "La actualización no está configurada.": "Updates are not set up.",
  "Actualiza con el instalador de tu sistema.": "Update with your system's installer.",
  "Buscar actualizaciones": "Check for updates",
  "Descargar actualización": "Download update",
  "Instalar actualización": "Install update",
};
