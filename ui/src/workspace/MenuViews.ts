// The menu views, loaded when one is first opened: settings, with the update row, the shortcut,
// notifications, language, connectors and sign-out.
import { api } from "./api";
import type { WorkspaceConsole } from "./console";
import { feedback } from "./console";
import { h } from "./dom";
import { authorizeConnector, controlVersion3, openNotificationSettings } from "./native";
import { currentShortcut, defaultShortcut, displayShortcut, storeShortcut } from "./shortcut";
import { language, t } from "./texts";
import { updateRowView } from "./views";

let connectorLink: string | null = null;

export function settingsView(c: WorkspaceConsole): HTMLElement {
  const shortcut = currentShortcut();
  const status = c.notifications;
  return h(
    "div",
    { className: "settings" },
    updateRowView(c),
    h(
      "div",
      { className: "shortcut" },
      h("span", { id: "shortcut-label" }, displayShortcut(shortcut)),
      h("button", { type: "button", id: "shortcut-record", "aria-pressed": String(c.recordingShortcut), onclick: () => { c.recordingShortcut = !c.recordingShortcut; c.render(); } }, c.recordingShortcut ? t("Pulsa el atajo…") : t("Cambiar atajo")),
      shortcut !== defaultShortcut() ? h("button", { type: "button", id: "shortcut-reset", onclick: () => { storeShortcut(null); c.render(); } }, t("Restablecer")) : null,
    ),
    window.__VELKOR_WORKSPACE_NOTIFICATIONS
      ? h(
          "label",
          { className: "notifications" },
          h("input", { type: "checkbox", id: "notifications", checked: status?.enabled === true, onchange: (event: Event) => void c.setNotifications((event.target as HTMLInputElement).checked) }),
          t("Notificaciones"),
          status?.authorization === "denied"
            ? h("button", { type: "button", id: "notification-settings", onclick: () => openNotificationSettings() }, t("Abrir ajustes del sistema"))
            : null,
        )
      : null,
    h(
      "label",
      { className: "language" },
      t("Idioma"),
      h(
        "select",
        { id: "language", onchange: (event: Event) => c.setLanguage((event.target as HTMLSelectElement).value) },
        h("option", { value: "es", selected: language() === "es" }, "Español"),
        h("option", { value: "en", selected: language() === "en" }, "English"),
      ),
    ),
    connectorsView(c),
    h("button", { type: "button", id: "sign-out", onclick: () => c.signOutByUser() }, t("Cerrar sesión")),
  );
}

function connectorsView(c: WorkspaceConsole): HTMLElement {
  const input = h("input", { id: "connector-slug", placeholder: t("aplicación"), value: "" });
  const connect = async () => {
    try {
      const answer = await api<{ link?: unknown }>(`/hosted/connectors/${input.value}/connect`, { method: "POST", body: {} });
      connectorLink = String(answer?.link);
      authorizeConnector(connectorLink);
      feedback("awaiting_oauth");
      c.awaitConnector(input.value);
    } catch {
      feedback("attention");
    }
  };
  return h(
    "div",
    { className: "connectors" },
    input,
    h("button", { type: "button", id: "connector-connect", onclick: () => void connect() }, t("Conectar")),
    controlVersion3() && connectorLink
      ? h("button", { type: "button", id: "connector-copy", onclick: () => void navigator.clipboard?.writeText(connectorLink!).catch(() => undefined) }, t("Copiar enlace"))
      : null,
  );
}

// While recording, a key press becomes the new shortcut.
