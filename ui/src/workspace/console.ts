// The workspace page in the notch: start-up, the expanded and collapsed notch with its
// presentations, the events from the native side, and the timers that report to it.
import { pageHidden, prefersReducedMotion } from "../bridge";
import { api, checkWorkspace, isSignedOut, onSignOut, signOut, StartError, type Identity, type StartFailure } from "./api";
import type { DeliveryRef, NotificationStatus } from "./bridge";
import { companyOrigin, desktopCommand, fitVersion1, requestAccess, requestPresentation, requestUpdate, updateGate, workspaceAddress } from "./native";
import { Notifier, SeenTasks, type TaskSnapshot } from "./notifier";
import { refreshTimers, visibleDelay, visibleInterval, type VisibleTimer } from "./timers";
import { noticeFor, isSnoozed, readUpdateState, snooze, type UpdateState } from "./update";
import { isDesktopState, type DesktopState } from "./records";
import { resendStoredShortcut } from "./shortcut";
import { connectorOutcome, fetchApprovals, fetchDrafts, fetchLocked, uploadAttachment, type Approval, type Draft } from "./pending";
import { language, setLanguage } from "./texts";
import { renderConsole } from "./views";

export type View = "home" | "chat" | "approvals" | "desktop" | "folders" | "settings";
const kFullViews = new Set<View>(["chat", "desktop", "folders"]);
const kIdleCollapseMs = 60_000;
const kResultCollapseMs = 5_200;
const kUsedRecentlyMs = 5_150;
const kSnapshotEveryMs = 3_000;
const kReportEveryMs = 10_000;
const kFreshSnapshotMs = 10_000;

// The bar shows the last ten seconds before the idle collapse.
export function showCountdown(bar: HTMLElement | null, left: number | null): void {
  if (!bar) return;
  bar.hidden = left === null || left > 10_000;
  bar.style.width = `${Math.max(0, Math.min(100, (left ?? 0) / 100))}%`;
}

export type Feedback = "attention" | "connected" | "cancelled" | "permission_denied" | "awaiting_oauth";

export function feedback(kind: Feedback): void {
  window.dispatchEvent(new CustomEvent("velkor-ui-feedback", { detail: { kind } }));
}

export class WorkspaceConsole {
  phase: "starting" | "failed" | "workspace" = "starting";
  failure: StartFailure | null = null;
  cardOpen = false;
  identity: Identity | null = null;
  expanded = false;
  view: View = "home";
  reviewTask: TaskSnapshot | null = null;
  switcherOpen = false;
  tasks: TaskSnapshot[] = [];
  snapshotAt = 0;
  sessionId: string | null = null;
  sending = false;
  uploading = 0;
  approvals: Approval[] = [];
  drafts: Draft[] = [];
  locked = false;
  connectorAwaiting: string | null = null;
  desktop: DesktopState | null = null;
  desktopCompany: string | null = null;
  desktopStarting = false;
  update: UpdateState | null = readUpdateState();
  intent = false;
  notifications: NotificationStatus | null = null;
  pointerOver = false;
  recordingShortcut = false;

  private access: string | null = null;
  private attempts = 0;
  private retries = 0;
  private generation = 0;
  private retryTimer: VisibleTimer | null = null;
  private presented: string | null = null;
  private fitMemo = { key: "", px: 0 };
  private lastInteraction = Date.now();
  private clock: VisibleTimer | null = null;
  private snapshots: VisibleTimer | null = null;
  private reports: VisibleTimer | null = null;
  private offers: VisibleTimer | null = null;
  private resultCollapse: number | undefined;
  private notifier: Notifier | null = null;
  private seen: SeenTasks | null = null;
  private lastIntentAction: string | null = null;
  private measureQueued = false;
  private knownApprovals = new Set<string>();

  constructor(readonly root: HTMLElement) {
    onSignOut(() => {
      this.access = null;
      this.leaveWorkspace();
    });
  }

  // ---- Start-up -----------------------------------------------------------------------------

  async start(): Promise<void> {
    const generation = ++this.generation;
    this.retryTimer?.stop();
    this.retryTimer = null;
    this.phase = this.phase === "workspace" ? "workspace" : "starting";
    this.render();
    if (this.attempts++ === 0) {
      const given = window.__VELKOR_INITIAL_ACCESS;
      this.access = typeof given === "string" && given.length >= 1 && given.length <= 4096 ? given : null;
      delete window.__VELKOR_INITIAL_ACCESS;
    }
    try {
      if (this.access === null) throw new StartError("native-access-required");
      const identity = await checkWorkspace(() => {
        this.access = null;
        signOut();
      });
      if (generation !== this.generation) return;
      requestAccess("confirm-access");
      this.showWorkspace(identity);
    } catch (error) {
      if (generation !== this.generation) return;
      this.failure = error instanceof StartError ? error.code : "workspace-backend-unavailable";
      this.phase = "failed";
      this.render();
      if (this.retryable()) {
        const delay = Math.min(30_000, 2_000 * 2 ** Math.min(this.retries, 4));
        this.retryTimer = visibleDelay(() => {
          this.retries += 1;
          void this.start();
        }, delay);
      }
    }
  }

  retryable(): boolean {
    return this.access !== null && this.failure !== "workspace-backend-incompatible" && this.failure !== "native-access-required";
  }

  // The start-up screen's corner button.
  cornerAction(): void {
    if (this.failure === "workspace-backend-incompatible") {
      this.cardOpen = !this.cardOpen;
      this.render();
    } else if (this.phase === "failed" && this.retryable()) {
      void this.start();
    } else {
      requestPresentation("settings", false);
    }
  }

  private showWorkspace(identity: Identity): void {
    this.identity = identity;
    this.phase = "workspace";
    this.failure = null;
    // Desktop states name the company: the identity's, known before any desktop view is opened.
    this.desktopCompany = identity.companyId;
    this.notifier = new Notifier(identity.workerId);
    this.seen = new SeenTasks(companyOrigin(), identity.workerId);
    // The workspace's first presentation goes out even when it equals the start-up screen's.
    this.presented = null;
    this.render();
    resendStoredShortcut();
    this.restartClock();
    // Activity reports start with the first snapshot, so that the first one is not "signed-out".
    let first = true;
    this.snapshots = visibleInterval(() => {
      void this.refreshTasks().then(() => {
        if (!first || this.phase !== "workspace") return;
        first = false;
        if (updateGate()) this.reports = visibleInterval(() => this.reportActivity(), kReportEveryMs);
      });
    }, kSnapshotEveryMs);
    if (window.__VELKOR_WORKSPACE_NOTIFICATIONS) void this.mountNotifications();
  }

  private leaveWorkspace(): void {
    if (this.phase !== "workspace") return;
    this.reports?.stop();
    this.snapshots?.stop();
    this.offers?.stop();
    this.clock?.stop();
    if (updateGate()) requestUpdate("signed-out");
    const notifications = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    if (notifications && this.identity) notifications.configure(this.identity.workerId, false).catch(() => undefined);
    this.phase = "failed";
  }

  setLanguage(value: string): void {
    if (setLanguage(value)) this.render();
  }

  signOutByUser(): void {
    signOut();
  }

  // ---- Activity and snapshots ---------------------------------------------------------------

  mine(): TaskSnapshot[] {
    return this.tasks.filter((task) => task.worker_id === this.identity?.workerId);
  }

  private runningTasks(): number {
    return this.mine().filter((task) => ["queued", "assigned", "running"].includes(task.state)).length;
  }

  desktopActive(): boolean {
    return this.desktop?.active === true;
  }

  // What the updater must not interrupt: a task at work, plus one for a message going out, an
  // approval waiting, a locked workspace or desktop control.
  activityCount(): number {
    const other = this.sending || this.uploading > 0 || this.approvals.length > 0 || this.locked || this.desktopActive();
    return this.runningTasks() + (other ? 1 : 0);
  }

  awaitingDecision(): boolean {
    return this.approvals.length > 0 || this.drafts.length > 0;
  }

  busy(): boolean {
    return (
      this.runningTasks() > 0 || this.awaitingDecision() || this.sending || this.uploading > 0 ||
      this.connectorAwaiting !== null || this.desktop?.awaiting === true || this.desktopActive()
    );
  }

  private snapshotFresh(now = Date.now()): boolean {
    return this.snapshotAt > 0 && now - this.snapshotAt < kFreshSnapshotMs && this.snapshotAt - now <= 2_000;
  }

  // Shown again after a while, the snapshot refresh that runs at the same moment is awaited first.
  private reportActivity(): void {
    const report = () => {
      if (this.phase !== "workspace" || !this.snapshotFresh()) requestUpdate("signed-out");
      else requestUpdate(this.activityCount() > 0 ? "busy" : "idle");
    };
    if (!this.snapshotFresh() && this.refreshing) void this.refreshing.then(report);
    else report();
  }

  private refreshing: Promise<void> | null = null;

  refreshTasks(): Promise<void> {
    this.refreshing ??= this.fetchTasks().finally(() => (this.refreshing = null));
    return this.refreshing;
  }

  private async fetchTasks(): Promise<void> {
    try {
      const answer = await api<{ items?: unknown }>("/hosted/tasks");
      const items = Array.isArray(answer?.items) ? answer.items : [];
      const tasks = items.filter(isTask);
      const finished = tasks.filter((task) => {
        const before = this.tasks.find((old) => old.id === task.id);
        return task.worker_id === this.identity?.workerId && before && !isFinal(before.state) && isFinal(task.state);
      });
      this.tasks = tasks;
      this.snapshotAt = Date.now();
      this.notifier?.observe(tasks);
      await this.refreshPending();
      if (finished.length > 0) this.showResult(finished[finished.length - 1]);
      this.followIntent();
      this.render();
    } catch {
      // The snapshot ages; activity reports then say "signed-out".
    }
  }

  // Approvals, drafts, the lock and an awaited connector, read beside the tasks.
  private async refreshPending(): Promise<void> {
    const awaited = this.connectorAwaiting;
    const [approvals, drafts, locked, outcome] = await Promise.allSettled([
      fetchApprovals(),
      fetchDrafts(),
      fetchLocked(),
      awaited ? connectorOutcome(awaited) : Promise.resolve(null),
    ]);
    if (approvals.status === "fulfilled") this.approvals = approvals.value;
    if (drafts.status === "fulfilled") this.drafts = drafts.value;
    if (locked.status === "fulfilled") this.locked = locked.value;
    const fresh = this.approvals.filter((approval) => !this.knownApprovals.has(approval.id));
    for (const approval of fresh) this.knownApprovals.add(approval.id);
    if (outcome.status === "fulfilled" && outcome.value && awaited === this.connectorAwaiting) {
      this.connectorAwaiting = null;
      this.expand("settings", false);
    }
    if (fresh.length > 0) this.expand("approvals", false);
  }

  // The user started a connector's authorization: busy until the company reports its outcome.
  awaitConnector(slug: string): void {
    this.connectorAwaiting = slug;
    this.render();
  }

  // A finished task opens its result and folds again unless the user is there.
  private showResult(task: TaskSnapshot): void {
    this.sessionId = task.session_id;
    this.expand("chat", false);
    window.clearTimeout(this.resultCollapse);
    this.resultCollapse = window.setTimeout(() => {
      if (!this.pointerOver && Date.now() - this.lastInteraction >= kUsedRecentlyMs) this.collapse(false);
    }, kResultCollapseMs);
  }

  // ---- Expanding, collapsing and presentations -----------------------------------------------

  interacted(): void {
    this.lastInteraction = Date.now();
  }

  expand(view: View | null, instant: boolean): void {
    const was = this.expanded;
    this.expanded = true;
    if (view) this.view = view;
    this.lastInteraction = Date.now();
    if (!was) this.restartClock();
    this.render(instant);
  }

  collapse(instant: boolean): void {
    if (!this.expanded) return;
    this.expanded = false;
    this.switcherOpen = false;
    this.reviewTask = null;
    this.restartClock();
    this.render(instant);
  }

  openReview(task: TaskSnapshot | null): boolean {
    if (!task) {
      feedback("attention");
      return false;
    }
    this.reviewTask = task;
    this.sessionId = task.session_id;
    this.expand("chat", false);
    return true;
  }

  latestDelivery(): TaskSnapshot | null {
    const done = this.mine().filter((task) => task.state === "completed" && task.result.trim() !== "");
    return done.length > 0 ? done.reduce((a, b) => (a.id > b.id ? a : b)) : null;
  }

  private restartClock(): void {
    this.clock?.stop();
    if (this.phase !== "workspace") return;
    this.clock = visibleInterval(() => this.tick(), this.expanded ? 1_000 : 15_000, false);
  }

  private idleExempt(): boolean {
    return this.reviewTask !== null || this.awaitingDecision() || this.desktopActive() || this.desktopStarting;
  }

  private tick(): void {
    if (!this.expanded || this.idleExempt()) return;
    const idle = Date.now() - this.lastInteraction;
    if (idle >= kIdleCollapseMs) {
      this.collapse(false);
      return;
    }
    showCountdown(this.root.querySelector<HTMLElement>(".countdown"), this.idleLeft());
  }

  // What is left before the idle collapse, or null when none is counting.
  idleLeft(): number | null {
    if (!this.expanded || this.idleExempt()) return null;
    return Math.max(0, kIdleCollapseMs - (Date.now() - this.lastInteraction));
  }

  computePresentation(): string {
    if (this.phase !== "workspace") return this.cardOpen ? "expand" : "peek";
    if (!this.expanded) return this.busy() ? "compact" : "peek";
    if (this.reviewTask) return "review";
    const base = kFullViews.has(this.view) ? "workspace" : "card";
    return fitVersion1() ? this.fitted(base) : base;
  }

  // "card" or "workspace" grown to what the view needs, 168 to 560 px; it never shrinks while the
  // view and its footer stay the same.
  private fitted(base: "card" | "workspace"): string {
    const baseHeight = base === "card" ? 168 : 308;
    const notice = this.root.querySelector<HTMLElement>(".update-notice");
    const footer = notice ? notice.offsetHeight + 8 : 0;
    let overflow = 0;
    for (const area of this.root.querySelectorAll<HTMLElement>(".scroll")) {
      const extra = area.scrollHeight - area.clientHeight;
      if (extra > 2) overflow = Math.max(overflow, extra);
    }
    let px = Math.min(560, Math.max(168, Math.ceil(Math.max(window.innerHeight + overflow, baseHeight + footer))));
    const key = `${this.view}|${footer}`;
    if (this.fitMemo.key === key) px = Math.max(px, this.fitMemo.px);
    this.fitMemo = { key, px };
    return px > baseHeight ? `fit-${px}` : base;
  }

  // Signed out, the notch is the native side's: a measurement still queued asks for nothing.
  present(instant = false): void {
    if (isSignedOut()) return;
    const value = this.computePresentation();
    if (value === this.presented) return;
    this.presented = value;
    const startup = this.phase !== "workspace";
    requestPresentation(value, startup || instant || prefersReducedMotion());
  }

  // Content or size changed: measure again once per frame.
  remeasure(): void {
    if (this.measureQueued) return;
    this.measureQueued = true;
    requestAnimationFrame(() => {
      this.measureQueued = false;
      this.present(false);
    });
  }

  // Results shown in the chat or its review while the notch can be seen count as seen.
  private markSeen(): void {
    if (!this.seen || !this.expanded || pageHidden()) return;
    const shown = this.reviewTask ? [this.reviewTask] : this.view === "chat" ? this.mine().filter((task) => task.session_id === this.sessionId) : [];
    this.seen.add(shown.filter((task) => isFinal(task.state)).map((task) => task.id));
  }

  render(instant = false): void {
    this.markSeen();
    renderConsole(this);
    this.present(instant);
  }

  // ---- Update -------------------------------------------------------------------------------

  noticeKind() {
    return noticeFor(this.update, this.intent, this.activityCount() > 0, isSnoozed(this.update));
  }

  updateNow(): void {
    this.intent = true;
    this.followIntent();
    this.render();
  }

  private followIntent(): void {
    if (!this.intent || !this.update) return;
    const action = this.update.phase === "available" ? "download" : this.update.phase === "ready" && this.activityCount() === 0 ? "install" : null;
    const key = action && `${action}:${this.update.version}`;
    if (action && key !== this.lastIntentAction) {
      this.lastIntentAction = key;
      requestUpdate(action);
    }
  }

  // "Entendido" on a failed update: the person has seen it, so the intent ends with it.
  acknowledgeUpdate(kind: string): void {
    if (this.update) snooze(this.update);
    if (kind === "failed") this.intent = false;
    this.render();
  }

  updateChanged(): void {
    const before = this.update?.phase;
    this.update = readUpdateState();
    // A new phase settles the last request: after a failure the same action may be asked again.
    if (this.update?.phase !== before) this.lastIntentAction = null;
    this.followIntent();
    this.render();
  }

  // ---- Desktop ------------------------------------------------------------------------------

  acceptDesktopState(detail: unknown): void {
    if (!isDesktopState(detail) || !this.identity || detail.worker !== this.identity.workerId) return;
    if (detail.company !== this.desktopCompany || detail.origin !== workspaceAddress()?.origin) return;
    if (this.desktop && detail.revision <= this.desktop.revision) return;
    const wasActive = this.desktopActive();
    this.desktop = detail;
    if (detail.active && !wasActive) feedback("connected");
    if (!detail.active && wasActive) feedback("cancelled");
    this.render();
  }

  async stopDesktop(): Promise<boolean> {
    const session = this.desktop?.session ?? this.sessionId;
    let done = false;
    if (session) {
      try {
        await api(`/hosted/desktop/sessions/${session}/stop`, { method: "POST" });
        done = true;
      } catch {
        // The native stop below may still end it.
      }
    }
    try {
      desktopCommand("stop");
      done = true;
    } catch {
      // Gate closed.
    }
    if (!done) feedback("attention");
    return done;
  }

  // ---- Notifications ------------------------------------------------------------------------

  private wishKey(): string {
    return `velkor-notify:${this.identity?.workerId ?? ""}`;
  }

  wantsNotifications(): boolean {
    try {
      return localStorage.getItem(this.wishKey()) === "1";
    } catch {
      return false;
    }
  }

  private async mountNotifications(): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS!;
    const worker = this.identity!.workerId;
    try {
      this.notifications = await bridge.configure(worker, null, (message) => this.review(message as DeliveryRef));
      const status = this.notifications;
      if (status.supported && status.authorization === "authorized" && !status.enabled && this.wantsNotifications()) {
        await this.setNotifications(true);
      }
    } catch {
      this.notifications = null;
    }
    window.addEventListener("focus", () => {
      if (this.notifications?.authorization === "denied" && this.wantsNotifications()) void this.setNotifications(true);
    });
    this.offers = visibleInterval(() => void this.offerNotice(), 1_000);
    this.render();
  }

  async setNotifications(enabled: boolean): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    if (!bridge || !this.identity) return;
    try {
      if (enabled) localStorage.setItem(this.wishKey(), "1");
      else localStorage.removeItem(this.wishKey());
    } catch {
      // The wish is not kept; the setting still applies now.
    }
    try {
      this.notifications = await bridge.configure(this.identity.workerId, enabled);
    } catch {
      this.notifications = this.notifications && { ...this.notifications, enabled: false };
    }
    this.render();
  }

  private review(reference: DeliveryRef): void {
    if (reference.worker_id !== this.identity?.workerId) return;
    const task = this.mine().find((candidate) => candidate.id === reference.task_id && candidate.state === "completed");
    this.openReview(task ?? null);
  }

  private async offerNotice(): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    if (!bridge || !this.notifier || !this.notifications?.enabled || pageHidden() || !this.snapshotFresh()) return;
    const focusedChat = document.hasFocus() && this.expanded && this.view === "chat" ? this.sessionId : null;
    const reference = this.notifier.next(Date.now(), this.tasks, (ref) => ref.session_id === focusedChat || this.seen?.has(ref.task_id) === true);
    if (!reference) return;
    try {
      await bridge.offer(reference, language());
    } catch {
      await this.setNotifications(false);
    }
  }

  // ---- Native events ------------------------------------------------------------------------

  visibilityChanged(): void {
    refreshTimers();
  }

  leave(): void {
    this.leaveWorkspace();
  }

  openPanel(detail: unknown): void {
    if (this.phase !== "workspace" || typeof detail !== "object" || detail === null) return;
    const { session, ask, panel } = detail as Record<string, unknown>;
    if (typeof session === "string" && /^ss-[0-9a-f]{32}$/.test(session)) {
      this.sessionId = session;
      this.expand("chat", false);
    } else if (typeof ask === "string") {
      this.expand("chat", false);
      const prompt = this.root.querySelector<HTMLTextAreaElement>("#prompt");
      if (prompt && prompt.value === "" && ask !== "") {
        prompt.value = ask;
        prompt.dispatchEvent(new Event("input"));
      }
    } else if (typeof panel === "string" && panel in kPanels) {
      this.expand(kPanels[panel], false);
    }
  }

  openSwitcher(): void {
    if (this.phase !== "workspace") return;
    this.switcherOpen = true;
    this.expand(null, true);
  }

  escape(event: KeyboardEvent): void {
    if (!this.expanded) return;
    const target = event.target as HTMLElement | null;
    if (target?.closest("[role=dialog], [role=listbox], input, select")) {
      if (this.switcherOpen) {
        this.switcherOpen = false;
        this.render(true);
      }
      return;
    }
    if (this.desktopActive() && this.view === "desktop") {
      void this.stopDesktop();
      return;
    }
    this.collapse(true);
  }

  private dragOpened = false;

  dragEntered(event: DragEvent): void {
    if (this.phase !== "workspace" || this.expanded || !event.dataTransfer?.types.includes("Files")) return;
    this.dragOpened = true;
    this.expand("chat", false);
  }

  dragLeft(event: DragEvent): void {
    // Leaving the page, not moving between its elements.
    if (event.relatedTarget !== null || !this.dragOpened) return;
    this.dragOpened = false;
    this.collapse(false);
  }

  // Files dropped on the open notch go to the conversation as attachments.
  dropped(event: DragEvent): void {
    this.dragOpened = false;
    const files = [...(event.dataTransfer?.files ?? [])];
    if (this.phase !== "workspace" || files.length === 0) return;
    event.preventDefault();
    this.expand("chat", false);
    void this.upload(files);
  }

  async upload(files: File[]): Promise<void> {
    if (this.locked) {
      feedback("attention");
      return;
    }
    this.uploading += 1;
    this.render();
    try {
      const session = await this.ensureSession();
      for (const file of files) await uploadAttachment(session, file);
    } catch {
      feedback("attention");
    } finally {
      this.uploading -= 1;
      this.render();
    }
  }

  async ensureSession(): Promise<string> {
    if (this.sessionId) return this.sessionId;
    const created = await api<{ id?: unknown }>("/hosted/sessions", { method: "POST", body: {} });
    if (typeof created?.id !== "string" || !/^ss-[0-9a-f]{32}$/.test(created.id)) throw new Error("session");
    this.sessionId = created.id;
    return created.id;
  }
}

const kPanels: Record<string, View> = {
  home: "home", feed: "home", chat: "chat", files: "folders", knowledge: "home", connections: "settings", team: "home",
  routines: "chat", runtime: "chat", desktop: "desktop", conversations: "chat", tasks: "chat", activity: "home",
  mods: "home", settings: "settings", customize: "settings",
};

const isFinal = (state: string): boolean => ["completed", "failed", "cancelled"].includes(state);

function isTask(value: unknown): value is TaskSnapshot {
  if (typeof value !== "object" || value === null) return false;
  const task = value as Record<string, unknown>;
  return (
    typeof task.id === "string" && typeof task.session_id === "string" && typeof task.worker_id === "string" &&
    typeof task.state === "string" && (task.result === undefined || task.result === null || typeof task.result === "string") &&
    ((task.result = task.result ?? ""), true)
  );
}
