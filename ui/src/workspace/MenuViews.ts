// The menu views, loaded when one is first opened: settings, with the update row, the shortcut,
// notifications, language, connectors and sign-out.
import type { Actions } from "./actions";
import { updateRowView } from "./parts";
import { defaultShortcut, displayShortcut } from "./shortcut";
import { recordingShown, type Snapshot } from "./store";
import { language, t } from "./texts";
import { h, type VNode } from "./vdom";

export function settingsView(s: Snapshot, actions: Actions): VNode {
  const shortcut = s.shortcut;
  const status = s.notifications;
  const recording = recordingShown(s);
  return h(
    "div",
    { className: "settings", key: "settings" },
    updateRowView(s, actions),
    h(
      "div",
      { className: "shortcut" },
      h("span", { id: "shortcut-label" }, displayShortcut(shortcut)),
      h("button", { type: "button", id: "shortcut-record", "aria-pressed": String(recording), onclick: () => actions.toggleShortcutRecording() }, recording ? t("Pulsa el atajo…") : t("Cambiar atajo")),
      shortcut !== defaultShortcut() ? h("button", { type: "button", id: "shortcut-reset", onclick: () => actions.resetShortcut() }, t("Restablecer")) : null,
    ),
    // The checkbox is named by its own label alone: the button for the system's settings stands
    // beside the label, not inside it.
    window.__VELKOR_WORKSPACE_NOTIFICATIONS
      ? h(
          "div",
          { className: "notifications" },
          h(
            "label",
            {},
            h("input", { type: "checkbox", id: "notifications", checked: status?.enabled === true, onchange: (event: Event) => actions.setNotifications((event.target as HTMLInputElement).checked) }),
            t("Notificaciones"),
          ),
          status?.authorization === "denied"
            ? h("button", { type: "button", id: "notification-settings", onclick: () => actions.openNotificationSettings() }, t("Abrir ajustes del sistema"))
            : null,
        )
      : null,
    h(
      "label",
      { className: "language" },
      t("Idioma"),
      h(
        "select",
        { id: "language", onchange: (event: Event) => actions.setLanguage((event.target as HTMLSelectElement).value) },
        h("option", { value: "es", selected: language() === "es" }, "Español"),
        h("option", { value: "en", selected: language() === "en" }, "English"),
      ),
    ),
    connectorsView(s, actions),
    h("button", { type: "button", id: "sign-out", onclick: () => actions.signOut() }, t("Cerrar sesión")),
  );
}

function connectorsView(s: Snapshot, actions: Actions): VNode {
  return h(
    "div",
    { className: "connectors" },
    h("input", { id: "connector-slug", placeholder: t("aplicación"), value: s.connectorSlug, ontext: (text: string) => actions.keepConnectorSlug(text) }),
    h("button", { type: "button", id: "connector-connect", onclick: () => actions.connectConnector() }, t("Conectar")),
    s.connectorLink
      ? h("button", { type: "button", id: "connector-copy", onclick: () => actions.copyConnectorLink() }, t("Copiar enlace"))
      : null,
  );
}
