// The deep views, loaded when one is first opened: approvals and action drafts, desktop control and
// shared folders, with the panels that follow the native side while they are shown.
import "./DeepViews.css";
import { api } from "./api";
import type { WorkspaceConsole, View } from "./console";
import { feedback } from "./console";
import { h } from "./dom";
import { desktopCommand, desktopGate, desktopPair, folderGate, foldersAction } from "./native";
import { decideApproval, decideDraft } from "./pending";
import { isLocalFolders, type LocalFolders } from "./records";
import { t } from "./texts";
import { visibleDelay, visibleInterval, type VisibleTimer } from "./timers";

let panel: { view: View; stop: () => void } | null = null;
let folders: { native: LocalFolders | null; company: unknown[]; appNeeded: boolean } = { native: null, company: [], appNeeded: false };
let desktopFailed = false;

// ---- Approvals ----------------------------------------------------------------------------

export function approvalsView(c: WorkspaceConsole): HTMLElement {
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
    c.awaitingDecision() ? null : h("p", { id: "nothing-pending" }, t("No hay nada pendiente de tu aprobación.")),
    h(
      "ul",
      {},
      ...c.approvals.map((approval) => row(approval.id, approval.title, "", t("Permitir"), t("Rechazar"), (yes) => decideApproval(approval.id, yes))),
      ...c.drafts.map((draft) => row(draft.id, draft.title, draft.body, t("Confirmar"), t("Descartar"), (yes) => decideDraft(draft.id, yes))),
    ),
  );
}

// ---- Desktop control ----------------------------------------------------------------------

export function desktopView(c: WorkspaceConsole): HTMLElement {
  const state = c.desktop;
  const text = t(desktopFailed ? "No se pudo iniciar el control del escritorio." : state?.active ? "VelkorBot controla tu escritorio." : state?.awaiting ? "Esperando tu permiso…" : "El control del escritorio está apagado.");
  return h(
    "div",
    { className: "desktop" },
    h("p", { id: "desktop-status" }, text),
    state?.active || state?.awaiting
      ? h("button", { type: "button", id: "desktop-stop", onclick: () => void c.stopDesktop() }, t("Detener"))
      : h("button", { type: "button", id: "desktop-start", disabled: c.desktopStarting, onclick: () => void startDesktop(c) }, t("Controlar el escritorio")),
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

export function foldersView(c: WorkspaceConsole): HTMLElement {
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
    folders.appNeeded && !native ? h("p", { id: "folders-app-needed" }, t("Necesitas la app VelkorBot en este equipo para compartir carpetas.")) : null,
    native?.error ? h("p", { className: "error" }, native.error) : null,
    h(
      "ul",
      {},
      ...(native?.folders ?? []).map((folder) =>
        h(
          "li",
          { "data-folder": folder.id, "data-state": folder.state },
          folder.name,
          h("button", { type: "button", className: "remove", onclick: () => act("remove", [worker, folder.id]) }, t("Quitar")),
          native!.platform === "macos" && folder.state === "permission"
            ? [
                h("button", { type: "button", onclick: () => act("settings", ["files"]) }, t("Permitir archivos")),
                h("button", { type: "button", onclick: () => act("settings", ["full"]) }, t("Acceso total")),
              ]
            : null,
        ),
      ),
    ),
    h("p", { className: "company-folders" }, t("{count} carpetas en tu empresa", { count: folders.company.length })),
    h("button", { type: "button", id: "folders-add", disabled: native?.picking === true, onclick: () => void addFolder(c) }, t("Compartir una carpeta")),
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

// Mounts the desktop or folders panel for the view shown, or unmounts it (null).
export function mountPanel(c: WorkspaceConsole, view: View | null): void {
  const wanted = view === "desktop" || view === "folders" ? view : null;
  if (panel?.view === wanted) return;
  panel?.stop();
  panel = null;
  if (wanted === "desktop") panel = { view: wanted, stop: mountDesktop(c) };
  if (wanted === "folders") panel = { view: wanted, stop: mountFolders(c) };
}
