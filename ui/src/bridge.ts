// The native side injects __VELKOR_IPC__ at document start; pages reach it only through here.
import type { Command, CommandArgs, CommandKey, OnlyKeys } from "./commands";

interface NativeBridge {
  invoke(command: string, args?: unknown, options?: unknown): Promise<unknown>;
  channel(callback: (message: unknown) => void): string;
}

declare global {
  interface Window {
    __VELKOR_IPC__?: NativeBridge;
    __VELKOR_NATIVE_VISIBLE?: boolean;
    __VELKOR_DESKTOP_PRESENTATION?: unknown;
    __VELKOR_TIMEOUT_ROOM?: unknown;
  }
}

// Only the commands of the pages' table, with their own argument keys and no other.
export function invoke<C extends Command, A extends object = CommandArgs<C>>(
  command: C,
  args: OnlyKeys<A, CommandKey<C>> = {} as OnlyKeys<A, CommandKey<C>>,
  options?: unknown,
): Promise<unknown> {
  const native = window.__VELKOR_IPC__;
  if (!native) return Promise.reject(new Error("The native bridge is unavailable."));
  try {
    return native.invoke(command, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

// How long a page's own time-out of `ms` runs: `ms`, unless a test build of the app gave the pages'
// time-outs room (a factor above 1) for a machine slower than anyone's; never past what a timer can
// hold, as a longer one would fire at once.
export function timeLimit(ms: number): number {
  const room = window.__VELKOR_TIMEOUT_ROOM;
  if (typeof room !== "number" || !Number.isFinite(room) || room <= 1) return ms;
  return Math.min(ms * room, 2_147_483_647);
}

// The page counts as hidden while the document is hidden or the native side says its window is.
export function pageHidden(): boolean {
  return document.visibilityState === "hidden" || window.__VELKOR_NATIVE_VISIBLE === false;
}

const reducedMotionQuery = window.matchMedia("(prefers-reduced-motion: reduce)");

export function prefersReducedMotion(): boolean {
  return reducedMotionQuery.matches;
}

// Calls `changed` whenever the page's visibility or the reduced-motion preference may have changed.
export function watchVisibility(changed: () => void, signal?: AbortSignal): () => void {
  const controller = new AbortController();
  const options = { signal: controller.signal };
  window.addEventListener("velkor-native-visibility", changed, options);
  document.addEventListener("visibilitychange", changed, options);
  reducedMotionQuery.addEventListener("change", changed, options);
  signal?.addEventListener("abort", () => controller.abort(), { once: true });
  return () => controller.abort();
}
