// The review dialog of a delivery, loaded when a delivery is first opened for review: the result
// with its save and share actions.
import "./ReviewModal.css";
import type { Actions } from "./actions";
import type { Snapshot } from "./store";
import { t } from "./texts";
import { h, type VNode } from "./vdom";

export function reviewDialog(s: Snapshot, actions: Actions): VNode {
  const task = s.reviewTask!;
  return h(
    "div",
    { className: "review", key: `review:${task.id}`, role: "dialog", "aria-label": t("Revisar la entrega") },
    h("pre", { className: "scroll" }, task.result),
    h("button", { type: "button", id: "save-delivery", onclick: () => actions.saveDelivery() }, t("Guardar")),
    window.__VELKOR_WORKSPACE_SHARE ? h("button", { type: "button", id: "share-delivery", onclick: () => actions.shareDelivery() }, t("Compartir")) : null,
    h("button", { type: "button", id: "close-review", onclick: () => actions.closeReview() }, t("Cerrar")),
    // Shown here; said once by the bar's live region.
    h("p", { className: "review-status" }, s.reviewStatus),
  );
}
