// Start-up: the access value handed over by the native side, the company's checks, the start-up
// screen's corner button and the retries with their growing delay.
import { checkWorkspace, onSignOut, signOut, StartError, type Identity, type StartFailure } from "./api";
import { Generation } from "./flow";
import { requestAccess, requestPresentation } from "./native";
import type { Store } from "./store";
import { visibleDelay, type VisibleTimer } from "./timers";

export class StartupController {
  private access: string | null = null;
  private attempts = 0;
  private retries = 0;
  // A newer start (the retry, the corner button) makes an older one's answer count for nothing.
  private starts = new Generation();
  private retryTimer: VisibleTimer | null = null;

  constructor(
    private readonly store: Store,
    private readonly shown: (identity: Identity) => void,
    private readonly left: () => void,
  ) {
    onSignOut(() => {
      this.access = null;
      this.store.keep({ retryable: false });
      this.left();
    });
  }

  async start(): Promise<void> {
    const current = this.starts.next();
    this.retryTimer?.stop();
    this.retryTimer = null;
    this.store.update({ phase: this.store.snapshot().phase === "workspace" ? "workspace" : "starting" });
    if (this.attempts++ === 0) {
      const given = window.__VELKOR_INITIAL_ACCESS;
      this.access = typeof given === "string" && given.length >= 1 && given.length <= 4096 ? given : null;
      delete window.__VELKOR_INITIAL_ACCESS;
    }
    try {
      if (this.access === null) throw new StartError("native-access-required");
      const identity = await checkWorkspace(() => {
        this.access = null;
        signOut();
      });
      if (!current()) return;
      requestAccess("confirm-access");
      this.shown(identity);
    } catch (error) {
      if (!current()) return;
      const failure: StartFailure = error instanceof StartError ? error.code : "workspace-backend-unavailable";
      const retryable = this.retryable(failure);
      this.store.update({ phase: "failed", failure, retryable });
      if (retryable) {
        const delay = Math.min(30_000, 2_000 * 2 ** Math.min(this.retries, 4));
        this.retryTimer = visibleDelay(() => {
          this.retries += 1;
          void this.start();
        }, delay);
      }
    }
  }

  private retryable(failure: StartFailure): boolean {
    return this.access !== null && failure !== "workspace-backend-incompatible" && failure !== "native-access-required";
  }

  // The start-up screen's corner button.
  cornerAction(): void {
    const s = this.store.snapshot();
    if (s.failure === "workspace-backend-incompatible") {
      this.store.update({ cardOpen: !s.cardOpen });
    } else if (s.phase === "failed" && s.retryable) {
      void this.start();
    } else {
      requestPresentation("settings", false);
    }
  }
}
