// Which finished tasks become operating-system notices: the last state of up to 2,048 tasks and up
// to 32 pending notices, one offer per 10 s at most, oldest first.
import type { DeliveryRef } from "./bridge";

export interface TaskSnapshot {
  id: string;
  session_id: string;
  worker_id: string;
  state: string;
  result: string;
  // The company's title for it, when it gives one ("" when not).
  title?: string;
}

const kMaxTasks = 2048;
const kMaxPending = 32;
export const kOfferEveryMs = 10_000;
const kFinal = new Set(["completed", "failed", "cancelled"]);

export type NoticeTone = "attention" | "ready";

function qualifies(task: TaskSnapshot): NoticeTone | null {
  if (task.state === "failed") return "attention";
  if (task.state === "completed" && task.result.trim() !== "") return "ready";
  return null;
}

export class Notifier {
  private states = new Map<string, string>();
  private pending: DeliveryRef[] = [];
  private observed = false;
  private lastOffer = -Infinity;
  private seenOrder: string[] = [];

  constructor(private readonly workerId: string) {}

  observe(tasks: TaskSnapshot[]): void {
    const mine = tasks.filter((task) => task.worker_id === this.workerId);
    for (const task of mine) {
      const before = this.states.get(task.id);
      const isNew = before === undefined;
      if (this.observed && qualifies(task) && ((before !== undefined && !kFinal.has(before)) || (isNew && this.isNewest(task.id)))) {
        this.pending.push({ worker_id: task.worker_id, session_id: task.session_id, task_id: task.id });
        if (this.pending.length > kMaxPending) this.pending.shift();
      }
      if (isNew) this.seenOrder.push(task.id);
      this.states.set(task.id, task.state);
    }
    while (this.seenOrder.length > kMaxTasks) this.states.delete(this.seenOrder.shift()!);
    this.observed = true;
  }

  // Task ids sort by creation: a task newer than every one seen so far.
  private isNewest(id: string): boolean {
    for (const known of this.states.keys()) if (known >= id) return false;
    return true;
  }

  // The next notice to offer now, dropping those that no longer qualify or that the user has seen.
  next(now: number, tasks: TaskSnapshot[], dropped: (ref: DeliveryRef) => boolean): DeliveryRef | null {
    if (now - this.lastOffer < kOfferEveryMs) return null;
    while (this.pending.length > 0) {
      const ref = this.pending.shift()!;
      const task = tasks.find((candidate) => candidate.id === ref.task_id);
      if (!task || !qualifies(task) || dropped(ref)) continue;
      this.lastOffer = now;
      return ref;
    }
    return null;
  }
}

// The tasks whose results the user has already seen, kept per company origin and worker.
export class SeenTasks {
  private ids: string[] = [];
  private readonly key: string | null;

  constructor(origin: string, workerId: string) {
    const plain = /^https?:\/\//.test(origin) && origin.length <= 256;
    this.key = plain ? `velkor.notices.v1:${encodeURIComponent(origin)}:${workerId}` : null;
    if (!this.key) return;
    try {
      const text = localStorage.getItem(this.key);
      if (text === null || text.length > 200_000) return;
      const saved = JSON.parse(text) as { version?: unknown; ids?: unknown };
      if (saved?.version === 1 && Array.isArray(saved.ids)) {
        this.ids = saved.ids.filter((id): id is string => typeof id === "string" && /^[A-Za-z0-9_-]{1,64}$/.test(id)).slice(-kMaxTasks);
      }
    } catch {
      // Unreadable: nothing counts as seen.
    }
  }

  has(id: string): boolean {
    return this.ids.includes(id);
  }

  add(ids: string[]): void {
    const fresh = ids.filter((id) => /^[A-Za-z0-9_-]{1,64}$/.test(id) && !this.ids.includes(id));
    if (fresh.length === 0 || !this.key) return;
    this.ids = [...this.ids, ...fresh].slice(-kMaxTasks);
    try {
      localStorage.setItem(this.key, JSON.stringify({ version: 1, ids: this.ids }));
    } catch {
      // Storage refused: the marks last for this run.
    }
  }
}
