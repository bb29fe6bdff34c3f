// The review dialog of a delivery, loaded when a delivery is first opened for review: the result
// with its save and share actions.
import "./ReviewModal.css";
import { saveDelivery, shareDelivery } from "./bridge";
import type { WorkspaceConsole } from "./console";
import { feedback } from "./console";
import { h } from "./dom";
import { t } from "./texts";

export function reviewDialog(c: WorkspaceConsole): HTMLElement {
  const task = c.reviewTask!;
  const bytes = new TextEncoder().encode(task.result);
  let open = true;
  const stillWanted = () => open && c.reviewTask === task;
  const status = h("p", { className: "review-status", role: "status" });
  const act = async (what: () => Promise<string>) => {
    try {
      status.textContent = t({ saved: "Guardado.", opened: "Compartido.", requested: "Descarga iniciada.", cancelled: "" }[await what()] ?? "");
    } catch {
      status.textContent = t("No se pudo completar.");
      feedback("attention");
    }
  };
  return h(
    "div",
    { className: "review", role: "dialog", "aria-label": t("Revisar la entrega") },
    h("pre", { className: "scroll" }, task.result),
    h("button", { type: "button", id: "save-delivery", onclick: () => void act(() => saveDelivery(`${task.id}.md`, bytes, stillWanted)) }, t("Guardar")),
    window.__VELKOR_WORKSPACE_SHARE
      ? h("button", { type: "button", id: "share-delivery", onclick: () => void act(() => shareDelivery(`${task.id}.md`, bytes, stillWanted)) }, t("Compartir"))
      : null,
    h("button", { type: "button", id: "close-review", onclick: () => { open = false; c.reviewTask = null; c.render(); } }, t("Cerrar")),
    status,
  );
}
