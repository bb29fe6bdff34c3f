// The workspace page in the notch: the handshake first, then the console and the native events.
import "./focus.css";
import "./native-workspace.css";
import { watchVisibility } from "./bridge";
import { handshake } from "./workspace/bridge";
import { WorkspaceConsole } from "./workspace/console";
import { workspaceAddress } from "./workspace/native";
import { language } from "./workspace/texts";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");
// A malformed workspace address stops the page here.
workspaceAddress();

document.documentElement.lang = language();
const workspace = new WorkspaceConsole(root);
const { presentation, updates, desktop, uploads } = workspace;

function listen(): void {
  watchVisibility(() => workspace.visibilityChanged());
  window.addEventListener("velkor-native-update", () => updates.changed());
  window.addEventListener("velkor-desktop-state", (event) => desktop.accept((event as CustomEvent).detail));
  window.addEventListener("velkor-open-chat", () => presentation.expand("chat", false));
  window.addEventListener("velkor-open-delivery", () => workspace.openLatestDelivery());
  window.addEventListener("velkor-open-panel", (event) => presentation.openPanel((event as CustomEvent).detail));
  window.addEventListener("velkor-collapse-notch", () => presentation.collapse(false));
  window.addEventListener("velkor-open-switcher", () => presentation.openSwitcher());
  window.addEventListener("velkor-open-notifications", () => presentation.expand("home", false));
  window.addEventListener("velkor-open-desktop", () => presentation.expand("desktop", false));
  for (const name of ["pointerdown", "wheel", "input"]) {
    document.addEventListener(name, () => presentation.interacted(), { passive: true });
  }
  // The engine repeats the last pointer move when the content changes under a resting pointer;
  // only a move to somewhere else counts as use.
  let pointer = "";
  document.addEventListener("pointermove", (event) => {
    const at = `${event.screenX},${event.screenY}`;
    if (at !== pointer) presentation.interacted();
    pointer = at;
  }, { passive: true });
  document.addEventListener("keydown", (event) => {
    presentation.interacted();
    if (workspace.shortcutKey(event)) return;
    if (event.key === "Escape") workspace.escape(event);
  });
  document.addEventListener("dragenter", (event) => uploads.dragEntered(event));
  document.addEventListener("dragleave", (event) => uploads.dragLeft(event));
  document.addEventListener("dragover", (event) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  });
  document.addEventListener("drop", (event) => uploads.dropped(event));
  new ResizeObserver(() => presentation.remeasure()).observe(root!);
  new MutationObserver(() => presentation.remeasure()).observe(root!, { childList: true, subtree: true, characterData: true });
  window.addEventListener("pagehide", () => workspace.leave());
}

// Nothing is shown before the handshake has settled.
void handshake().then(() => {
  listen();
  void workspace.start();
});
