// Folder sharing: the folders panel follows the native side's list and the company's while its view
// is shown; adding, removing and the macOS permission settings go to the native side.
import { getDesktopFiles, postDesktopFilesPairing } from "./api";
import { feedback } from "./feedback";
import { Generation, InFlight, Newest } from "./flow";
import { folderGate, foldersAction } from "./native";
import { isLocalFolders } from "./records";
import { kNoFolders, whileShown, type Store } from "./store";
import { t } from "./texts";
import { visibleDelay, visibleInterval, type VisibleTimer } from "./timers";

export class FoldersController {
  // The panel now shown: an answer to a panel that was left changes nothing and sends nothing.
  private panel = new Generation();
  // An older read of the company's list never replaces a newer one's.
  private reads = new Newest();
  private adding = new InFlight<void>();

  constructor(private readonly store: Store) {
    whileShown(store, "folders", () => this.mount());
  }

  private worker(): string {
    return this.store.snapshot().identity!.workerId;
  }

  private act(action: string, args: string[], failed: string): void {
    try {
      foldersAction(action, args);
    } catch {
      feedback("attention", failed, "folders");
    }
  }

  remove(id: string): void {
    const name = this.store.snapshot().folders.native?.folders.find((folder) => folder.id === id)?.name ?? id;
    this.act("remove", [this.worker(), id], t("No se pudo quitar «{name}».", { name }));
  }

  openSettings(which: "files" | "full"): void {
    this.act("settings", [which], t("No se pudieron abrir los ajustes del sistema."));
  }

  // A second add while the first's pairing is under way shares it: one pairing, one picker.
  add(): Promise<void> {
    const current = this.panel.current();
    return this.adding.run(async () => {
      try {
        const pairing = await postDesktopFilesPairing();
        if (!current()) return;
        foldersAction("add", [this.worker(), pairing.code]);
      } catch {
        if (current()) feedback("attention", t("No se pudo compartir la carpeta."), "folders");
      }
    });
  }

  private async readCompany(): Promise<void> {
    const newest = this.reads.next();
    try {
      const answer = await getDesktopFiles();
      if (!newest()) return;
      this.store.update({ folders: { ...this.store.snapshot().folders, company: answer.items } });
    } catch {
      // The list stays as it was.
    }
  }

  // The panel, while the folders view is shown: follows "velkor-local-folders", reads the
  // company's list now and every 10 s, asks the native side for its list, and says the app is
  // needed when none has come after 1.5 s.
  private mount(): () => void {
    this.panel.next();
    this.reads.drop();
    this.store.keep({ folders: kNoFolders });
    const listener = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (!isLocalFolders(detail)) return;
      const before = this.store.snapshot().folders.native;
      this.store.update({ folders: { ...this.store.snapshot().folders, native: detail } });
      // The panel shows the app's failure; a new one is said too.
      if (detail.error !== null && detail.error !== before?.error) feedback("attention", detail.error);
      // The app's list changed (a folder added or removed): a company list read before it may
      // not have it, so only reads from now on show.
      this.reads.drop();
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
      this.panel.next();
      this.reads.drop();
      this.adding.forget();
      window.removeEventListener("velkor-local-folders", listener);
      refresh.stop();
      wait?.stop();
    };
  }
}
