// Operating-system notices of finished tasks: the notifier fed by every snapshot, the results the
// person has already seen, the bridge's status and the person's wish, and the offers.
import { pageHidden } from "../bridge";
import type { DeliveryRef, NotificationStatus } from "./bridge";
import { Generation, InFlight } from "./flow";
import { companyOrigin } from "./native";
import { Notifier, SeenTasks, type TaskSnapshot } from "./notifier";
import { isFinal, mine, type Snapshot, type Store } from "./store";
import { language } from "./texts";
import { visibleInterval, type VisibleTimer } from "./timers";
import { snapshotFresh } from "./updates";

export class NoticesController {
  private notifier: Notifier | null = null;
  private seen: SeenTasks | null = null;
  private offers: VisibleTimer | null = null;
  // Ends with the workspace: a status that comes after it changes nothing and sends nothing.
  private lifetime = new Generation();
  // Only the latest ask's status is shown: the person's last switch, or the mount's first ask.
  private asks = new Generation();
  private offering = new InFlight<void>();

  constructor(
    private readonly store: Store,
    // Opens a delivery for review (attention when there is none).
    private readonly review: (task: TaskSnapshot | null) => void,
  ) {}

  begin(workerId: string): void {
    this.notifier = new Notifier(workerId);
    this.seen = new SeenTasks(companyOrigin(), workerId);
  }

  observe(tasks: TaskSnapshot[]): void {
    this.notifier?.observe(tasks);
  }

  // Results shown in the chat or its review while the notch can be seen count as seen.
  markSeen(s: Snapshot): void {
    if (!this.seen || !s.expanded || pageHidden()) return;
    const shown = s.reviewTask ? [s.reviewTask] : s.view === "chat" ? mine(s).filter((task) => task.session_id === s.sessionId) : [];
    this.seen.add(shown.filter((task) => isFinal(task.state)).map((task) => task.id));
  }

  private wishKey(): string {
    return `velkor-notify:${this.store.snapshot().identity?.workerId ?? ""}`;
  }

  private wanted(): boolean {
    try {
      return localStorage.getItem(this.wishKey()) === "1";
    } catch {
      return false;
    }
  }

  async mount(): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS!;
    const worker = this.store.snapshot().identity!.workerId;
    const live = this.lifetime.next();
    const current = this.asks.next();
    let status: NotificationStatus | null = null;
    try {
      status = await bridge.configure(worker, null, (message) => this.reviewMessage(message as DeliveryRef));
    } catch {
      // Shown as unknown.
    }
    if (!live()) return;
    if (current()) {
      this.store.keep({ notifications: status });
      if (status?.supported && status.authorization === "authorized" && !status.enabled && this.wanted()) await this.set(true);
      if (!live()) return;
    }
    window.addEventListener("focus", () => {
      if (live() && this.store.snapshot().notifications?.authorization === "denied" && this.wanted()) void this.set(true);
    });
    this.offers = visibleInterval(() => void this.offer(), 1_000);
    this.store.update({});
  }

  // The workspace went away: offers stop and the native side forgets this worker's notices.
  end(): void {
    this.lifetime.next();
    this.asks.next();
    this.offers?.stop();
    const notifications = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    const identity = this.store.snapshot().identity;
    if (notifications && identity) notifications.configure(identity.workerId, false).catch(() => undefined);
  }

  async set(enabled: boolean): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    const identity = this.store.snapshot().identity;
    if (!bridge || !identity) return;
    const current = this.asks.next();
    try {
      if (enabled) localStorage.setItem(this.wishKey(), "1");
      else localStorage.removeItem(this.wishKey());
    } catch {
      // The wish is not kept; the setting still applies now.
    }
    try {
      const status = await bridge.configure(identity.workerId, enabled);
      if (!current()) return;
      this.store.keep({ notifications: status });
    } catch {
      if (!current()) return;
      const status = this.store.snapshot().notifications;
      this.store.keep({ notifications: status && { ...status, enabled: false } });
    }
    this.store.update({});
  }

  private reviewMessage(reference: DeliveryRef): void {
    const s = this.store.snapshot();
    if (reference.worker_id !== s.identity?.workerId) return;
    const task = mine(s).find((candidate) => candidate.id === reference.task_id && candidate.state === "completed");
    this.review(task ?? null);
  }

  // One offer at a time: the next waits until the bridge has answered the last.
  private offer(): Promise<void> {
    return this.offering.run(() => this.offerNext());
  }

  private async offerNext(): Promise<void> {
    const bridge = window.__VELKOR_WORKSPACE_NOTIFICATIONS;
    const s = this.store.snapshot();
    if (!bridge || !this.notifier || !s.notifications?.enabled || pageHidden() || !snapshotFresh(s.snapshotAt)) return;
    const focusedChat = document.hasFocus() && s.expanded && s.view === "chat" ? s.sessionId : null;
    const reference = this.notifier.next(Date.now(), s.tasks, (ref) => ref.session_id === focusedChat || this.seen?.has(ref.task_id) === true);
    if (!reference) return;
    // A failed offer turns notices off, unless the person switched them since.
    const current = this.asks.current();
    try {
      await bridge.offer(reference, language());
    } catch {
      if (current()) await this.set(false);
    }
  }
}
