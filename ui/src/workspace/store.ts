// The page's state in one place. Views read it as a snapshot; controllers change it with `update`,
// and every change renders the page once more. The derived values every flow agrees on live here.
import type { Identity, StartFailure } from "./api";
import type { NotificationStatus } from "./bridge";
import type { TaskSnapshot } from "./notifier";
import type { Approval, Draft } from "./pending";
import type { DesktopState, LocalFolders } from "./records";
import { currentShortcut } from "./shortcut";
import { isSnoozed, noticeFor, readUpdateState, type NoticeKind, type UpdateState } from "./update";
import type { Edit } from "./vdom";

export type View = "home" | "chat" | "approvals" | "desktop" | "folders" | "settings";

export interface FoldersState {
  native: LocalFolders | null;
  company: unknown[];
  appNeeded: boolean;
}

// A picked file that did not go out: refused before sending (empty or above 8 MiB) or failed.
export interface UploadProblem {
  name: string;
  reason: "refused" | "failed";
  // The pick that named it, in the order the picks were made.
  pick: number;
}

// What the live region says: the outcomes told since the page last drew, joined, so that outcomes
// that come together are all said (a new serial is a new saying, even of the same words).
export interface Said {
  text: string;
  serial: number;
}

// An outcome on screen. It shows in `home`, the view of its cause, until the person has seen it
// there and left; one told while the person was elsewhere (another view, or folded) shows too in
// the view they are on or open next (`away`), until they leave that one.
export interface Outcome {
  text: string;
  kind: string;
  serial: number;
  cause: string | null;
  home: View | null;
  seenHome: boolean;
  away: boolean;
  // The view the away copy is shown in, once the person has one on screen.
  awayView: View | null;
}

export interface State {
  phase: "starting" | "failed" | "workspace";
  failure: StartFailure | null;
  // A failed start-up tries again (its corner button says so).
  retryable: boolean;
  cardOpen: boolean;
  identity: Identity | null;
  expanded: boolean;
  view: View;
  switcherOpen: boolean;
  reviewTask: TaskSnapshot | null;
  reviewStatus: string;
  tasks: TaskSnapshot[];
  snapshotAt: number;
  sessionId: string | null;
  prompt: string;
  // The page's own edit that made `prompt` from what the field held (the sent text leaving it), so
  // that the field carries its caret through it; the person's next text clears it.
  promptEdit: Edit | null;
  sending: boolean;
  uploading: number;
  // The files of the last picks that did not go out, each named; the next pick starts them afresh.
  uploadProblems: UploadProblem[];
  approvals: Approval[];
  drafts: Draft[];
  locked: boolean;
  connectorAwaiting: string | null;
  // What the person typed in the connector field, kept as the prompt is.
  connectorSlug: string;
  // The link of the last connector authorization, offered for copying with control version 3.
  connectorLink: string | null;
  desktop: DesktopState | null;
  desktopCompany: string | null;
  desktopStarting: boolean;
  desktopFailed: boolean;
  folders: FoldersState;
  update: UpdateState | null;
  intent: boolean;
  notifications: NotificationStatus | null;
  recordingShortcut: boolean;
  shortcut: string;
  said: Said | null;
  outcomes: Outcome[];
  // Bumped by changes the state does not hold itself (language, snooze): views read them.
  revision: number;
}

export type Snapshot = Readonly<State>;
type Listener = (snapshot: Snapshot, instant: boolean) => void;

export const kNoFolders: FoldersState = { native: null, company: [], appNeeded: false };

export class Store {
  private state: State = {
    phase: "starting",
    failure: null,
    retryable: false,
    cardOpen: false,
    identity: null,
    expanded: false,
    view: "home",
    switcherOpen: false,
    reviewTask: null,
    reviewStatus: "",
    tasks: [],
    snapshotAt: 0,
    sessionId: null,
    prompt: "",
    promptEdit: null,
    sending: false,
    uploading: 0,
    uploadProblems: [],
    approvals: [],
    drafts: [],
    locked: false,
    connectorAwaiting: null,
    connectorSlug: "",
    connectorLink: null,
    desktop: null,
    desktopCompany: null,
    desktopStarting: false,
    desktopFailed: false,
    folders: kNoFolders,
    update: readUpdateState(),
    intent: false,
    notifications: null,
    recordingShortcut: false,
    shortcut: currentShortcut(),
    said: null,
    outcomes: [],
    revision: 0,
  };
  private listeners: Listener[] = [];
  private notifying = false;
  private pending: boolean | null = null;

  snapshot(): Snapshot {
    return this.state;
  }

  subscribe(listener: Listener): void {
    this.listeners.push(listener);
  }

  // Changes the state and tells every listener; a change made while they run is told after them.
  update(change: Partial<State>, instant = false): void {
    this.state = { ...this.state, ...change };
    this.pending = (this.pending ?? false) || instant;
    if (this.notifying) return;
    this.notifying = true;
    try {
      while (this.pending !== null) {
        const now = this.pending;
        this.pending = null;
        for (const listener of this.listeners) listener(this.state, now);
      }
    } finally {
      this.notifying = false;
    }
  }

  // Keeps a value without rendering: the view that wrote it already shows it.
  keep(change: Partial<State>): void {
    this.state = { ...this.state, ...change };
  }

  // Something outside the state changed (language, snooze): render again.
  touch(): void {
    this.update({ revision: this.state.revision + 1 });
  }
}

// ---- What the flows agree on ----------------------------------------------------------------

const kActive = ["queued", "assigned", "running"];
export const isFinal = (state: string): boolean => ["completed", "failed", "cancelled"].includes(state);

export function mine(s: Snapshot): TaskSnapshot[] {
  return s.tasks.filter((task) => task.worker_id === s.identity?.workerId);
}

export function runningTasks(s: Snapshot): TaskSnapshot[] {
  return mine(s).filter((task) => kActive.includes(task.state));
}

export const desktopActive = (s: Snapshot): boolean => s.desktop?.active === true;

// Control on screen, running or awaiting the person's permission: it says more than a failure beside it.
export const desktopShown = (s: Snapshot): boolean => desktopActive(s) || s.desktop?.awaiting === true;

// Whether starting desktop control may go out now: the start button shows it and its click obeys it.
export const desktopStartable = (s: Snapshot): boolean =>
  !desktopShown(s) && !s.desktopStarting && !s.locked && s.update?.phase !== "installing";

export const awaitingDecision = (s: Snapshot): boolean => s.approvals.length > 0 || s.drafts.length > 0;

// What the updater must not interrupt: a task at work, plus one for a message going out, an
// approval waiting, a locked workspace or desktop control.
export function activityCount(s: Snapshot): number {
  const other = s.sending || s.uploading > 0 || s.approvals.length > 0 || s.locked || desktopActive(s);
  return runningTasks(s).length + (other ? 1 : 0);
}

export function busy(s: Snapshot): boolean {
  return (
    runningTasks(s).length > 0 || awaitingDecision(s) || s.sending || s.uploading > 0 ||
    s.connectorAwaiting !== null || s.desktop?.awaiting === true || desktopActive(s)
  );
}

export function latestDelivery(s: Snapshot): TaskSnapshot | null {
  const done = mine(s).filter((task) => task.state === "completed" && task.result.trim() !== "");
  return done.length > 0 ? done.reduce((a, b) => (a.id > b.id ? a : b)) : null;
}

export function noticeKind(s: Snapshot): NoticeKind | null {
  return noticeFor(s.update, s.intent, activityCount(s) > 0, isSnoozed(s.update));
}

// Settings is on screen and shows that it records the next key press as the shortcut.
export const recordingShown = (s: Snapshot): boolean =>
  s.recordingShortcut && s.phase === "workspace" && s.expanded && s.view === "settings";

// Runs `mount` while the expanded workspace shows `view`; what it returns ends it (a panel).
export function whileShown(store: Store, view: View, mount: () => () => void): void {
  let stop: (() => void) | null = null;
  store.subscribe((s) => {
    const wanted = s.phase === "workspace" && s.expanded && s.view === view;
    if (wanted === (stop !== null)) return;
    stop?.();
    stop = wanted ? mount() : null;
  });
}
