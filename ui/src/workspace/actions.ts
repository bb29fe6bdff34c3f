// The named actions the views may call; the controllers carry them out. Views and the modules
// loaded on demand know the store's snapshot and this list, nothing else of the page.
import type { TaskSnapshot } from "./notifier";
import type { View } from "./store";
import type { NoticeKind, UpdateRow } from "./update";

export interface Actions {
  // Start-up
  cornerAction(): void;
  reviewConnection(): void;
  // The notch
  expand(view: View | null, instant: boolean): void;
  collapse(instant: boolean): void;
  pickFromSwitcher(view: View): void;
  pointerEntered(event: PointerEvent): void;
  pointerLeft(): void;
  // Tasks, the chat and deliveries
  keepPrompt(text: string): void;
  keepConnectorSlug(text: string): void;
  send(): void;
  upload(files: File[]): void;
  openReview(task: TaskSnapshot | null): void;
  closeReview(): void;
  saveDelivery(): void;
  shareDelivery(): void;
  decideApproval(id: string, approve: boolean): void;
  decideDraft(id: string, approve: boolean): void;
  // Updates
  updateNow(): void;
  dismissNotice(kind: NoticeKind): void;
  runUpdateRow(action: UpdateRow["action"]): void;
  // Desktop and folders
  startDesktop(): void;
  stopDesktop(): void;
  addFolder(): void;
  removeFolder(id: string): void;
  openFolderSettings(which: "files" | "full"): void;
  // Settings
  toggleShortcutRecording(): void;
  resetShortcut(): void;
  setNotifications(enabled: boolean): void;
  openNotificationSettings(): void;
  setLanguage(value: string): void;
  connectConnector(): void;
  copyConnectorLink(): void;
  signOut(): void;
}
