// View parts shown by the main views and by the settings: the update row and the locked note.
import type { Actions } from "./actions";
import { companyOrigin } from "./native";
import type { Snapshot, UploadProblem } from "./store";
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
  // Not a live region: the lock's coming and going is said once when it happens.
  return h("p", { className: "locked", id: "locked" }, t("Tu empresa ha bloqueado este espacio. Tus tareas en curso siguen; no puedes empezar nuevas."));
}

// The words for a picked file that did not go out, as the chat lists it and the live region says it.
export function problemText(problem: UploadProblem): string {
  return problem.reason === "refused"
    ? t("No se adjuntó «{name}»: está vacío o supera 8 MiB.", { name: problem.name })
    : t("No se pudo adjuntar «{name}».", { name: problem.name });
}
