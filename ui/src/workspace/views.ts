// The plain views of the workspace: the start-up screen, the collapsed bar, and home, chat (with the
// latest delivery's review), desktop control, folders and settings.
import { createCompanion, type Companion } from "../companion";
import { api } from "./api";
import { saveDelivery, shareDelivery } from "./bridge";
import type { WorkspaceConsole, View } from "./console";
import { feedback, showCountdown } from "./console";
import { h } from "./dom";
import {
  authorizeConnector, companyOrigin, controlVersion3, desktopCommand, desktopGate, desktopPair, folderGate, foldersAction,
  openNotificationSettings, requestPresentation, requestUpdate,
} from "./native";
import { decideApproval, decideDraft } from "./pending";
import { isLocalFolders, type LocalFolders } from "./records";
import { currentShortcut, defaultShortcut, displayShortcut, recordKey, storeShortcut } from "./shortcut";
import { visibleDelay, visibleInterval, type VisibleTimer } from "./timers";
import { kPackagePath, noticeText, noticeTitle, snooze, updateRow } from "./update";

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
let recording = false;
let panel: { view: View; stop: () => void } | null = null;
let folders: { native: LocalFolders | null; company: unknown[]; appNeeded: boolean } = { native: null, company: [], appNeeded: false };
let desktopFailed = false;
let connectorLink: string | null = null;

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
    mountPanel(c, null);
    return;
  }
  root.append(bar(c));
  if (c.expanded) {
    root.append(expandedView(c));
    mountPanel(c, c.view);
  } else {
    mountPanel(c, null);
  }
  if (keepDraft) root.querySelector<HTMLTextAreaElement>("#prompt")?.focus();
}

function startupScreen(c: WorkspaceConsole): HTMLElement {
  const failed = c.phase === "failed";
  const incompatible = c.failure === "workspace-backend-incompatible";
  companion!.setMood(failed ? "attention" : "idle");
  companion!.setConnection(failed ? "failed" : "connecting", false);
  const status = incompatible ? "Actualiza VelkorBot" : failed ? "Conectar VelkorBot" : "Conectando…";
  const corner = incompatible ? (c.cardOpen ? "Contraer" : "Revisar actualización") : failed && c.retryable() ? "Reintentar conexión" : "Conectar";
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
          h("h2", {}, "Actualiza VelkorBot"),
          h("p", {}, "La app y Brantor necesitan versiones compatibles. Busca una actualización o pide ayuda al administrador. El acceso guardado se conserva."),
          updateRowView(c),
          h("button", { type: "button", id: "review-connection", onclick: () => requestPresentation("settings", false) }, "Revisar conexión"),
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
        "aria-label": c.expanded ? "Contraer" : "Abrir VelkorBot",
        // A click without a pointer is Enter or Space on the handle: that change is instant.
        onclick: (event: MouseEvent) => (c.expanded ? c.collapse(event.detail === 0) : c.expand(null, event.detail === 0)),
      },
      companion!.element,
      h("span", { className: "handle-label" }, "VelkorBot"),
    ),
    h("span", { className: "running", "aria-label": `${running.length} en curso` }, ...running.map(() => h("i", { className: "dot" }))),
    c.desktopActive() ? h("button", { id: "stop-desktop", type: "button", onclick: () => void c.stopDesktop() }, "Detener") : null,
  );
}

function expandedView(c: WorkspaceConsole): HTMLElement {
  const nav = h(
    "nav",
    { className: "views" },
    ...kViews.map(([view, label]) =>
      h("button", { type: "button", "data-view": view, "aria-current": c.view === view ? "page" : null, onclick: () => c.expand(view, false) }, label),
    ),
    h("button", { type: "button", id: "fold", onclick: () => c.collapse(false) }, "Contraer"),
  );
  const content = c.view === "chat" ? chatView(c) : c.view === "approvals" ? approvalsView(c) : c.view === "desktop" ? desktopView(c) : c.view === "folders" ? foldersView(c) : c.view === "settings" ? settingsView(c) : homeView(c);
  const footer = c.view === "home" ? updateNotice(c) : null;
  return h(
    "section",
    { className: "expanded" },
    nav,
    c.switcherOpen ? h("div", { className: "switcher", role: "listbox" }, ...kViews.map(([view, label]) => h("button", { type: "button", onclick: () => { c.switcherOpen = false; c.expand(view, true); } }, label))) : null,
    h("div", { className: "scroll", id: "view", "data-view": c.view }, content),
    c.reviewTask ? reviewDialog(c) : null,
    countdown(c),
    footer,
  );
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
    h("h2", {}, "Inicio"),
    c.locked ? lockedNote() : null,
    c.awaitingDecision()
      ? h("button", { type: "button", id: "open-approvals", onclick: () => c.expand("approvals", false) }, `${c.approvals.length + c.drafts.length} pendientes de tu aprobación`)
      : null,
    soon
      ? h("p", { className: "expiry" }, `Tu acceso caduca el ${new Date(expires! * 1000).toLocaleDateString("es", { dateStyle: "long" })}. Abre VelkorBot y elige «Iniciar sesión con tu empresa».`)
      : null,
    h("ul", { className: "tasks" }, ...c.mine().map((task) => h("li", { "data-state": task.state }, `${task.state}: ${task.result || task.id}`))),
    latest ? h("button", { type: "button", id: "open-latest", onclick: () => c.openReview(latest) }, "Revisar la última entrega") : null,
  );
}

function updateNotice(c: WorkspaceConsole): HTMLElement | null {
  const kind = c.noticeKind();
  const state = c.update;
  if (!kind || !state) return null;
  const later = kind === "signature" || kind === "failed" ? "Entendido" : "Más tarde";
  return h(
    "footer",
    { className: "update-notice", "data-notice": kind },
    h("strong", { className: "notice-title" }, noticeTitle(state)),
    h("p", { className: "notice-text" }, noticeText(kind, state)),
    kind === "available" ? h("button", { type: "button", id: "update-now", onclick: () => c.updateNow() }, "Actualizar ahora") : null,
    kind === "manual" ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, "Descargar") : null,
    kind === "downloading" || kind === "installing" || kind === "deferred"
      ? null
      : h("button", { type: "button", id: "update-later", onclick: () => { snooze(state); c.render(); } }, later),
  );
}

function lockedNote(): HTMLElement {
  return h("p", { className: "locked", id: "locked", role: "status" }, "Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas.");
}

// ---- Approvals ----------------------------------------------------------------------------

function approvalsView(c: WorkspaceConsole): HTMLElement {
  const decide = async (what: () => Promise<unknown>) => {
    try {
      await what();
    } catch {
      feedback("attention");
    }
    await c.refreshTasks();
  };
  const row = (id: string, title: string, body: string, approve: string, refuse: string, act: (yes: boolean) => Promise<unknown>) =>
    h(
      "li",
      { "data-pending": id },
      h("strong", {}, title),
      body ? h("p", {}, body) : null,
      h("button", { type: "button", className: "approve", onclick: () => void decide(() => act(true)) }, approve),
      h("button", { type: "button", className: "refuse", onclick: () => void decide(() => act(false)) }, refuse),
    );
  return h(
    "div",
    { className: "approvals" },
    c.awaitingDecision() ? null : h("p", { id: "nothing-pending" }, "No hay nada pendiente de tu aprobación."),
    h(
      "ul",
      {},
      ...c.approvals.map((approval) => row(approval.id, approval.title, "", "Permitir", "Rechazar", (yes) => decideApproval(approval.id, yes))),
      ...c.drafts.map((draft) => row(draft.id, draft.title, draft.body, "Confirmar", "Descartar", (yes) => decideDraft(draft.id, yes))),
    ),
  );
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
    c.uploading > 0 ? h("p", { id: "uploading", role: "status" }, "Subiendo archivos…") : null,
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
      h("button", { type: "button", id: "attach-button", disabled: c.locked, onclick: () => attach.click() }, "Adjuntar"),
      h("button", { type: "submit", disabled: c.sending || c.locked }, "Enviar"),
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

function reviewDialog(c: WorkspaceConsole): HTMLElement {
  const task = c.reviewTask!;
  const bytes = new TextEncoder().encode(task.result);
  let open = true;
  const stillWanted = () => open && c.reviewTask === task;
  const status = h("p", { className: "review-status", role: "status" });
  const act = async (what: () => Promise<string>) => {
    try {
      status.textContent = { saved: "Guardado.", opened: "Compartido.", requested: "Descarga iniciada.", cancelled: "" }[await what()] ?? "";
    } catch {
      status.textContent = "No se pudo completar.";
      feedback("attention");
    }
  };
  return h(
    "div",
    { className: "review", role: "dialog", "aria-label": "Revisar la entrega" },
    h("pre", { className: "scroll" }, task.result),
    h("button", { type: "button", id: "save-delivery", onclick: () => void act(() => saveDelivery(`${task.id}.md`, bytes, stillWanted)) }, "Guardar"),
    window.__VELKOR_WORKSPACE_SHARE
      ? h("button", { type: "button", id: "share-delivery", onclick: () => void act(() => shareDelivery(`${task.id}.md`, bytes, stillWanted)) }, "Compartir")
      : null,
    h("button", { type: "button", id: "close-review", onclick: () => { open = false; c.reviewTask = null; c.render(); } }, "Cerrar"),
    status,
  );
}

// ---- Desktop control ----------------------------------------------------------------------

function desktopView(c: WorkspaceConsole): HTMLElement {
  const state = c.desktop;
  const text = desktopFailed ? "No se pudo iniciar el control del escritorio." : state?.active ? "VelkorBot controla tu escritorio." : state?.awaiting ? "Esperando tu permiso…" : "El control del escritorio está apagado.";
  return h(
    "div",
    { className: "desktop" },
    h("p", { id: "desktop-status" }, text),
    state?.active || state?.awaiting
      ? h("button", { type: "button", id: "desktop-stop", onclick: () => void c.stopDesktop() }, "Detener")
      : h("button", { type: "button", id: "desktop-start", disabled: c.desktopStarting, onclick: () => void startDesktop(c) }, "Controlar el escritorio"),
  );
}

async function startDesktop(c: WorkspaceConsole): Promise<void> {
  if (c.desktopActive() || c.desktop?.awaiting || c.desktopStarting || c.locked || c.update?.phase === "installing") return;
  c.desktopStarting = true;
  desktopFailed = false;
  c.render();
  try {
    const policy = await api<{ enabled?: unknown }>("/hosted/desktop/policy");
    const me = await api<{ company_id?: unknown; subject_id?: unknown }>("/hosted/me");
    if (policy?.enabled !== true) {
      feedback("permission_denied");
      return;
    }
    const session = await c.ensureSession();
    const pairing = await api<{ code?: unknown; expires_at?: unknown }>("/hosted/desktop/pairings", { method: "POST", body: { session_id: session } });
    const expiresAt = typeof pairing?.expires_at === "number" ? pairing.expires_at * 1000 : Infinity;
    if (c.sessionId === session && Date.now() < expiresAt) {
      desktopPair(String(pairing?.code), String(me?.company_id), String(me?.subject_id), session);
    }
  } catch {
    desktopFailed = true;
    feedback("attention");
  } finally {
    c.desktopStarting = false;
    c.render();
  }
}

function mountDesktop(c: WorkspaceConsole): () => void {
  let alive = true;
  let poll: VisibleTimer | null = null;
  void (async () => {
    try {
      const me = await api<{ company_id?: unknown }>("/hosted/me");
      if (!alive) return;
      c.desktopCompany = typeof me?.company_id === "string" ? me.company_id : null;
      desktopCommand("status");
    } catch {
      desktopFailed = !desktopGate() ? desktopFailed : true;
    }
  })();
  poll = visibleInterval(() => {
    const session = c.desktop?.session;
    if (session) api(`/hosted/desktop/sessions/${session}/activity`).catch(() => undefined);
  }, 1_500);
  return () => {
    alive = false;
    poll?.stop();
  };
}

// ---- Folders ------------------------------------------------------------------------------

function foldersView(c: WorkspaceConsole): HTMLElement {
  const native = folders.native;
  const worker = c.identity!.workerId;
  const act = (action: string, args: string[]) => {
    try {
      foldersAction(action, args);
    } catch {
      feedback("attention");
    }
  };
  return h(
    "div",
    { className: "folders" },
    folders.appNeeded && !native ? h("p", { id: "folders-app-needed" }, "Necesitas la app VelkorBot en este equipo para compartir carpetas.") : null,
    native?.error ? h("p", { className: "error" }, native.error) : null,
    h(
      "ul",
      {},
      ...(native?.folders ?? []).map((folder) =>
        h(
          "li",
          { "data-folder": folder.id, "data-state": folder.state },
          folder.name,
          h("button", { type: "button", className: "remove", onclick: () => act("remove", [worker, folder.id]) }, "Quitar"),
          native!.platform === "macos" && folder.state === "permission"
            ? [
                h("button", { type: "button", onclick: () => act("settings", ["files"]) }, "Permitir archivos"),
                h("button", { type: "button", onclick: () => act("settings", ["full"]) }, "Acceso total"),
              ]
            : null,
        ),
      ),
    ),
    h("p", { className: "company-folders" }, `${folders.company.length} carpetas en tu empresa`),
    h("button", { type: "button", id: "folders-add", disabled: native?.picking === true, onclick: () => void addFolder(c) }, "Compartir una carpeta"),
  );
}

async function addFolder(c: WorkspaceConsole): Promise<void> {
  try {
    const pairing = await api<{ code?: unknown }>("/hosted/desktop/files/pairings", { method: "POST", body: {} });
    foldersAction("add", [c.identity!.workerId, String(pairing?.code)]);
  } catch {
    feedback("attention");
  }
}

async function fetchCompanyFolders(c: WorkspaceConsole): Promise<void> {
  try {
    const answer = await api<{ items?: unknown }>("/hosted/desktop/files");
    folders.company = Array.isArray(answer?.items) ? answer.items : [];
    c.render();
  } catch {
    // The list stays as it was.
  }
}

function mountFolders(c: WorkspaceConsole): () => void {
  folders = { native: null, company: [], appNeeded: false };
  const listener = (event: Event) => {
    const detail = (event as CustomEvent).detail;
    if (!isLocalFolders(detail)) return;
    folders.native = detail;
    void fetchCompanyFolders(c);
  };
  window.addEventListener("velkor-local-folders", listener);
  const refresh = visibleInterval(() => void fetchCompanyFolders(c), 10_000);
  const gate = folderGate();
  if (gate) {
    try {
      foldersAction("status", [c.identity!.workerId]);
    } catch {
      // Said below: the app is needed.
    }
  }
  const needed = () => {
    if (!folders.native) {
      folders.appNeeded = true;
      c.render();
    }
  };
  let wait: VisibleTimer | null = null;
  if (gate) wait = visibleDelay(needed, 1_500);
  else queueMicrotask(needed);
  return () => {
    window.removeEventListener("velkor-local-folders", listener);
    refresh.stop();
    wait?.stop();
  };
}

function mountPanel(c: WorkspaceConsole, view: View | null): void {
  const wanted = view === "desktop" || view === "folders" ? view : null;
  if (panel?.view === wanted) return;
  panel?.stop();
  panel = null;
  if (wanted === "desktop") panel = { view: wanted, stop: mountDesktop(c) };
  if (wanted === "folders") panel = { view: wanted, stop: mountFolders(c) };
}

// ---- Settings -----------------------------------------------------------------------------

function updateRowView(c: WorkspaceConsole): HTMLElement | null {
  const row = updateRow(c.update);
  if (!row) return null;
  return h(
    "div",
    { className: "update-row" },
    h("span", { className: "versions" }, row.versions),
    h("span", { className: "update-status" }, row.status),
    row.percent !== null ? h("span", { className: "percent" }, `${row.percent} %`) : null,
    row.packageLink ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, "Descargar") : null,
    h("button", { type: "button", id: "update-action", disabled: row.disabled, onclick: () => requestUpdate(row.action) }, row.label),
  );
}

function settingsView(c: WorkspaceConsole): HTMLElement {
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
      h("button", { type: "button", id: "shortcut-record", "aria-pressed": String(recording), onclick: () => { recording = !recording; c.render(); } }, recording ? "Pulsa el atajo…" : "Cambiar atajo"),
      shortcut !== defaultShortcut() ? h("button", { type: "button", id: "shortcut-reset", onclick: () => { storeShortcut(null); c.render(); } }, "Restablecer") : null,
    ),
    window.__VELKOR_WORKSPACE_NOTIFICATIONS
      ? h(
          "label",
          { className: "notifications" },
          h("input", { type: "checkbox", id: "notifications", checked: status?.enabled === true, onchange: (event: Event) => void c.setNotifications((event.target as HTMLInputElement).checked) }),
          "Notificaciones",
          status?.authorization === "denied"
            ? h("button", { type: "button", id: "notification-settings", onclick: () => openNotificationSettings() }, "Abrir ajustes del sistema")
            : null,
        )
      : null,
    h(
      "label",
      { className: "language" },
      "Idioma",
      h(
        "select",
        { id: "language", onchange: (event: Event) => c.setLanguage((event.target as HTMLSelectElement).value) },
        h("option", { value: "es", selected: c.language === "es" }, "Español"),
        h("option", { value: "en", selected: c.language === "en" }, "English"),
      ),
    ),
    connectorsView(c),
    h("button", { type: "button", id: "sign-out", onclick: () => c.signOutByUser() }, "Cerrar sesión"),
  );
}

function connectorsView(c: WorkspaceConsole): HTMLElement {
  const input = h("input", { id: "connector-slug", placeholder: "aplicación", value: "" });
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
    h("button", { type: "button", id: "connector-connect", onclick: () => void connect() }, "Conectar"),
    controlVersion3() && connectorLink
      ? h("button", { type: "button", id: "connector-copy", onclick: () => void navigator.clipboard?.writeText(connectorLink!).catch(() => undefined) }, "Copiar enlace")
      : null,
  );
}

// While recording, a key press becomes the new shortcut.
export function shortcutKey(c: WorkspaceConsole, event: KeyboardEvent): boolean {
  if (!recording) return false;
  event.preventDefault();
  const outcome = recordKey(event);
  if ("ignored" in outcome) return true;
  recording = false;
  if ("label" in outcome) storeShortcut(outcome.label);
  else if ("refused" in outcome) feedback("attention");
  c.render();
  return true;
}
