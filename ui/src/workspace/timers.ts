// Repeating timers that run only while the page can be seen: hidden, the interval is cleared;
// shown again, it restarts and runs its task at once.
import { pageHidden } from "../bridge";

export interface VisibleTimer {
  stop(): void;
  // Re-reads visibility; the page calls it on every visibility change.
  refresh(): void;
}

const timers = new Set<VisibleTimer>();

export function refreshTimers(): void {
  for (const timer of [...timers]) timer.refresh();
}

export function visibleInterval(task: () => void, every: number, leading = true): VisibleTimer {
  let handle: number | undefined;
  let stopped = false;
  const start = (runNow: boolean) => {
    handle = window.setInterval(task, every);
    if (runNow) task();
  };
  const timer: VisibleTimer = {
    stop() {
      stopped = true;
      window.clearInterval(handle);
      handle = undefined;
      timers.delete(timer);
    },
    refresh() {
      if (stopped) return;
      if (pageHidden()) {
        window.clearInterval(handle);
        handle = undefined;
      } else if (handle === undefined) {
        start(true);
      }
    },
  };
  timers.add(timer);
  if (!pageHidden()) start(leading);
  return timer;
}

// A one-shot delay counted only while the page is visible (the start-up retry's back-off).
export function visibleDelay(task: () => void, delay: number): VisibleTimer {
  let left = delay;
  let since = 0;
  let handle: number | undefined;
  let stopped = false;
  const arm = () => {
    since = Date.now();
    handle = window.setTimeout(() => {
      timer.stop();
      task();
    }, left);
  };
  const timer: VisibleTimer = {
    stop() {
      stopped = true;
      window.clearTimeout(handle);
      timers.delete(timer);
    },
    refresh() {
      if (stopped) return;
      if (pageHidden()) {
        if (handle !== undefined) {
          window.clearTimeout(handle);
          handle = undefined;
          left = Math.max(0, left - (Date.now() - since));
        }
      } else if (handle === undefined) {
        arm();
      }
    },
  };
  timers.add(timer);
  if (!pageHidden()) arm();
  return timer;
}
