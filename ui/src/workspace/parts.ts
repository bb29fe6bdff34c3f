// View parts shown by the main views and by the settings: the update row and the locked note.
import type { Actions } from "./actions";
import { companyOrigin } from "./native";
import type { Snapshot } from "./store";
import { t } from "./texts";
import { kPackagePath, updateRow } from "./update";
import { h, type VNode } from "./vdom";

export function updateRowView(s: Snapshot, actions: Actions): VNode | null {
  const row = updateRow(s.update);
  if (!row) return null;
  return h(
    "div",
    { className: "update-row" },
    h("span", { className: "versions" }, row.versions),
    h("span", { className: "update-status" }, row.status),
    row.percent !== null ? h("span", { className: "percent" }, `${row.percent} %`) : null,
    row.packageLink ? h("a", { href: companyOrigin() + kPackagePath, target: "_blank", rel: "noopener" }, t("Descargar")) : null,
    h("button", { type: "button", id: "update-action", disabled: row.disabled, onclick: () => actions.runUpdateRow(row.action) }, row.label),
  );
}

export function lockedNote(): VNode {
  return h("p", { className: "locked", id: "locked", role: "status" }, t("Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas."));
}
