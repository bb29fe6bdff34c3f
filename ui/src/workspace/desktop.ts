// Desktop control: the states the native side pushes, starting control through a pairing, stopping
// it, and the desktop panel that follows the native side while its view is shown.
import { getDesktopIdentity, getDesktopPolicy, getDesktopSessionActivity, postDesktopPairing, postDesktopSessionStop, workspaceEnded } from "./api";
import { feedback } from "./feedback";
import { Generation, InFlight } from "./flow";
import { desktopCommand, desktopGate, desktopPair, workspaceAddress } from "./native";
import { isDesktopState } from "./records";
import { desktopActive, desktopShown, desktopStartable, whileShown, type Store } from "./store";
import type { TasksController } from "./tasks";
import { t } from "./texts";
import { visibleInterval } from "./timers";

export class DesktopController {
  // The failure on screen came from the panel's read of the identity, which its next read clears.
  private readFailed = false;
  // Counts accepted states that showed control under way or awaited: a start's failure older than
  // one of them says nothing.
  private underWay = 0;
  // The panel's read of the identity: only the read of the panel now shown counts.
  private panelReads = new Generation();
  // Advanced as the company answers a start's pairing or a stop: the panel's read of the identity
  // begun before changes nothing on screen after it.
  private writes = new Generation();
  private stopping = new InFlight<boolean>();
  private polling = new InFlight<unknown>();

  constructor(
    private readonly store: Store,
    private readonly tasks: TasksController,
  ) {
    whileShown(store, "desktop", () => this.mount());
  }

  // Only a state for this worker, company and workspace origin, newer than the last, counts.
  accept(detail: unknown): void {
    const s = this.store.snapshot();
    if (!isDesktopState(detail) || !s.identity || detail.worker !== s.identity.workerId) return;
    if (detail.company !== s.desktopCompany || detail.origin !== workspaceAddress()?.origin) return;
    if (s.desktop && detail.revision <= s.desktop.revision) return;
    const wasActive = desktopActive(s);
    // The status shows it where the person looks (the desktop view, the bar's stop button).
    if (detail.active && !wasActive) feedback("connected", t("VelkorBot controla tu escritorio."));
    if (!detail.active && wasActive) feedback("cancelled", t("El control del escritorio ha terminado."));
    // Control under way, or just ended, says more than an earlier failure to start it.
    const ended = !detail.active && !detail.awaiting && (wasActive || s.desktop?.awaiting === true);
    const failed = s.desktopFailed && !(detail.active || detail.awaiting || ended);
    if (detail.active || detail.awaiting) this.underWay += 1;
    if (!failed) this.readFailed = false;
    this.store.update({ desktop: detail, desktopFailed: failed });
  }

  async start(): Promise<void> {
    if (!desktopStartable(this.store.snapshot())) return;
    this.readFailed = false;
    const seen = this.underWay;
    this.store.update({ desktopStarting: true, desktopFailed: false });
    try {
      const policy = await getDesktopPolicy();
      const me = await getDesktopIdentity();
      if (workspaceEnded()) return;
      if (!policy.enabled) {
        feedback("permission_denied", t("Tu empresa no permite el control del escritorio."), "desktop");
        return;
      }
      const session = await this.tasks.ensureSession();
      const pairing = await postDesktopPairing(session);
      if (workspaceEnded()) return;
      this.writes.next();
      // The start read the identity itself: a failure of the panel's read, begun before, is over.
      if (this.readFailed) {
        this.readFailed = false;
        this.store.keep({ desktopFailed: false });
      }
      if (this.store.snapshot().sessionId === session && Date.now() < pairing.expires_at * 1000) {
        desktopPair(pairing.code, me.companyId, me.workerId, session);
      }
    } catch {
      if (workspaceEnded()) return;
      if (this.underWay === seen && !desktopShown(this.store.snapshot())) {
        this.store.keep({ desktopFailed: true });
        feedback("attention", t("No se pudo iniciar el control del escritorio."));
      }
    } finally {
      this.store.update({ desktopStarting: false });
    }
  }

  // Done when the company or the native side took the stop; a second stop while one is under way
  // shares it.
  stop(): Promise<boolean> {
    return this.stopping.run(() => this.stopNow());
  }

  private async stopNow(): Promise<boolean> {
    const s = this.store.snapshot();
    const session = s.desktop?.session ?? s.sessionId;
    let done = false;
    if (session) {
      try {
        await postDesktopSessionStop(session);
        done = true;
      } catch {
        // The native stop below may still end it.
      }
      if (workspaceEnded()) return done;
    }
    try {
      desktopCommand("stop");
      done = true;
    } catch {
      // Gate closed.
    }
    this.writes.next();
    if (!done) feedback("attention", t("No se pudo detener el control del escritorio."), "here");
    return done;
  }

  // The panel, while the desktop view is shown: learns the company id, asks the native side for
  // the current state, and polls the session's activity every 1.5 s while one is known.
  private mount(): () => void {
    const current = this.panelReads.next();
    const unwritten = this.writes.current();
    void (async () => {
      try {
        const me = await getDesktopIdentity();
        if (!current()) return;
        this.store.keep({ desktopCompany: me.companyId });
        if (this.readFailed && unwritten()) {
          this.readFailed = false;
          this.store.update({ desktopFailed: false });
        }
        desktopCommand("status");
      } catch {
        if (!current() || !unwritten() || !desktopGate() || desktopShown(this.store.snapshot())) return;
        this.readFailed = true;
        this.store.update({ desktopFailed: true });
      }
    })();
    const poll = visibleInterval(() => {
      const session = this.store.snapshot().desktop?.session;
      // A slow answer is waited for, not asked again beside.
      if (session) void this.polling.run(() => getDesktopSessionActivity(session).catch(() => undefined), session);
    }, 1_500);
    return () => {
      this.panelReads.next();
      poll.stop();
    };
  }
}
