// The workspace page in the notch: one store, the controllers of its flows, the named actions the
// views call, and the render that follows every change of the store.
import { createCompanion } from "../companion";
import { endWorkspace, signOut, type Identity } from "./api";
import { DesktopController } from "./desktop";
import { feedback, isTold, type Feedback, type Told } from "./feedback";
import { FocusFollower } from "./focusing";
import { FoldersController } from "./folders";
import type { Actions } from "./actions";
import { openNotificationSettings, requestPresentation } from "./native";
import { NoticesController } from "./notices";
import { followed, withTold } from "./outcomes";
import { PresentationController } from "./presentation";
import { currentShortcut, recordKey, resendStoredShortcut, storeShortcut } from "./shortcut";
import { StartupController } from "./startup";
import { latestDelivery, recordingShown, Store, whileShown, type Snapshot } from "./store";
import { TasksController } from "./tasks";
import { setLanguage, t } from "./texts";
import { refreshTimers } from "./timers";
import { UpdatesController } from "./updates";
import { UploadsController } from "./uploads";
import { renderPage, type Page } from "./views";

// How the companion in the bar takes each outcome.
const kGestures: Record<Feedback, string> = {
  attention: "attention",
  permission_denied: "shield",
  connected: "desktop",
  cancelled: "unlink",
  awaiting_oauth: "link",
  done: "acknowledge",
  arrived: "offer",
};

export class WorkspaceConsole {
  readonly store = new Store();
  readonly presentation: PresentationController;
  readonly startup: StartupController;
  readonly tasks: TasksController;
  readonly updates: UpdatesController;
  readonly desktop: DesktopController;
  readonly folders: FoldersController;
  readonly uploads: UploadsController;
  readonly notices: NoticesController;
  private readonly page: Page;
  // Outcomes told before the page draws again are said together: a region that changed twice
  // before a reader could take it would say only the second.
  private saying = false;

  constructor(root: HTMLElement) {
    const store = this.store;
    this.presentation = new PresentationController(store, root);
    this.startup = new StartupController(store, (identity) => this.showWorkspace(identity), () => this.leave());
    this.notices = new NoticesController(store, (task) => this.tasks.openReview(task));
    this.tasks = new TasksController(store, this.presentation, {
      observed: (tasks) => this.notices.observe(tasks),
      settled: () => this.updates.followIntent(),
    });
    this.updates = new UpdatesController(store, () => this.tasks.inFlight());
    this.desktop = new DesktopController(store, this.tasks);
    this.folders = new FoldersController(store);
    this.uploads = new UploadsController(store, this.tasks, this.presentation);
    // Recording a shortcut belongs to settings: leaving settings in any way ends it.
    whileShown(store, "settings", () => () => {
      if (store.snapshot().recordingShortcut) store.update({ recordingShortcut: false });
    });
    this.page = {
      root,
      companion: createCompanion(document.createElement("span"), { size: 24, decorative: true }),
      actions: this.actions(),
      arrived: () => store.touch(),
    };
    // Every outcome a flow tells is shown and said here, whichever flow told it.
    window.addEventListener("velkor-ui-feedback", (event) => {
      const detail = (event as CustomEvent).detail;
      if (isTold(detail)) this.told(detail);
    });
    const focus = new FocusFollower(root);
    let previous = store.snapshot();
    store.subscribe((given, instant) => {
      const snapshot = this.outcomesFollowed(previous, given);
      this.notices.markSeen(snapshot);
      focus.rendering();
      renderPage(this.page, snapshot);
      focus.rendered(previous, snapshot);
      previous = snapshot;
      this.presentation.showCountdown();
      this.presentation.present(instant);
    });
  }

  private told(told: Told): void {
    const s = this.store.snapshot();
    const serial = (s.said?.serial ?? 0) + 1;
    const text = this.saying && s.said ? `${s.said.text} ${told.text}` : told.text;
    if (!this.saying) {
      this.saying = true;
      // A resize observer's first report comes as the page next draws, which is when a reader
      // takes the region (an animation frame would follow the page's clock, not its drawing). A
      // hidden page draws nothing: the timer ends the saying there.
      const drawn = new ResizeObserver(() => said());
      const timer = window.setTimeout(() => said(), 1_000);
      const said = () => {
        drawn.disconnect();
        window.clearTimeout(timer);
        this.saying = false;
      };
      drawn.observe(this.page.root);
    }
    this.page.companion.react(kGestures[told.kind] ?? "attention", serial);
    this.store.update({ said: { text, serial }, outcomes: withTold(s, told, serial) });
  }

  // The outcomes on screen follow the person from view to view (see `followed`).
  private outcomesFollowed(previous: Snapshot, s: Snapshot): Snapshot {
    const outcomes = followed(previous, s);
    if (outcomes === s.outcomes) return s;
    this.store.keep({ outcomes });
    return this.store.snapshot();
  }

  private actions(): Actions {
    const { store, presentation, startup, tasks, updates, desktop, folders, uploads, notices } = this;
    return {
      cornerAction: () => startup.cornerAction(),
      reviewConnection: () => requestPresentation("settings", false),
      expand: (view, instant) => presentation.expand(view, instant),
      collapse: (instant) => presentation.collapse(instant),
      pickFromSwitcher: (view) => presentation.pickFromSwitcher(view),
      pointerEntered: (event) => presentation.pointerEntered(event),
      pointerLeft: () => presentation.pointerLeft(),
      keepPrompt: (text) => store.keep({ prompt: text, promptEdit: null }),
      keepConnectorSlug: (text) => store.keep({ connectorSlug: text }),
      send: () => void tasks.send(),
      upload: (files) => void uploads.upload(files),
      openReview: (task) => tasks.openReview(task),
      closeReview: () => tasks.closeReview(),
      saveDelivery: () => void tasks.deliver("save"),
      shareDelivery: () => void tasks.deliver("share"),
      decideApproval: (id, approve) => tasks.decideApproval(id, approve),
      decideDraft: (id, approve) => tasks.decideDraft(id, approve),
      updateNow: () => updates.updateNow(),
      dismissNotice: (kind) => updates.dismissNotice(kind),
      runUpdateRow: (action) => updates.runRow(action),
      startDesktop: () => void desktop.start(),
      stopDesktop: () => void desktop.stop(),
      addFolder: () => void folders.add(),
      removeFolder: (id) => folders.remove(id),
      openFolderSettings: (which) => folders.openSettings(which),
      toggleShortcutRecording: () => store.update({ recordingShortcut: !recordingShown(store.snapshot()) }),
      resetShortcut: () => {
        storeShortcut(null);
        store.update({ shortcut: currentShortcut() });
      },
      setNotifications: (enabled) => void notices.set(enabled),
      openNotificationSettings: () => openNotificationSettings(),
      setLanguage: (value) => {
        if (setLanguage(value)) store.touch();
      },
      connectConnector: () => void tasks.connect(store.snapshot().connectorSlug),
      copyConnectorLink: () => {
        const link = store.snapshot().connectorLink;
        if (link) void navigator.clipboard?.writeText(link).catch(() => undefined);
      },
      signOut: () => signOut(),
    };
  }

  start(): Promise<void> {
    return this.startup.start();
  }

  private showWorkspace(identity: Identity): void {
    this.notices.begin(identity.workerId);
    this.presentation.begin();
    // Desktop states name the company: the identity's, known before any desktop view is opened.
    this.store.update({ identity, phase: "workspace", failure: null, desktopCompany: identity.companyId });
    resendStoredShortcut();
    this.presentation.restartClock();
    // Activity reports start with the first snapshot, so that the first one is not "signed-out".
    this.tasks.begin(() => this.updates.begin());
    if (window.__VELKOR_WORKSPACE_NOTIFICATIONS) void this.notices.mount();
  }

  // The workspace goes away (signed out, or the page leaves): its timers stop and the updater hears
  // "signed-out" once.
  leave(): void {
    if (this.store.snapshot().phase !== "workspace") return;
    endWorkspace();
    this.updates.end();
    this.tasks.end();
    this.notices.end();
    this.presentation.end();
    this.store.keep({ phase: "failed" });
  }

  // ---- The page's events --------------------------------------------------------------------

  visibilityChanged(): void {
    refreshTimers();
  }

  openLatestDelivery(): void {
    this.tasks.openReview(latestDelivery(this.store.snapshot()));
  }

  // While settings shows that it is recording, a key press becomes the new shortcut.
  shortcutKey(event: KeyboardEvent): boolean {
    if (!recordingShown(this.store.snapshot())) return false;
    event.preventDefault();
    const outcome = recordKey(event);
    if ("ignored" in outcome) return true;
    if ("label" in outcome) storeShortcut(outcome.label);
    else if ("refused" in outcome) feedback("attention", t("Ese atajo no se puede usar. Prueba con otra combinación."), "settings");
    this.store.update({ recordingShortcut: false, shortcut: currentShortcut() });
    return true;
  }

  escape(event: KeyboardEvent): void {
    this.presentation.escape(event, () => void this.desktop.stop());
  }
}
