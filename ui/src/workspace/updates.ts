// Updates: the updater's state as the native side publishes it, the person's "Actualizar ahora"
// (intent) and what it asks for, the notice's buttons, and the activity reports every 10 s.
import { Generation, InFlight } from "./flow";
import { requestUpdate, updateGate, type UpdateAction } from "./native";
import { feedback } from "./feedback";
import { activityCount, noticeKind, type Store } from "./store";
import { noticeText, readUpdateState, snooze, updateRow, type NoticeKind, type Phase } from "./update";
import { visibleInterval, type VisibleTimer } from "./timers";

const kReportEveryMs = 10_000;
const kFreshSnapshotMs = 10_000;
// Phases of work under way: what was asked has not ended yet.
const kWorking: Phase[] = ["checking", "downloading", "installing"];

export class UpdatesController {
  private lastIntentAction: string | null = null;
  // The person asked for something of the updater that has not ended yet.
  private asked = false;
  private reports: VisibleTimer | null = null;
  // Ends with the reports: one that waited for a snapshot past their end sends nothing.
  private series = new Generation();
  // A report waiting for the snapshot under way: the next tick waits with it, it does not add one.
  private waiting = new InFlight<void>();

  constructor(
    private readonly store: Store,
    // The task refresh under way, if any: a report waits for it rather than call a snapshot stale.
    private readonly refreshing: () => Promise<void> | null,
  ) {}

  changed(): void {
    const was = this.store.snapshot().update;
    const before = was?.phase;
    const update = readUpdateState();
    // A new phase settles the last request: after a failure the same action may be asked again.
    if (update?.phase !== before) this.lastIntentAction = null;
    this.store.keep({ update });
    this.followIntent();
    this.store.update({});
    if (update?.phase !== before || update?.code !== was?.code) this.saidIfFailed();
  }

  // What the person asked for ("Buscar actualizaciones", "Actualizar ahora"…) failed: the notice or
  // the row shows it, and it is said. A phase that ends the work ends the asking.
  private saidIfFailed(): void {
    const s = this.store.snapshot();
    const phase = s.update?.phase;
    if (!this.asked || phase === undefined || kWorking.includes(phase)) return;
    this.asked = false;
    if (phase !== "error" && phase !== "blocked") return;
    const kind = noticeKind(s);
    const words = s.view === "home" && (kind === "failed" || kind === "signature") ? noticeText(kind, s.update!) : updateRow(s.update)?.status;
    if (words) feedback("attention", words);
  }

  updateNow(): void {
    this.asked = true;
    this.store.keep({ intent: true });
    this.followIntent();
    this.store.update({});
  }

  // With intent, "available" asks for the download and "ready" while nothing is at work the install.
  followIntent(): void {
    const s = this.store.snapshot();
    if (!s.intent || !s.update) return;
    const action = s.update.phase === "available" ? "download" : s.update.phase === "ready" && activityCount(s) === 0 ? "install" : null;
    const key = action && `${action}:${s.update.version}`;
    if (action && key !== this.lastIntentAction) {
      this.lastIntentAction = key;
      requestUpdate(action);
    }
  }

  // "Más tarde" or "Entendido": snoozed for this version; "Entendido" on a failed update also ends
  // the intent, as the person has seen how it went.
  dismissNotice(kind: NoticeKind): void {
    const s = this.store.snapshot();
    if (s.update) snooze(s.update);
    this.store.update(kind === "failed" ? { intent: false, revision: s.revision + 1 } : { revision: s.revision + 1 });
  }

  runRow(action: UpdateAction): void {
    this.asked = true;
    requestUpdate(action);
  }

  // ---- Activity reports ---------------------------------------------------------------------

  begin(): void {
    this.series.next();
    if (updateGate()) this.reports = visibleInterval(() => this.report(), kReportEveryMs);
  }

  // The workspace went away: reports stop with a last "signed-out".
  end(): void {
    this.reports?.stop();
    this.series.next();
    if (updateGate()) requestUpdate("signed-out");
  }

  private report(): void {
    const current = this.series.current();
    const send = () => {
      if (!current()) return;
      const s = this.store.snapshot();
      if (s.phase !== "workspace" || !snapshotFresh(s.snapshotAt)) requestUpdate("signed-out");
      else requestUpdate(activityCount(s) > 0 ? "busy" : "idle");
    };
    const refreshing = this.refreshing();
    if (!snapshotFresh(this.store.snapshot().snapshotAt) && refreshing) void this.waiting.run(() => refreshing.then(send));
    else send();
  }
}

// Observed within the last 10 s and not more than 2 s ahead.
export function snapshotFresh(at: number, now = Date.now()): boolean {
  return at > 0 && now - at < kFreshSnapshotMs && at - now <= 2_000;
}
