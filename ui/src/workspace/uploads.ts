// Uploads: files picked in the chat or dropped on the notch go to the conversation as attachments;
// a file dragged over the collapsed notch opens the chat, and leaving without a drop folds it again.
import { feedback } from "./feedback";
import { uploadAttachment } from "./pending";
import type { PresentationController } from "./presentation";
import type { Store } from "./store";
import type { TasksController } from "./tasks";

export class UploadsController {
  private dragOpened = false;

  constructor(
    private readonly store: Store,
    private readonly tasks: TasksController,
    private readonly presentation: PresentationController,
  ) {}

  async upload(files: File[]): Promise<void> {
    if (this.store.snapshot().locked) {
      feedback("attention");
      return;
    }
    this.store.update({ uploading: this.store.snapshot().uploading + 1 });
    try {
      const session = await this.tasks.ensureSession();
      for (const file of files) await uploadAttachment(session, file);
    } catch {
      feedback("attention");
    } finally {
      this.store.update({ uploading: this.store.snapshot().uploading - 1 });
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
