// Tasks: the snapshot read every 3 s with what waits beside it (approvals, drafts, the lock, an
// awaited connector), sending a message, the conversation it goes to, the decisions on approvals
// and drafts, and the review of a delivery.
import { getTasks, postConnectorConnect, postSession, postTask } from "./api";
import { saveDelivery, shareDelivery } from "./bridge";
import { feedback } from "./feedback";
import { Generation, InFlight, type Ticket } from "./flow";
import { authorizeConnector, controlVersion3 } from "./native";
import type { TaskSnapshot } from "./notifier";
import { connectorOutcome, decideApproval, decideDraft, fetchApprovals, fetchDrafts, fetchLocked } from "./pending";
import type { PresentationController } from "./presentation";
import { failureShown } from "./outcomes";
import { isFinal, type Store } from "./store";
import { t } from "./texts";
import { visibleInterval, type VisibleTimer } from "./timers";

const kSnapshotEveryMs = 3_000;
const kSendCause = "send";
const kLockedText = "Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas.";

export class TasksController {
  private snapshots: VisibleTimer | null = null;
  private refreshing = new InFlight<void>();
  // The workspace's life, taken when it begins: once it ended no read counts as current, so nothing
  // it began sends anything more or keeps an answer.
  private lifetime = new Generation();
  private alive: Ticket = () => false;
  // Advanced as the company answers a write whose effect the snapshot shows (a message, a decision,
  // a connector's link): a snapshot read begun before that answer is dropped, and the read the write
  // asks for begins after it. One comparison per answer; while writes keep being answered during
  // every read, each such read shows nothing and the list on screen stays as it was until one read
  // runs between two answers (the one each write asks for begins after it).
  private writes = new Generation();
  private sessions = new InFlight<string>();
  // One decision per approval or draft at a time, one save or share per delivery.
  private deciding = new InFlight<void>();
  private delivering = new InFlight<void>();
  private connects = new Generation();
  private knownApprovals = new Set<string>();
  private knownDrafts = new Set<string>();
  private lockRead = false;

  constructor(
    private readonly store: Store,
    private readonly presentation: PresentationController,
    private readonly hooks: {
      // A snapshot was read (before what waits beside it).
      observed(tasks: TaskSnapshot[]): void;
      // Everything of this refresh is known; the page renders next.
      settled(): void;
    },
  ) {}

  // Snapshots every 3 s from now on; `first` runs once, after the first one has been read.
  begin(first: () => void): void {
    this.alive = this.lifetime.next();
    let pending = true;
    this.snapshots = visibleInterval(() => {
      void this.refresh().then(() => {
        if (!pending || this.store.snapshot().phase !== "workspace") return;
        pending = false;
        first();
      });
    }, kSnapshotEveryMs);
  }

  end(): void {
    this.snapshots?.stop();
    this.lifetime.next();
  }

  // The refresh under way, if any.
  inFlight(): Promise<void> | null {
    return this.refreshing.underWay();
  }

  // The timer's read: shares the one under way.
  refresh(): Promise<void> {
    return this.refreshing.run(() => this.read());
  }

  // A write was answered: what was read before it counts no more, and a read begins after the one
  // under way (shared by every write answered meanwhile).
  private written(): Promise<void> {
    this.writes.next();
    return this.refreshing.runAfter(() => this.read());
  }

  // Both tickets are taken as the read begins, not when it was asked for.
  private async read(): Promise<void> {
    const alive = this.alive;
    const unwritten = this.writes.current();
    const current = () => alive() && unwritten();
    if (!alive()) return;
    try {
      const answer = await getTasks();
      if (!current()) return;
      const items = Array.isArray(answer?.items) ? answer.items : [];
      const tasks = items.filter(isTask);
      const s = this.store.snapshot();
      const finished = tasks.filter((task) => {
        const before = s.tasks.find((old) => old.id === task.id);
        return task.worker_id === s.identity?.workerId && before && !isFinal(before.state) && isFinal(task.state);
      });
      this.store.keep({ tasks, snapshotAt: Date.now() });
      this.hooks.observed(tasks);
      if (!(await this.readPending(current))) return;
      if (finished.length > 0) {
        const last = finished[finished.length - 1];
        this.presentation.showResult(last);
        const failed = finished.filter((task) => task.state === "failed").length;
        const completed = finished.filter((task) => task.state === "completed").length;
        if (failed > 0) feedback("attention", failed === 1 ? t("Una tarea no se pudo completar.") : t("{count} tareas no se pudieron completar.", { count: failed }));
        else if (completed > 0) feedback("done", completed === 1 ? t("Tu tarea ha terminado.") : t("{count} tareas han terminado.", { count: completed }));
      }
      this.hooks.settled();
      this.store.update({});
    } catch {
      // The snapshot ages; activity reports then say "signed-out".
    }
  }

  // Approvals, drafts, the lock and an awaited connector, read beside the tasks.
  // False when the workspace went away meanwhile: then nothing of it is kept.
  private async readPending(current: Ticket): Promise<boolean> {
    const awaited = this.store.snapshot().connectorAwaiting;
    const [approvals, drafts, locked, outcome] = await Promise.allSettled([
      fetchApprovals(),
      fetchDrafts(),
      fetchLocked(),
      awaited ? connectorOutcome(awaited) : Promise.resolve(null),
    ]);
    if (!current()) return false;
    if (approvals.status === "fulfilled") this.store.keep({ approvals: approvals.value });
    if (drafts.status === "fulfilled") this.store.keep({ drafts: drafts.value });
    const wasLocked = this.store.snapshot().locked;
    if (locked.status === "fulfilled") this.store.keep({ locked: locked.value });
    const fresh = this.store.snapshot().approvals.filter((approval) => !this.knownApprovals.has(approval.id));
    for (const approval of fresh) this.knownApprovals.add(approval.id);
    const freshDrafts = this.store.snapshot().drafts.filter((draft) => !this.knownDrafts.has(draft.id));
    for (const draft of freshDrafts) this.knownDrafts.add(draft.id);
    const lockedNow = this.store.snapshot().locked;
    const lockRead = this.lockRead;
    if (locked.status === "fulfilled") this.lockRead = true;
    // The lock found at the first read is no news; a lock or an unlock after it is.
    if (locked.status === "fulfilled" && lockRead && lockedNow !== wasLocked) {
      feedback("attention", lockedNow ? t(kLockedText) : t("Tu empresa ha desbloqueado este espacio. Ya puedes empezar nuevas tareas."));
    }
    if (outcome.status === "fulfilled" && outcome.value && awaited === this.store.snapshot().connectorAwaiting) {
      this.store.keep({ connectorAwaiting: null });
      this.presentation.arrived("settings");
      if (outcome.value === "connected") feedback("done", t("Se conectó «{name}».", { name: awaited! }), "settings");
      else feedback("attention", t("No se pudo conectar «{name}».", { name: awaited! }), "settings");
    }
    if (fresh.length > 0) {
      this.presentation.arrived("approvals");
      feedback("arrived", fresh.length === 1 ? t("Nueva aprobación pendiente: «{title}».", { title: fresh[0].title }) : t("{count} aprobaciones nuevas pendientes.", { count: fresh.length }));
    }
    // A draft is the person's own decision to make: its arrival is said as an approval's is, and
    // the Aprobaciones button counts it.
    if (freshDrafts.length > 0) {
      feedback("arrived", freshDrafts.length === 1 ? t("Nueva acción por confirmar: «{title}».", { title: freshDrafts[0].title }) : t("{count} acciones nuevas por confirmar.", { count: freshDrafts.length }));
    }
    return true;
  }

  // The conversation what goes out belongs to. While none is known, everything sent goes into the
  // one being made: a second ask waits for it rather than make another.
  ensureSession(): Promise<string> {
    const known = this.store.snapshot().sessionId;
    if (known) return Promise.resolve(known);
    return this.sessions.run(async () => {
      const created = await postSession();
      if (typeof created?.id !== "string" || !/^ss-[0-9a-f]{32}$/.test(created.id)) throw new Error("session");
      // A conversation the person opened meanwhile stays the one on screen.
      if (this.store.snapshot().sessionId === null) this.store.keep({ sessionId: created.id });
      return created.id;
    });
  }

  async send(): Promise<void> {
    const s = this.store.snapshot();
    const written = s.prompt;
    const text = written.trim();
    if (!text || s.sending || s.locked) return;
    this.store.update({ sending: true });
    try {
      const session = await this.ensureSession();
      if (!this.alive()) return;
      await postTask(session, text);
      if (!this.alive()) return;
      // Only what went out leaves the field, with the blanks after it: text typed meanwhile after it
      // stays, and a field rewritten meanwhile is left as it is. The edit is described, so that the
      // field carries the caret through it, and rendered at once, so that the next key typed reads
      // the field without the sent text and cannot write it back.
      const now = this.store.snapshot().prompt;
      if (now.startsWith(written)) {
        const cut = now.length - now.slice(written.length).trimStart().length;
        this.store.update({ prompt: now.slice(cut), promptEdit: { at: 0, removed: now.slice(0, cut), inserted: "" } });
      }
      // A retry that went out takes the failure's line away, and says so.
      if (failureShown(this.store.snapshot(), kSendCause)) feedback("done", t("Mensaje enviado."), null, kSendCause);
      await this.written();
    } catch {
      // The text stays in the field: the person sends it again as it is.
      if (this.alive()) feedback("attention", t("No se pudo enviar el mensaje. Tu texto sigue aquí."), "chat", kSendCause);
    } finally {
      this.store.update({ sending: false });
    }
  }

  // A second decision on the same item while the first is under way sends nothing. `taken` runs
  // as the company's answer that it took the decision comes in, before anything else can.
  decide(key: string, what: () => Promise<unknown>, taken: () => void = () => undefined, title = ""): Promise<void> {
    return this.deciding.run(async () => {
      try {
        await what();
        this.writes.next();
        if (this.alive()) {
          taken();
          if (failureShown(this.store.snapshot(), key)) feedback("done", t("Se envió tu decisión sobre «{title}».", { title }), null, key);
        }
      } catch {
        this.writes.next();
        if (this.alive()) feedback("attention", t("No se pudo enviar tu decisión sobre «{title}». Inténtalo de nuevo.", { title }), "approvals", key);
      }
      // A failed decision may still have been taken: the read after it says.
      if (this.alive()) await this.written();
    }, key);
  }

  // Once the company took a decision the item is offered no more, unless a read begun after that
  // answer lists it again.
  decideApproval(id: string, approve: boolean): void {
    const title = this.store.snapshot().approvals.find((approval) => approval.id === id)?.title ?? id;
    void this.decide(`approval:${id}`, () => decideApproval(id, approve), () =>
      this.store.update({ approvals: this.store.snapshot().approvals.filter((approval) => approval.id !== id) }),
    title);
  }

  decideDraft(id: string, approve: boolean): void {
    const title = this.store.snapshot().drafts.find((draft) => draft.id === id)?.title ?? id;
    void this.decide(`draft:${id}`, () => decideDraft(id, approve), () =>
      this.store.update({ drafts: this.store.snapshot().drafts.filter((draft) => draft.id !== id) }),
    title);
  }

  // ---- Review of a delivery -----------------------------------------------------------------

  // Opens a delivery for review in the chat; without one, attention.
  openReview(task: TaskSnapshot | null): void {
    if (!task) {
      feedback("attention", t("Aún no hay ninguna entrega para revisar."), "here");
      return;
    }
    this.store.keep({ reviewTask: task, reviewStatus: "", sessionId: task.session_id });
    this.presentation.expand("chat", false);
  }

  closeReview(): void {
    this.store.update({ reviewTask: null, reviewStatus: "" });
  }

  // Saves or shares the delivery under review; a result that arrives after the review was closed
  // or replaced is dropped.
  deliver(how: "save" | "share"): Promise<void> {
    const task = this.store.snapshot().reviewTask;
    if (!task) return Promise.resolve();
    return this.delivering.run(() => this.deliverTask(task, how), `${how}:${task.id}`);
  }

  private async deliverTask(task: TaskSnapshot, how: "save" | "share"): Promise<void> {
    const stillWanted = () => this.store.snapshot().reviewTask === task;
    const bytes = new TextEncoder().encode(task.result);
    const name = `${task.id}.md`;
    let status: string;
    let failed = false;
    try {
      const outcome = await (how === "save" ? saveDelivery(name, bytes, stillWanted) : shareDelivery(name, bytes, stillWanted));
      status = t({ saved: "Guardado.", opened: "Compartido.", requested: "Descarga iniciada.", cancelled: "" }[outcome] ?? "");
    } catch {
      status = t("No se pudo completar.");
      failed = true;
    }
    if (!stillWanted()) return;
    // The review shows the status; the live region says it.
    this.store.update({ reviewStatus: status });
    if (status !== "") feedback(failed ? "attention" : "done", status);
  }

  // ---- Connectors ---------------------------------------------------------------------------

  // The person started a connector's authorization: busy until the company reports its outcome.
  // Only the latest one's answer changes the offer and the feedback.
  async connect(slug: string): Promise<void> {
    const current = this.connects.next();
    try {
      const answer = await postConnectorConnect(slug);
      if (!current() || !this.alive()) return;
      const link: unknown = answer?.link;
      if (typeof link !== "string") throw new Error("connector link");
      // Refuses a link it would not open; only a link it took is offered for copying.
      authorizeConnector(link);
      // The browser that opens (and the link offered for copying) shows it; the live region says it.
      feedback("awaiting_oauth", t("Autoriza la conexión en tu navegador."));
      this.store.update({ connectorAwaiting: slug, ...(controlVersion3() ? { connectorLink: link } : {}) });
      // An outcome read before this link may be an earlier authorization's.
      this.writes.next();
    } catch {
      if (!current() || !this.alive()) return;
      // The link offered is the last authorization's: a failed one offers none.
      if (this.store.snapshot().connectorLink !== null) this.store.update({ connectorLink: null });
      feedback("attention", t("No se pudo conectar «{name}».", { name: slug }), "settings");
    }
  }
}

function isTask(value: unknown): value is TaskSnapshot {
  if (typeof value !== "object" || value === null) return false;
  const task = value as Record<string, unknown>;
  return (
    typeof task.id === "string" && typeof task.session_id === "string" && typeof task.worker_id === "string" &&
    typeof task.state === "string" && (task.result === undefined || task.result === null || typeof task.result === "string") &&
    ((task.result = task.result ?? ""), true) &&
    ((task.title = typeof task.title === "string" ? task.title.trim().slice(0, 200) : ""), true)
  );
}
