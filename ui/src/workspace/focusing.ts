// The focus follows what opens: the switcher and the review take it when they open and give it back,
// when they close, to the button that opened them (the handle when they were opened from outside the
// page, by a shortcut or the app, or when that button went away); a control that goes away with its
// view hands the focus to the view that replaced it. Read from the change of the snapshot at every
// render, so that each way of opening or closing (a key, a button, a native event) follows one rule.
import type { Snapshot } from "./store";

const kFocusable = "button:not([disabled]), input:not([disabled]):not([type=hidden]):not([hidden]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

type Opened = "switcher" | "review";

// Moves the focus without scrolling the notch, whose content must never shift.
function focusQuietly(element: HTMLElement | null | undefined): void {
  element?.focus({ preventScroll: true });
}

export class FocusFollower {
  private readonly openers = new Map<Opened, Element | null>();
  // What is to take the focus once it is shown: the review arrives with a module loaded on demand.
  private wanted: Opened | null = null;
  private before: Element | null = null;

  constructor(private readonly root: HTMLElement) {}

  // Called before a render: the focus as the person left it.
  rendering(): void {
    this.before = document.activeElement;
  }

  // Called after a render of `s`, which follows `previous`.
  rendered(previous: Snapshot, s: Snapshot): void {
    const before = this.before;
    this.before = null;
    if (!s.expanded || s.phase !== "workspace") {
      this.openers.clear();
      this.wanted = null;
      if (this.lost(before)) focusQuietly(this.handle());
      return;
    }
    for (const [what, open, was] of [
      ["switcher", s.switcherOpen, previous.switcherOpen && previous.expanded],
      ["review", s.reviewTask !== null, previous.reviewTask !== null && previous.expanded],
    ] as [Opened, boolean, boolean][]) {
      if (open && !was) {
        this.openers.set(what, before instanceof HTMLButtonElement ? before : null);
        this.wanted = what;
      } else if (!open && was) {
        const opener = this.openers.get(what) ?? null;
        this.openers.delete(what);
        if (this.wanted === what) this.wanted = null;
        // Given back when the focus went with what closed; a focus the person moved elsewhere stays.
        if (document.activeElement === document.body) focusQuietly(opener?.isConnected ? (opener as HTMLElement) : this.handle());
      }
    }
    if (this.wanted) {
      const target = this.root.querySelector<HTMLElement>(this.wanted === "switcher" ? ".switcher" : ".review");
      if (target) {
        focusQuietly(target.querySelector<HTMLElement>(kFocusable) ?? target);
        this.wanted = null;
        return;
      }
    }
    if (this.lost(before)) focusQuietly(this.root.querySelector<HTMLElement>("#view") ?? this.handle());
  }

  // The focus was on a control of the page that this render took away.
  private lost(before: Element | null): boolean {
    return before !== null && before !== document.body && !before.isConnected && document.activeElement === document.body;
  }

  private handle(): HTMLElement | null {
    return this.root.querySelector<HTMLElement>("#handle");
  }
}
