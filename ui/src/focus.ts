// The module the setup and consent pages share: the command call, visibility, the spring, the
// swipe surface, the companion and the shared style.
import "./focus.css";

export { invoke, pageHidden, prefersReducedMotion, timeLimit, watchVisibility } from "./bridge";
export { Spring } from "./spring";
export { createSwipeSurface } from "./swipe";
export type { SwipeDirection, SwipeSurface } from "./swipe";
export { createCompanion } from "./companion";
export type { Companion, Connection, Mood } from "./companion";

// Moves the focus without scrolling the notch, whose content must never shift.
export function focusQuietly(element: HTMLElement | null | undefined): void {
  element?.focus({ preventScroll: true });
}

// Looks up an element the page cannot work without.
export function required<T extends HTMLElement>(id: string, kind: { new (): T }, missing: string): T {
  const found = document.getElementById(id);
  if (!(found instanceof kind)) throw new Error(missing);
  return found;
}
