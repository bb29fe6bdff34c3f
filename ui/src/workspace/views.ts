// The main module's views of the workspace: the start-up screen, the collapsed bar, home with the
// update notice, and the chat; the other views come with the modules loaded on demand.
import { createCompanion, type Companion } from "../companion";
import { api } from "./api";
import type { WorkspaceConsole, View } from "./console";
import { feedback, showCountdown } from "./console";
import { h } from "./dom";
import { Lazy } from "./lazy";
import { longDate, t } from "./texts";
import { companyOrigin, requestPresentation, requestUpdate } from "./native";
import { recordKey, storeShortcut } from "./shortcut";
import { kPackagePath, noticeText, noticeTitle, updateRow } from "./update";

const kViews: [View, string][] = [
  ["home", "Inicio"],
  ["chat", "Chat"],
  ["approvals", "Aprobaciones"],
  ["desktop", "Escritorio"],
  ["folders", "Carpetas"],
  ["settings", "Ajustes"],
];

let companion: Companion | null = null;
let draft = "";

// The three modules loaded on demand; the views they hold show a placeholder until they arrive.
const menuViews = new Lazy(() => import("./MenuViews"));
const deepViews = new Lazy(() => import("./DeepViews"));
const reviewModal = new Lazy(() => import("./ReviewModal"));

function loading(): HTMLElement {
  return h("p", { className: "loading", role: "status" }, t("Cargando…"));
}

export function renderConsole(c: WorkspaceConsole): void {
  const root = c.root;
  const focused = document.activeElement;
  const keepDraft = focused instanceof HTMLTextAreaElement && focused.id === "prompt";
  if (!companion) companion = createCompanion(h("span"), { size: 24, decorative: true });
  root.replaceChildren();
  root.dataset.phase = c.phase;
  root.dataset.expanded = String(c.expanded);
  if (c.phase !== "workspace") {
    root.append(startupScreen(c));
    deepViews.loaded()?.mountPanel(c, null);
    return;
  }
  root.append(bar(c));
  if (c.expanded) {
    root.append(expandedView(c));
    deepViews.loaded()?.mountPanel(c, c.view);
  } else {
    deepViews.loaded()?.mountPanel(c, null);
  }
  if (keepDraft) root.querySelector<HTMLTextAreaElement>("#prompt")?.focus();
}

function startupScreen(c: WorkspaceConsole): HTMLElement {
  const failed = c.phase === "failed";
  const incompatible = c.failure === "workspace-backend-incompatible";
  companion!.setMood(failed ? "attention" : "idle");
  companion!.setConnection(failed ? "failed" : "connecting", false);
  const status = t(incompatible ? "Actualiza VelkorBot" : failed ? "Conectar VelkorBot" : "Conectando…");
  const corner = t(incompatible ? (c.cardOpen ? "Contraer" : "Revisar actualización") : failed && c.retryable() ? "Reintentar conexión" : "Conectar");
  return h(
    "section",
    { className: "startup" },
    companion!.element,
    h("p", { id: "startup-status", className: "visually-hidden" }, status),
    h("button", { id: "corner", type: "button", onclick: () => c.cornerAction() }, corner),
    incompatible && c.cardOpen
      ? h(
          "div",
          { className: "card", id: "incompatible" },
          h("h2", {}, t("Actualiza VelkorBot")),
          h("p", {}, t("La app y Brantor necesitan versiones compatibles. Busca una actualización o pide ayuda al administrador. El acceso guardado se conserva.")),
          updateRowView(c),
          h("button", { type: "button", id: "review-connection", onclick: () => requestPresentation("settings", false) }, t("Revisar conexión")),
        )
      : null,
  );
}

function bar(c: WorkspaceConsole): HTMLElement {
  companion!.setConnection("connected", false);
  companion!.setMood(c.busy() ? "working" : "idle");
  let hover: number | undefined;
  const running = c.mine().filter((task) => ["queued", "assigned", "running"].includes(task.state));
  return h(
    "header",
    {
      className: "bar",
      onpointerenter: (event: PointerEvent) => {
        c.pointerOver = true;
        if (c.expanded || event.pointerType !== "mouse" || !matchMedia("(pointer: fine)").matches) return;
        hover = window.setTimeout(() => c.expand(null, false), c.busy() ? 200 : 650);
      },
      onpointerleave: () => {
        c.pointerOver = false;
        window.clearTimeout(hover);
      },
    },
    h(
      "button",
      {
        id: "handle",
        type: "button",
        "aria-expanded": String(c.expanded),
        "aria-label": t(c.expanded ? "Contraer" : "Abrir VelkorBot"),
        // A click without a pointer is Enter or Space on the handle: that change is instant.
        onclick: (event: MouseEvent) => (c.expanded ? c.collapse(event.detail === 0) : c.expand(null, event.detail === 0)),
      },
      companion!.element,
      h("span", { className: "handle-label" }, "VelkorBot"),
    ),
    h("span", { className: "running", "aria-label": t("{count} en curso", { count: running.length }) }, ...running.map(() => h("i", { className: "dot" }))),
    c.desktopActive() ? h("button", { id: "stop-desktop", type: "button", onclick: () => void c.stopDesktop() }, t("Detener")) : null,
  );
}

function expandedView(c: WorkspaceConsole): HTMLElement {
  const nav = h(
    "nav",
    { className: "views" },
    ...kViews.map(([view, label]) =>
      h("button", { type: "button", "data-view": view, "aria-current": c.view === view ? "page" : null, onclick: () => c.expand(view, false) }, t(label)),
    ),
    h("button", { type: "button", id: "fold", onclick: () => c.collapse(false) }, t("Contraer")),
  );
  const content = viewContent(c);
  const footer = c.view === "home" ? updateNotice(c) : null;
  return h(
    "section",
    { className: "expanded" },
    nav,
    c.switcherOpen ? h("div", { className: "switcher", role: "listbox" }, ...kViews.map(([view, label]) => h("button", { type: "button", onclick: () => { c.switcherOpen = false; c.expand(view, true); } }, t(label)))) : null,
    h("div", { className: "scroll", id: "view", "data-view": c.view }, content),
    c.reviewTask ? (reviewModal.get(() => c.render())?.reviewDialog(c) ?? loading()) : null,
    countdown(c),
    footer,
  );
}

// Home and chat come with the main module; the other views arrive with their module.
function viewContent(c: WorkspaceConsole): HTMLElement {
  const arrived = () => c.render();
  switch (c.view) {
    case "chat":
      return chatView(c);
    case "approvals":
      return deepViews.get(arrived)?.approvalsView(c) ?? loading();
    case "desktop":
      return deepViews.get(arrived)?.desktopView(c) ?? loading();
    case "folders":
      return deepViews.get(arrived)?.foldersView(c) ?? loading();
    case "settings":
      return menuViews.get(arrived)?.settingsView(c) ?? loading();
    default:
      return homeView(c);
  }
}

function countdown(c: WorkspaceConsole): HTMLElement {
  const bar = h("div", { className: "countdown" });
  showCountdown(bar, c.idleLeft());
  return bar;
}

// ---- Home ---------------------------------------------------------------------------------

function homeView(c: WorkspaceConsole): HTMLElement {
  const expires = c.identity?.expiresAt;
  const soon = expires !== null && expires !== undefined && expires * 1000 - Date.now() < 7 * 24 * 3600 * 1000;
  const latest = c.latestDelivery();
  return h(
    "div",
    { className: "home" },
    h("h2", {}, t("Inicio")),
    c.locked ? lockedNote() : null,
    c.awaitingDecision()
      ? h("button", { type: "button", id: "open-approvals", onclick: () => c.expand("approvals", false) }, t("{count} pendientes de tu aprobación", { count: c.approvals.length + c.drafts.length }))
      : null,
    soon
      ? h("p", { className: "expiry" }, t("Tu acceso caduca el {date}. Abre VelkorBot y elige «Iniciar sesión con tu empresa».", { date: longDate(expires! * 1000) }))
      : null,
    h("ul", { className: "tasks" }, ...c.mine().map((task) => h("li", { "data-state": task.state }, `${task.state}: ${task.result || task.id}`))),
    latest ? h("button", { type: "button", id: "open-latest", onclick: () => c.openReview(latest) }, t("Revisar la última entrega")) : null,
  );
}

function updateNotice(c: WorkspaceConsole): HTMLElement | null {
  const kind = c.noticeKind();
  const state = c.update;
  if (!kind || !state) return null;
  const later = t(kind === "signature" || kind === "failed" ? "Entendido" : "Más tarde");
  return h(
    "footer",
    { className: "update-notice", "data-notice": kind },
    h("strong", { className: "notice-title" }, noticeTitle(state)),
    h("p", { className: "notice-text" }, noticeText(kind, state)),
    kind === "available" ? h("button", { type: "button", id: "update-now", onclick: () => c.updateNow() }, t("Actualizar ahora")) : null,
    kind === "manual" ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, t("Descargar")) : null,
    kind === "downloading" || kind === "installing" || kind === "deferred"
      ? null
      : h("button", { type: "button", id: "update-later", onclick: () => c.acknowledgeUpdate(kind) }, later),
  );
}

function lockedNote(): HTMLElement {
  return h("p", { className: "locked", id: "locked", role: "status" }, t("Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas."));
}

// ---- Chat and the delivery review -----------------------------------------------------------

function chatView(c: WorkspaceConsole): HTMLElement {
  const tasks = c.mine().filter((task) => !c.sessionId || task.session_id === c.sessionId);
  const prompt = h("textarea", { id: "prompt", rows: 2, value: draft, oninput: (event: Event) => (draft = (event.target as HTMLTextAreaElement).value) });
  const attach = h("input", {
    type: "file",
    id: "attach",
    multiple: true,
    hidden: true,
    onchange: (event: Event) => {
      const input = event.target as HTMLInputElement;
      const files = [...(input.files ?? [])];
      input.value = "";
      if (files.length > 0) void c.upload(files);
    },
  });
  return h(
    "div",
    { className: "chat" },
    c.locked ? lockedNote() : null,
    h("ol", { className: "messages" }, ...tasks.map((task) => h("li", { "data-state": task.state }, task.result || "…"))),
    c.uploading > 0 ? h("p", { id: "uploading", role: "status" }, t("Subiendo archivos…")) : null,
    h(
      "form",
      {
        onsubmit: (event: Event) => {
          event.preventDefault();
          void send(c);
        },
      },
      prompt,
      attach,
      h("button", { type: "button", id: "attach-button", disabled: c.locked, onclick: () => attach.click() }, t("Adjuntar")),
      h("button", { type: "submit", disabled: c.sending || c.locked }, t("Enviar")),
    ),
  );
}

async function send(c: WorkspaceConsole): Promise<void> {
  const text = draft.trim();
  if (!text || c.sending || c.locked) return;
  c.sending = true;
  c.render();
  try {
    const session = await c.ensureSession();
    await api("/hosted/tasks", { method: "POST", body: { session_id: session, prompt: text } });
    draft = "";
    await c.refreshTasks();
  } catch {
    feedback("attention");
  } finally {
    c.sending = false;
    c.render();
  }
}

// ---- The update row (settings and the incompatibility card) -----------------------------------------------------------------------------

export function updateRowView(c: WorkspaceConsole): HTMLElement | null {
  const row = updateRow(c.update);
  if (!row) return null;
  return h(
    "div",
    { className: "update-row" },
    h("span", { className: "versions" }, row.versions),
    h("span", { className: "update-status" }, row.status),
    row.percent !== null ? h("span", { className: "percent" }, `${row.percent} %`) : null,
    row.packageLink ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, t("Descargar")) : null,
    h("button", { type: "button", id: "update-action", disabled: row.disabled, onclick: () => requestUpdate(row.action) }, row.label),
  );
}

export function shortcutKey(c: WorkspaceConsole, event: KeyboardEvent): boolean {
  if (!c.recordingShortcut) return false;
  event.preventDefault();
  const outcome = recordKey(event);
  if ("ignored" in outcome) return true;
  c.recordingShortcut = false;
  if ("label" in outcome) storeShortcut(outcome.label);
  else if ("refused" in outcome) feedback("attention");
  c.render();
  return true;
}
