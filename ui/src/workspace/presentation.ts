// Presentation and idle: expanding and collapsing the notch, the idle clock and its countdown, the
// presentation the page asks the native side for, and the notch's own events.
import { prefersReducedMotion } from "../bridge";
import { isSignedOut } from "./api";
import { feedback, showCountdown } from "./feedback";
import { fitVersion1, requestPresentation } from "./native";
import type { TaskSnapshot } from "./notifier";
import { awaitingDecision, busy, desktopActive, type Snapshot, type Store, type View } from "./store";
import { t } from "./texts";
import { visibleInterval, type VisibleTimer } from "./timers";

const kFullViews = new Set<View>(["chat", "desktop", "folders"]);
const kIdleCollapseMs = 60_000;
const kCountdownMs = 10_000;
const kResultCollapseMs = 5_200;
const kUsedRecentlyMs = 5_150;

const kPanels: Record<string, View> = {
  home: "home", feed: "home", chat: "chat", files: "folders", knowledge: "home", connections: "settings", team: "home",
  routines: "chat", runtime: "chat", desktop: "desktop", conversations: "chat", tasks: "chat", activity: "home",
  mods: "home", settings: "settings", customize: "settings",
};

export class PresentationController {
  private presented: string | null = null;
  private fitMemo = { key: "", px: 0 };
  private lastInteraction = Date.now();
  private clock: VisibleTimer | null = null;
  private resultCollapse: number | undefined;
  private measureQueued = false;
  private pointerOver = false;
  private hover: number | undefined;
  // The idle period whose countdown was said (its last interaction).
  private warnedFor = -1;

  constructor(
    private readonly store: Store,
    private readonly root: HTMLElement,
  ) {}

  // The workspace's first presentation goes out even when it equals the start-up screen's.
  begin(): void {
    this.presented = null;
  }

  end(): void {
    this.clock?.stop();
  }

  interacted(): void {
    this.lastInteraction = Date.now();
  }

  expand(view: View | null, instant: boolean): void {
    const was = this.store.snapshot().expanded;
    this.lastInteraction = Date.now();
    this.store.update(view ? { expanded: true, view } : { expanded: true }, instant);
    if (!was) this.restartClock();
  }

  collapse(instant: boolean): void {
    if (!this.store.snapshot().expanded) return;
    this.store.update({ expanded: false, switcherOpen: false, reviewTask: null }, instant);
    this.restartClock();
  }

  // Something arrived that the person is to see (an approval, a connector's outcome): a folded notch
  // opens onto it; an open one stays on the view the person has, with what they type and where
  // their focus is, and the arrival is told instead. True when it opened.
  arrived(view: View): boolean {
    const s = this.store.snapshot();
    if (s.phase !== "workspace" || s.expanded) return false;
    this.expand(view, false);
    return true;
  }

  // A finished task opens its result and folds again unless the person is there; an open notch
  // keeps its view and its conversation.
  showResult(task: TaskSnapshot): void {
    if (this.store.snapshot().expanded) return;
    this.store.keep({ sessionId: task.session_id });
    this.expand("chat", false);
    window.clearTimeout(this.resultCollapse);
    this.resultCollapse = window.setTimeout(() => {
      if (!this.pointerOver && Date.now() - this.lastInteraction >= kUsedRecentlyMs) this.collapse(false);
    }, kResultCollapseMs);
  }

  pointerEntered(event: PointerEvent): void {
    this.pointerOver = true;
    const s = this.store.snapshot();
    if (s.expanded || event.pointerType !== "mouse" || !matchMedia("(pointer: fine)").matches) return;
    this.hover = window.setTimeout(() => this.expand(null, false), busy(s) ? 200 : 650);
  }

  pointerLeft(): void {
    this.pointerOver = false;
    window.clearTimeout(this.hover);
  }

  openSwitcher(): void {
    if (this.store.snapshot().phase !== "workspace") return;
    this.store.keep({ switcherOpen: true });
    this.expand(null, true);
  }

  pickFromSwitcher(view: View): void {
    this.store.keep({ switcherOpen: false });
    this.expand(view, true);
  }

  // Escape closes the innermost open thing first: the switcher, then the review; a dialog or picker
  // of the page keeps its own Escape; desktop control acting on its own view stops; else the notch
  // folds.
  escape(event: KeyboardEvent, stopDesktop: () => void): void {
    const s = this.store.snapshot();
    if (!s.expanded) return;
    if (s.switcherOpen) {
      this.store.update({ switcherOpen: false }, true);
      return;
    }
    if (s.reviewTask) {
      this.store.update({ reviewTask: null, reviewStatus: "" }, true);
      return;
    }
    const target = event.target as HTMLElement | null;
    if (target?.closest("[role=dialog], input, select")) return;
    if (desktopActive(s) && s.view === "desktop") {
      stopDesktop();
      return;
    }
    this.collapse(true);
  }

  openPanel(detail: unknown): void {
    if (this.store.snapshot().phase !== "workspace" || typeof detail !== "object" || detail === null) return;
    const { session, ask, panel } = detail as Record<string, unknown>;
    if (typeof session === "string" && /^ss-[0-9a-f]{32}$/.test(session)) {
      this.store.keep({ sessionId: session });
      this.expand("chat", false);
    } else if (typeof ask === "string") {
      this.expand("chat", false);
      if (this.store.snapshot().prompt === "" && ask !== "") this.store.update({ prompt: ask, promptEdit: null });
    } else if (typeof panel === "string" && panel in kPanels) {
      this.expand(kPanels[panel], false);
    }
  }

  // ---- The idle clock -----------------------------------------------------------------------

  restartClock(): void {
    this.clock?.stop();
    const s = this.store.snapshot();
    if (s.phase !== "workspace") return;
    this.clock = visibleInterval(() => this.tick(), s.expanded ? 1_000 : 15_000, false);
  }

  private idleExempt(s: Snapshot): boolean {
    return s.reviewTask !== null || awaitingDecision(s) || desktopActive(s) || s.desktopStarting;
  }

  // The idle fold is said, as its coming is when the countdown starts: the bar only draws it, and
  // the fold takes the focus with the view.
  private tick(): void {
    const s = this.store.snapshot();
    if (!s.expanded || this.idleExempt(s)) return;
    const idle = Date.now() - this.lastInteraction;
    if (idle >= kIdleCollapseMs) {
      this.collapse(false);
      feedback("attention", t("VelkorBot se ha contraído por inactividad."));
      return;
    }
    if (idle >= kIdleCollapseMs - kCountdownMs && this.warnedFor !== this.lastInteraction) {
      this.warnedFor = this.lastInteraction;
      feedback("attention", t("VelkorBot se contraerá en 10 segundos si no lo usas."));
    }
    this.showCountdown();
  }

  // What is left before the idle collapse, or null when none is counting.
  idleLeft(): number | null {
    const s = this.store.snapshot();
    if (!s.expanded || this.idleExempt(s)) return null;
    return Math.max(0, kIdleCollapseMs - (Date.now() - this.lastInteraction));
  }

  showCountdown(): void {
    showCountdown(this.root.querySelector<HTMLElement>(".countdown"), this.idleLeft());
  }

  // ---- Presentations ------------------------------------------------------------------------

  computePresentation(): string {
    const s = this.store.snapshot();
    if (s.phase !== "workspace") return s.cardOpen ? "expand" : "peek";
    if (!s.expanded) return busy(s) ? "compact" : "peek";
    if (s.reviewTask) return "review";
    const base = kFullViews.has(s.view) ? "workspace" : "card";
    return fitVersion1() ? this.fitted(base, s.view) : base;
  }

  // "card" or "workspace" grown to what the view needs, 168 to 560 px; it never shrinks while the
  // view and its footer stay the same.
  private fitted(base: "card" | "workspace", view: View): string {
    const baseHeight = base === "card" ? 168 : 308;
    const notice = this.root.querySelector<HTMLElement>(".update-notice");
    const footer = notice ? notice.offsetHeight + 8 : 0;
    let overflow = 0;
    // The notch itself overflows too when the view cannot shrink further (large text).
    for (const area of [this.root, ...this.root.querySelectorAll<HTMLElement>(".scroll")]) {
      const extra = area.scrollHeight - area.clientHeight;
      if (extra > 2) overflow = Math.max(overflow, extra);
    }
    let px = Math.min(560, Math.max(168, Math.ceil(Math.max(window.innerHeight + overflow, baseHeight + footer))));
    const key = `${view}|${footer}`;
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
    const startup = this.store.snapshot().phase !== "workspace";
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
}
