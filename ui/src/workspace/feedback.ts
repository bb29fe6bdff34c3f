// The page's own transient feedback, and the idle countdown bar: small enough to be shared by every
// flow and view without them importing each other.
import type { View } from "./store";

export type Feedback = "attention" | "connected" | "cancelled" | "permission_denied" | "awaiting_oauth" | "done" | "arrived";

// Where an outcome shows beside its cause: in that view, in the view on screen ("here"), or nowhere
// more (null) when the page already shows it (a status, a button, a list).
export type Shown = View | "here" | null;

export interface Told {
  kind: Feedback;
  text: string;
  shown: Shown;
  // The action the outcome is about ("send", a decision's item): a later outcome of the same
  // action replaces its line, so that a retry that went through takes the failure away.
  cause: string | null;
}

// Every outcome of what the person did or what happened to them comes with its words: the console
// shows them and says them once through the page's live region.
export function feedback(kind: Feedback, text: string, shown: Shown = null, cause: string | null = null): void {
  window.dispatchEvent(new CustomEvent("velkor-ui-feedback", { detail: { kind, text, shown, cause } satisfies Told }));
}

export function isTold(value: unknown): value is Told {
  if (typeof value !== "object" || value === null) return false;
  const told = value as Record<string, unknown>;
  return (
    typeof told.kind === "string" && typeof told.text === "string" && told.text !== "" &&
    (told.shown === null || typeof told.shown === "string") && (told.cause === null || typeof told.cause === "string")
  );
}

// The bar shows the last ten seconds before the idle collapse.
export function showCountdown(bar: HTMLElement | null, left: number | null): void {
  if (!bar) return;
  bar.hidden = left === null || left > 10_000;
  bar.style.width = `${Math.max(0, Math.min(100, (left ?? 0) / 100))}%`;
}
