// Folder sharing: the folders panel follows the native side's list and the company's while its view
// is shown; adding, removing and the macOS permission settings go to the native side.
import { getDesktopFiles, postDesktopFilesPairing } from "./api";
import { feedback } from "./feedback";
import { folderGate, foldersAction } from "./native";
import { isLocalFolders } from "./records";
import { kNoFolders, whileShown, type Store } from "./store";
import { visibleDelay, visibleInterval, type VisibleTimer } from "./timers";

export class FoldersController {
  constructor(private readonly store: Store) {
    whileShown(store, "folders", () => this.mount());
  }

  private worker(): string {
    return this.store.snapshot().identity!.workerId;
  }

  private act(action: string, args: string[]): void {
    try {
      foldersAction(action, args);
    } catch {
      feedback("attention");
    }
  }

  remove(id: string): void {
    this.act("remove", [this.worker(), id]);
  }

  openSettings(which: "files" | "full"): void {
    this.act("settings", [which]);
  }

  async add(): Promise<void> {
    try {
      const pairing = await postDesktopFilesPairing();
      foldersAction("add", [this.worker(), String(pairing?.code)]);
    } catch {
      feedback("attention");
    }
  }

  private async readCompany(): Promise<void> {
    try {
      const answer = await getDesktopFiles();
      const company = Array.isArray(answer?.items) ? answer.items : [];
      this.store.update({ folders: { ...this.store.snapshot().folders, company } });
    } catch {
      // The list stays as it was.
    }
  }

  // The panel, while the folders view is shown: follows "velkor-local-folders", reads the
  // company's list now and every 10 s, asks the native side for its list, and says the app is
  // needed when none has come after 1.5 s.
  private mount(): () => void {
    this.store.keep({ folders: kNoFolders });
    const listener = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (!isLocalFolders(detail)) return;
      this.store.update({ folders: { ...this.store.snapshot().folders, native: detail } });
      void this.readCompany();
    };
    window.addEventListener("velkor-local-folders", listener);
    const refresh = visibleInterval(() => void this.readCompany(), 10_000);
    const gate = folderGate();
    if (gate) {
      try {
        foldersAction("status", [this.worker()]);
      } catch {
        // Said below: the app is needed.
      }
    }
    const needed = () => {
      const folders = this.store.snapshot().folders;
      if (!folders.native) this.store.update({ folders: { ...folders, appNeeded: true } });
    };
    let wait: VisibleTimer | null = null;
    if (gate) wait = visibleDelay(needed, 1_500);
    else queueMicrotask(needed);
    return () => {
      window.removeEventListener("velkor-local-folders", listener);
      refresh.stop();
      wait?.stop();
    };
  }
}
