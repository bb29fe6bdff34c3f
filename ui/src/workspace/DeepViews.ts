// The deep views, loaded when one is first opened: approvals and action drafts, desktop control and
// shared folders.
import "./DeepViews.css";
import type { Actions } from "./actions";
import type { LocalFolder } from "./records";
import { awaitingDecision, desktopShown, desktopStartable, type Snapshot } from "./store";
import { t } from "./texts";
import { h, type VNode } from "./vdom";

// An element id for an item of a list: the company's ids are kept whole but for what an id may not
// hold, and two items never share one.
function itemId(prefix: string, id: string): string {
  return `${prefix}-${[...id].map((c) => (/[A-Za-z0-9_-]/.test(c) ? c : `.${c.codePointAt(0)!.toString(16)}.`)).join("")}`;
}

// ---- Approvals ----------------------------------------------------------------------------

export function approvalsView(s: Snapshot, actions: Actions): VNode {
  // Each decision repeats per item: its buttons are described by the item's title, so that a reader
  // says which approval a "Permitir" decides.
  const row = (kind: string, id: string, title: string, body: string, approve: string, refuse: string, act: (yes: boolean) => void) => {
    const titleId = itemId(`pending-${kind}`, id);
    return h(
      "li",
      { key: `${kind}:${id}`, "data-pending": id },
      h("strong", { id: titleId }, title),
      body ? h("p", {}, body) : null,
      h("button", { type: "button", className: "approve", "aria-describedby": titleId, onclick: () => act(true) }, approve),
      h("button", { type: "button", className: "refuse", "aria-describedby": titleId, onclick: () => act(false) }, refuse),
    );
  };
  return h(
    "div",
    { className: "approvals", key: "approvals" },
    awaitingDecision(s) ? null : h("p", { id: "nothing-pending" }, t("No hay nada pendiente de tu aprobación.")),
    h(
      "ul",
      {},
      s.approvals.map((approval) => row("approval", approval.id, approval.title, "", t("Permitir"), t("Rechazar"), (yes) => actions.decideApproval(approval.id, yes))),
      s.drafts.map((draft) => row("draft", draft.id, draft.title, draft.body, t("Confirmar"), t("Descartar"), (yes) => actions.decideDraft(draft.id, yes))),
    ),
  );
}

// ---- Desktop control ----------------------------------------------------------------------

export function desktopView(s: Snapshot, actions: Actions): VNode {
  const state = s.desktop;
  const text = t(s.desktopFailed ? "No se pudo iniciar el control del escritorio." : state?.active ? "VelkorBot controla tu escritorio." : state?.awaiting ? "Esperando tu permiso…" : "El control del escritorio está apagado.");
  return h(
    "div",
    { className: "desktop", key: "desktop" },
    h("p", { id: "desktop-status" }, text),
    desktopShown(s)
      ? h("button", { type: "button", id: "desktop-stop", onclick: () => actions.stopDesktop() }, t("Detener"))
      : h("button", { type: "button", id: "desktop-start", disabled: !desktopStartable(s), onclick: () => actions.startDesktop() }, t("Controlar el escritorio")),
  );
}

// ---- Folders ------------------------------------------------------------------------------

// A folder's state in words, beside its name (its colour only repeats them).
const kFolderStates: Record<LocalFolder["state"], string> = {
  ready: "Lista",
  permission: "Falta permiso",
  missing: "No se encuentra",
};

export function foldersView(s: Snapshot, actions: Actions): VNode {
  const { native, company, appNeeded } = s.folders;
  return h(
    "div",
    { className: "folders", key: "folders" },
    appNeeded && !native ? h("p", { id: "folders-app-needed" }, t("Necesitas la app VelkorBot en este equipo para compartir carpetas.")) : null,
    native?.error ? h("p", { className: "error" }, native.error) : null,
    h(
      "ul",
      {},
      (native?.folders ?? []).map((folder) =>
        h(
          "li",
          { key: folder.id, "data-folder": folder.id, "data-state": folder.state },
          h("span", { id: itemId("folder", folder.id) }, folder.name),
          h("span", { className: "folder-state" }, t(kFolderStates[folder.state])),
          h("button", { type: "button", className: "remove", "aria-describedby": itemId("folder", folder.id), onclick: () => actions.removeFolder(folder.id) }, t("Quitar")),
          native!.platform === "macos" && folder.state === "permission"
            ? [
                h("button", { type: "button", "aria-describedby": itemId("folder", folder.id), onclick: () => actions.openFolderSettings("files") }, t("Permitir archivos")),
                h("button", { type: "button", "aria-describedby": itemId("folder", folder.id), onclick: () => actions.openFolderSettings("full") }, t("Acceso total")),
              ]
            : null,
        ),
      ),
    ),
    h("p", { className: "company-folders" }, t("{count} carpetas en tu empresa", { count: company.length })),
    h("button", { type: "button", id: "folders-add", disabled: native?.picking === true, onclick: () => actions.addFolder() }, t("Compartir una carpeta")),
  );
}
