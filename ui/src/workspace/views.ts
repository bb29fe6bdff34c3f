// The main module's views of the workspace: the start-up screen, the collapsed bar, home with the
// update notice, and the chat; the other views come with the modules loaded on demand. Every view
// reads the store's snapshot and calls the named actions; `renderPage` updates the page in place.
import type { Companion } from "../companion";
import type { Actions } from "./actions";
import { Lazy } from "./lazy";
import { companyOrigin } from "./native";
import { lockedNote, problemText, updateRowView } from "./parts";
import { awaitingDecision, busy, desktopActive, latestDelivery, mine, noticeKind, runningTasks, type Snapshot, type View } from "./store";
import { longDate, t } from "./texts";
import { kPackagePath, noticeText, noticeTitle } from "./update";
import { messageText, taskStateWord, taskTitle } from "./taskwords";
import { shownIn } from "./outcomes";
import { h, patch, type VNode } from "./vdom";

const kViews: [View, string][] = [
  ["home", "Inicio"],
  ["chat", "Chat"],
  ["approvals", "Aprobaciones"],
  ["desktop", "Escritorio"],
  ["folders", "Carpetas"],
  ["settings", "Ajustes"],
];

// The three modules loaded on demand; the views they hold show a placeholder until they arrive.
const menuViews = new Lazy(() => import("./MenuViews"));
const deepViews = new Lazy(() => import("./DeepViews"));
const reviewModal = new Lazy(() => import("./ReviewModal"));

export interface Page {
  root: HTMLElement;
  companion: Companion;
  actions: Actions;
  // A module loaded on demand has arrived: render again.
  arrived: () => void;
}

function loading(): VNode {
  return h("p", { className: "loading", role: "status" }, t("Cargando…"));
}

export function renderPage(page: Page, s: Snapshot): void {
  const { root } = page;
  root.dataset.phase = s.phase;
  root.dataset.expanded = String(s.expanded);
  if (s.phase !== "workspace") patch(root, [startupScreen(page, s)]);
  else patch(root, s.expanded ? [bar(page, s), expandedView(page, s)] : [bar(page, s)]);
}

function startupScreen({ companion, actions }: Page, s: Snapshot): VNode {
  const failed = s.phase === "failed";
  const incompatible = s.failure === "workspace-backend-incompatible";
  companion.setMood(failed ? "attention" : "idle");
  companion.setConnection(failed ? "failed" : "connecting", false);
  const status = t(incompatible ? "Actualiza VelkorBot" : failed ? "Conectar VelkorBot" : "Conectando…");
  const corner = t(incompatible ? (s.cardOpen ? "Contraer" : "Revisar actualización") : failed && s.retryable ? "Reintentar conexión" : "Conectar");
  return h(
    "section",
    { className: "startup", key: "startup" },
    companion.element,
    h("p", { id: "startup-status", className: "visually-hidden" }, status),
    // Only while it opens and closes the incompatibility card is the corner button a disclosure.
    h("button", { id: "corner", type: "button", "aria-expanded": incompatible ? String(s.cardOpen) : null, "aria-controls": incompatible && s.cardOpen ? "incompatible" : null, onclick: () => actions.cornerAction() }, corner),
    incompatible && s.cardOpen
      ? h(
          "div",
          { className: "card", id: "incompatible" },
          h("h2", {}, t("Actualiza VelkorBot")),
          h("p", {}, t("La app y Brantor necesitan versiones compatibles. Busca una actualización o pide ayuda al administrador. El acceso guardado se conserva.")),
          updateRowView(s, actions),
          h("button", { type: "button", id: "review-connection", onclick: () => actions.reviewConnection() }, t("Revisar conexión")),
        )
      : null,
    said(s),
  );
}

function bar({ companion, actions }: Page, s: Snapshot): VNode {
  companion.setConnection("connected", false);
  companion.setMood(busy(s) ? "working" : "idle");
  const running = runningTasks(s);
  return h(
    "header",
    { className: "bar", key: "bar", onpointerenter: (event: PointerEvent) => actions.pointerEntered(event), onpointerleave: () => actions.pointerLeft() },
    h(
      "button",
      {
        id: "handle",
        type: "button",
        "aria-expanded": String(s.expanded),
        "aria-label": t(s.expanded ? "Contraer" : "Abrir VelkorBot"),
        // A click without a pointer is Enter or Space on the handle: that change is instant.
        onclick: (event: MouseEvent) => (s.expanded ? actions.collapse(event.detail === 0) : actions.expand(null, event.detail === 0)),
      },
      companion.element,
      h("span", { className: "handle-label" }, "VelkorBot"),
    ),
    // A live region, so that a reader hears the count change; the dots only draw it.
    h(
      "span",
      { className: "running", role: "status" },
      h("span", { className: "visually-hidden" }, t("{count} en curso", { count: running.length })),
      running.map((task) => h("i", { className: "dot", key: task.id })),
    ),
    desktopActive(s) ? h("button", { id: "stop-desktop", type: "button", onclick: () => actions.stopDesktop() }, t("Detener")) : null,
    said(s),
  );
}

// The page's one live region for outcomes, in the bar, which every view keeps (and on the start-up
// screen): each saying arrives as a new node, so that a reader says it once, and again only when it
// happens again.
function said(s: Snapshot): VNode {
  return h(
    "span",
    { id: "said", className: "visually-hidden", role: "status", "aria-live": "polite", "aria-atomic": "true" },
    s.said ? h("span", { key: `said:${s.said.serial}` }, s.said.text) : null,
  );
}

function pendingCount(s: Snapshot): string {
  const count = s.approvals.length + s.drafts.length;
  return count === 1 ? t("1 pendiente") : t("{count} pendientes", { count });
}

function outcomesView(s: Snapshot): VNode | null {
  const shown = shownIn(s, s.view);
  if (shown.length === 0) return null;
  return h(
    "div",
    { id: "outcome", key: "outcome" },
    shown.map((outcome) => h("p", { key: `outcome:${outcome.serial}`, className: "outcome", "data-kind": outcome.kind }, outcome.text)),
  );
}

function expandedView(page: Page, s: Snapshot): VNode {
  const { actions } = page;
  const nav = h(
    "nav",
    { className: "views" },
    kViews.map(([view, label]) =>
      h(
        "button",
        { type: "button", key: view, "data-view": view, "aria-current": s.view === view ? "page" : null, onclick: () => actions.expand(view, false) },
        t(label),
        // What waits for the person's decision shows on its button from any view, and is in its
        // name; the live region said each arrival.
        view === "approvals" && awaitingDecision(s) ? h("span", { className: "badge", "aria-hidden": "true" }, String(s.approvals.length + s.drafts.length)) : null,
        view === "approvals" && awaitingDecision(s) ? h("span", { className: "visually-hidden" }, ` (${pendingCount(s)})`) : null,
      ),
    ),
    h("button", { type: "button", id: "fold", onclick: () => actions.collapse(false) }, t("Contraer")),
  );
  return h(
    "section",
    { className: "expanded", key: "expanded" },
    nav,
    s.switcherOpen
      ? h(
          "div",
          { className: "switcher", key: "switcher", role: "group", "aria-label": t("Cambiar de vista") },
          kViews.map(([view, label]) => h("button", { type: "button", key: view, onclick: () => actions.pickFromSwitcher(view) }, t(label))),
        )
      : null,
    // The view itself takes the focus when the control that opened it went with the view before.
    h(
      "div",
      { className: "scroll", id: "view", "data-view": s.view, role: "region", "aria-label": t(kViews.find(([view]) => view === s.view)?.[1] ?? "Inicio"), tabindex: -1 },
      // The outcomes of this view beside their cause, and those told while the person was elsewhere
      // (the bar's live region said them).
      outcomesView(s),
      viewContent(page, s),
    ),
    s.reviewTask ? (reviewModal.get(page.arrived)?.reviewDialog(s, actions) ?? loading()) : null,
    h("div", { className: "countdown", key: "countdown" }),
    s.view === "home" ? updateNotice(s, actions) : null,
  );
}

// Home and chat come with the main module; the other views arrive with their module.
function viewContent(page: Page, s: Snapshot): VNode {
  const { actions, arrived } = page;
  switch (s.view) {
    case "chat":
      return chatView(s, actions);
    case "approvals":
      return deepViews.get(arrived)?.approvalsView(s, actions) ?? loading();
    case "desktop":
      return deepViews.get(arrived)?.desktopView(s, actions) ?? loading();
    case "folders":
      return deepViews.get(arrived)?.foldersView(s, actions) ?? loading();
    case "settings":
      return menuViews.get(arrived)?.settingsView(s, actions) ?? loading();
    default:
      return homeView(s, actions);
  }
}

// ---- Home ---------------------------------------------------------------------------------

function homeView(s: Snapshot, actions: Actions): VNode {
  const expires = s.identity?.expiresAt;
  const soon = expires !== null && expires !== undefined && expires * 1000 - Date.now() < 7 * 24 * 3600 * 1000;
  const latest = latestDelivery(s);
  return h(
    "div",
    { className: "home", key: "home" },
    h("h2", {}, t("Inicio")),
    s.locked ? lockedNote() : null,
    awaitingDecision(s)
      ? h("button", { type: "button", id: "open-approvals", onclick: () => actions.expand("approvals", false) }, t("{count} pendientes de tu aprobación", { count: s.approvals.length + s.drafts.length }))
      : null,
    soon
      ? h("p", { className: "expiry", key: "expiry" }, t("Tu acceso caduca el {date}. Abre VelkorBot y elige «Iniciar sesión con tu empresa».", { date: longDate(expires! * 1000) }))
      : null,
    h("ul", { className: "tasks" }, mine(s).map((task) => h("li", { key: task.id, "data-state": task.state }, `${taskStateWord(task.state)}: ${taskTitle(task)}`))),
    latest ? h("button", { type: "button", id: "open-latest", onclick: () => actions.openReview(latest) }, t("Revisar la última entrega")) : null,
  );
}

function updateNotice(s: Snapshot, actions: Actions): VNode | null {
  const kind = noticeKind(s);
  const state = s.update;
  if (!kind || !state) return null;
  const later = t(kind === "signature" || kind === "failed" ? "Entendido" : "Más tarde");
  return h(
    "footer",
    { className: "update-notice", key: "update-notice", "data-notice": kind },
    h("strong", { className: "notice-title" }, noticeTitle(state)),
    h("p", { className: "notice-text" }, noticeText(kind, state)),
    kind === "available" ? h("button", { type: "button", id: "update-now", onclick: () => actions.updateNow() }, t("Actualizar ahora")) : null,
    kind === "manual" ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, t("Descargar")) : null,
    kind === "downloading" || kind === "installing" || kind === "deferred"
      ? null
      : h("button", { type: "button", id: "update-later", onclick: () => actions.dismissNotice(kind) }, later),
  );
}

// ---- Chat ---------------------------------------------------------------------------------

function chatView(s: Snapshot, actions: Actions): VNode {
  const tasks = mine(s).filter((task) => !s.sessionId || task.session_id === s.sessionId);
  return h(
    "div",
    { className: "chat", key: "chat" },
    s.locked ? lockedNote() : null,
    h("ol", { className: "messages" }, tasks.map((task) => h("li", { key: task.id, "data-state": task.state }, messageText(task)))),
    // Neither is a live region: the end of each pick is said once by the bar's.
    s.uploading > 0 ? h("p", { id: "uploading" }, t("Subiendo archivos…")) : null,
    s.uploadProblems.length > 0
      ? h(
          "ul",
          { id: "upload-problems" },
          s.uploadProblems.map((problem, at) => h("li", { key: `${at}:${problem.name}`, "data-reason": problem.reason }, problemText(problem))),
        )
      : null,
    h(
      "form",
      {
        onsubmit: (event: Event) => {
          event.preventDefault();
          actions.send();
        },
      },
      h("textarea", { id: "prompt", rows: 2, "aria-label": t("Mensaje para VelkorBot"), value: s.promptEdit ? { text: s.prompt, edit: s.promptEdit } : s.prompt, ontext: (text: string) => actions.keepPrompt(text) }),
      h("input", {
        type: "file",
        id: "attach",
        multiple: true,
        hidden: true,
        onchange: (event: Event) => {
          const input = event.target as HTMLInputElement;
          const files = [...(input.files ?? [])];
          input.value = "";
          if (files.length > 0) actions.upload(files);
        },
      }),
      h("button", { type: "button", id: "attach-button", disabled: s.locked, onclick: () => document.querySelector<HTMLInputElement>("#attach")?.click() }, t("Adjuntar")),
      h("button", { type: "submit", key: "send", disabled: s.sending || s.locked }, t("Enviar")),
    ),
  );
}
