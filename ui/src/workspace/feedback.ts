// The page's own transient feedback, and the idle countdown bar: small enough to be shared by every
// flow and view without them importing each other.
export type Feedback = "attention" | "connected" | "cancelled" | "permission_denied" | "awaiting_oauth";

export function feedback(kind: Feedback): void {
  window.dispatchEvent(new CustomEvent("velkor-ui-feedback", { detail: { kind } }));
}

// The bar shows the last ten seconds before the idle collapse.
export function showCountdown(bar: HTMLElement | null, left: number | null): void {
  if (!bar) return;
  bar.hidden = left === null || left > 10_000;
  bar.style.width = `${Math.max(0, Math.min(100, (left ?? 0) / 100))}%`;
}
