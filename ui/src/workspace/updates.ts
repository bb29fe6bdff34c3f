// Updates: the updater's state as the native side publishes it, the person's "Actualizar ahora"
// (intent) and what it asks for, the notice's buttons, and the activity reports every 10 s.
import { Generation, InFlight } from "./flow";
import { requestUpdate, updateGate, type UpdateAction } from "./native";
import { activityCount, type Store } from "./store";
import { readUpdateState, snooze, type NoticeKind } from "./update";
import { visibleInterval, type VisibleTimer } from "./timers";

const kReportEveryMs = 10_000;
const kFreshSnapshotMs = 10_000;

export class UpdatesController {
  private lastIntentAction: string | null = null;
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
    const before = this.store.snapshot().update?.phase;
    const update = readUpdateState();
    // A new phase settles the last request: after a failure the same action may be asked again.
    if (update?.phase !== before) this.lastIntentAction = null;
    this.store.keep({ update });
    this.followIntent();
    this.store.update({});
  }

  updateNow(): void {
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
