// The workspace page in the notch: the handshake first, then the console and the native events.
import "./focus.css";
import "./native-workspace.css";
import { watchVisibility } from "./bridge";
import { handshake } from "./workspace/bridge";
import { WorkspaceConsole } from "./workspace/console";
import { shortcutKey } from "./workspace/views";
import { workspaceAddress } from "./workspace/native";
import { language } from "./workspace/texts";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");
// A malformed workspace address stops the page here.
workspaceAddress();

document.documentElement.lang = language();
const workspace = new WorkspaceConsole(root);

function listen(): void {
  watchVisibility(() => workspace.visibilityChanged());
  window.addEventListener("velkor-native-update", () => workspace.updateChanged());
  window.addEventListener("velkor-desktop-state", (event) => workspace.acceptDesktopState((event as CustomEvent).detail));
  window.addEventListener("velkor-open-chat", () => workspace.expand("chat", false));
  window.addEventListener("velkor-open-delivery", () => workspace.openReview(workspace.latestDelivery()));
  window.addEventListener("velkor-open-panel", (event) => workspace.openPanel((event as CustomEvent).detail));
  window.addEventListener("velkor-collapse-notch", () => workspace.collapse(false));
  window.addEventListener("velkor-open-switcher", () => workspace.openSwitcher());
  window.addEventListener("velkor-open-notifications", () => workspace.expand("home", false));
  window.addEventListener("velkor-open-desktop", () => workspace.expand("desktop", false));
  for (const name of ["pointerdown", "wheel", "input"]) {
    document.addEventListener(name, () => workspace.interacted(), { passive: true });
  }
  // The engine repeats the last pointer move when the content changes under a resting pointer;
  // only a move to somewhere else counts as use.
  let pointer = "";
  document.addEventListener("pointermove", (event) => {
    const at = `${event.screenX},${event.screenY}`;
    if (at !== pointer) workspace.interacted();
    pointer = at;
  }, { passive: true });
  document.addEventListener("keydown", (event) => {
    workspace.interacted();
    if (shortcutKey(workspace, event)) return;
    if (event.key === "Escape") workspace.escape(event);
  });
  document.addEventListener("dragenter", (event) => workspace.dragEntered(event));
  document.addEventListener("dragleave", (event) => workspace.dragLeft(event));
  document.addEventListener("dragover", (event) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  });
  document.addEventListener("drop", (event) => workspace.dropped(event));
  new ResizeObserver(() => workspace.remeasure()).observe(root!);
  new MutationObserver(() => workspace.remeasure()).observe(root!, { childList: true, subtree: true, characterData: true });
  window.addEventListener("pagehide", () => workspace.leave());
}

// Nothing is shown before the handshake has settled.
void handshake().then(() => {
  listen();
  void workspace.start();
});
