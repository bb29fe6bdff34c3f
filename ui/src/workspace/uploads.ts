// Uploads: files picked in the chat or dropped on the notch go to the conversation as attachments;
// a file dragged over the collapsed notch opens the chat, and leaving without a drop folds it again.
import { workspaceEnded } from "./api";
import { feedback } from "./feedback";
import { uploadAttachment, uploadRefused } from "./pending";
import type { PresentationController } from "./presentation";
import type { Store, UploadProblem } from "./store";
import type { TasksController } from "./tasks";
import { problemText } from "./parts";
import { t } from "./texts";

export class UploadsController {
  private dragOpened = false;
  private picks = 0;
  // The picks whose uploads have not all ended yet.
  private readonly running = new Set<number>();

  constructor(
    private readonly store: Store,
    private readonly tasks: TasksController,
    private readonly presentation: PresentationController,
  ) {}

  // Each file of a pick is its own upload: a file refused or failed is named on its own, and every
  // other file still goes out, once. Refused files need no conversation, so they are told apart
  // before one is asked for.
  async upload(files: File[]): Promise<void> {
    if (this.store.snapshot().locked) {
      feedback("attention", t("No se puede adjuntar: tu empresa ha bloqueado este espacio."), "here");
      return;
    }
    const pick = (this.picks += 1);
    this.running.add(pick);
    let named = 0;
    const sent: string[] = [];
    let last = "";
    // Once the workspace ended a pick's late failures are its own end, not the person's news.
    const say = (name: string, reason: UploadProblem["reason"]) => {
      if (workspaceEnded()) return;
      named += 1;
      last = problemText({ name, reason, pick });
      this.store.update({ uploadProblems: [...this.store.snapshot().uploadProblems, { name, reason, pick }] });
    };
    // A new pick clears only what picks already ended named: a pick still uploading keeps its bad
    // files named (even those named later) until a pick made after its end.
    const kept = this.store.snapshot().uploadProblems.filter((problem) => this.running.has(problem.pick));
    this.store.update({ uploading: this.store.snapshot().uploading + 1, uploadProblems: kept });
    try {
      const going = files.filter((file) => !uploadRefused(file));
      for (const file of files) if (uploadRefused(file)) say(file.name, "refused");
      if (going.length === 0) return;
      let session: string;
      try {
        session = await this.tasks.ensureSession();
      } catch {
        for (const file of going) say(file.name, "failed");
        return;
      }
      for (const file of going) {
        try {
          await uploadAttachment(session, file);
          sent.push(file.name);
        } catch {
          say(file.name, "failed");
        }
      }
    } finally {
      this.running.delete(pick);
      this.store.update({ uploading: this.store.snapshot().uploading - 1 });
      // The chat shows the end where "Subiendo archivos…" was, and the live region says it.
      if (!workspaceEnded()) {
        const went = sent.length === 0 ? "" : sent.length === 1 ? t("Se adjuntó «{name}».", { name: sent[0] }) : t("Se adjuntaron {count} archivos.", { count: sent.length });
        const lost = named === 0 ? "" : named === 1 ? last : t("No se adjuntaron {count} archivos.", { count: named });
        if (went || lost) feedback(named > 0 ? "attention" : "done", [went, lost].filter(Boolean).join(" "), "chat");
      }
    }
  }

  dragEntered(event: DragEvent): void {
    const s = this.store.snapshot();
    if (s.phase !== "workspace" || s.expanded || !event.dataTransfer?.types.includes("Files")) return;
    this.dragOpened = true;
    this.presentation.expand("chat", false);
  }

  dragLeft(event: DragEvent): void {
    // Leaving the page, not moving between its elements.
    if (event.relatedTarget !== null || !this.dragOpened) return;
    this.dragOpened = false;
    this.presentation.collapse(false);
  }

  dropped(event: DragEvent): void {
    this.dragOpened = false;
    const files = [...(event.dataTransfer?.files ?? [])];
    if (this.store.snapshot().phase !== "workspace" || files.length === 0) return;
    event.preventDefault();
    this.presentation.expand("chat", false);
    void this.upload(files);
  }
}
