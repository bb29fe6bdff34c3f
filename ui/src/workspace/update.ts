// The updater's state as the page reads it: the notice on the home views and the update row.
import { t } from "./texts";

export const kPhases = ["disabled", "idle", "checking", "up-to-date", "available", "downloading", "ready", "installing", "error", "blocked", "unsupported", "manual"] as const;
export const kCodes = ["trust_unconfigured", "busy", "activity_unknown", "network", "signature", "invalid_release", "install_failed", "unsupported_package"] as const;
export type Phase = (typeof kPhases)[number];
export type Code = (typeof kCodes)[number];

export interface UpdateState {
  code: Code | null;
  current_version: string;
  notes: string | null;
  percent: number | null;
  phase: Phase;
  version: string | null;
}

const kVersion = /^\d{1,8}\.\d{1,8}\.\d{1,8}$/;

export function parseUpdateState(value: unknown): UpdateState | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort().join(",");
  if (keys !== "code,current_version,notes,percent,phase,version") return null;
  const { code, current_version: current, notes, percent, phase, version } = record;
  if (!(kPhases as readonly unknown[]).includes(phase)) return null;
  if (typeof current !== "string" || !kVersion.test(current)) return null;
  if (version !== null && (typeof version !== "string" || !kVersion.test(version))) return null;
  if (percent !== null && (!Number.isInteger(percent) || (percent as number) < 0 || (percent as number) > 100)) return null;
  if (notes !== null && (typeof notes !== "string" || notes.length > 1000)) return null;
  if (code !== null && !(kCodes as readonly unknown[]).includes(code)) return null;
  return record as unknown as UpdateState;
}

export const readUpdateState = (): UpdateState | null => parseUpdateState(window.__VELKOR_UPDATE_STATE);

export type NoticeKind = "available" | "downloading" | "deferred" | "installing" | "manual" | "signature" | "failed";

// Which notice the home views show; null for none.
export function noticeFor(state: UpdateState | null, intent: boolean, busy: boolean, snoozed: boolean): NoticeKind | null {
  if (!state) return null;
  switch (state.phase) {
    case "available":
      return intent ? "downloading" : snoozed ? null : "available";
    case "downloading":
      return intent ? "downloading" : null;
    case "ready":
    case "blocked":
      if (intent) return busy ? "deferred" : "installing";
      return snoozed ? null : "available";
    case "installing":
      return "installing";
    case "manual":
      return snoozed ? null : "manual";
    case "error":
      if (state.code === "signature" || state.code === "invalid_release") return snoozed ? null : "signature";
      return intent ? "failed" : null;
    default:
      return null;
  }
}

export const kPackagePath = "/downloads/VelkorBot-linux-x86_64.deb";

export function noticeTitle(state: UpdateState): string {
  return state.version ? t("Hay una versión nueva de VelkorBot ({version})", { version: state.version }) : t("Actualización de VelkorBot");
}

export function noticeText(kind: NoticeKind, state: UpdateState): string {
  switch (kind) {
    case "available":
      return state.notes ?? "";
    case "downloading":
      return t("Descargando la actualización…") + (state.percent !== null ? ` ${state.percent} %` : "");
    case "deferred":
      return t("Se actualizará cuando termines.");
    case "installing":
      return t("Actualizando… VelkorBot se reiniciará en un momento.");
    case "failed":
      return t("No se pudo completar la actualización. Puedes volver a intentarlo desde Ajustes.");
    case "signature":
      return t("Hay una versión nueva, pero no ha superado la verificación de seguridad. No se instalará.");
    case "manual":
      return t("Descarga la nueva versión desde tu servidor.");
  }
}

// ---- Snooze ---------------------------------------------------------------------------------

const kSnoozeKey = "velkor.update.later";
const kDay = 24 * 60 * 60 * 1000;

export function snoozeKey(state: UpdateState): string {
  return `${state.phase === "error" ? "error:" : "version:"}${state.version ?? ""}`;
}

export function isSnoozed(state: UpdateState | null, now = Date.now()): boolean {
  if (!state) return false;
  try {
    const saved = JSON.parse(localStorage.getItem(kSnoozeKey) ?? "null");
    if (typeof saved !== "object" || saved === null) return false;
    const { key, until } = saved as { key: unknown; until: unknown };
    return key === snoozeKey(state) && typeof until === "number" && until > now && until - now <= kDay;
  } catch {
    return false;
  }
}

export function snooze(state: UpdateState, now = Date.now()): void {
  const key = snoozeKey(state).slice(0, 64);
  try {
    localStorage.setItem(kSnoozeKey, JSON.stringify({ key, until: now + kDay }));
  } catch {
    // Storage refused: the notice simply comes back.
  }
}

// ---- The update row -------------------------------------------------------------------------

const kCodeTexts: Record<Code, string> = {
  busy: "Espera a que termine tu tarea.",
  activity_unknown: "Vuelve a tu conversación antes de actualizar.",
  network: "No se pudo comprobar la actualización.",
  signature: "No se pudo verificar la actualización.",
  invalid_release: "No se pudo verificar la actualización.",
  install_failed: "No se pudo instalar la actualización.",
  trust_unconfigured: "La actualización no está configurada.",
  unsupported_package: "Actualiza con el instalador de tu sistema.",
};
const kPhaseTexts: Partial<Record<Phase, string>> = {
  idle: "Busca una nueva versión",
  checking: "Buscando actualización…",
  "up-to-date": "Tienes la última versión",
  available: "Actualización disponible",
  downloading: "Descargando actualización…",
  ready: "Lista para instalar",
  installing: "Instalando actualización…",
  manual: "Descarga la nueva versión desde tu servidor.",
  error: kCodeTexts.network,
  blocked: kCodeTexts.network,
};

export interface UpdateRow {
  versions: string;
  status: string;
  percent: number | null;
  action: "install" | "download" | "check";
  label: string;
  disabled: boolean;
  packageLink: boolean;
}

export function updateRow(state: UpdateState | null): UpdateRow | null {
  if (!state || state.phase === "disabled" || state.phase === "unsupported") return null;
  const action = state.phase === "ready" ? "install" : state.phase === "available" ? "download" : "check";
  return {
    versions: state.version ? `${state.current_version} → ${state.version}` : state.current_version,
    status: t((state.code ? kCodeTexts[state.code] : undefined) ?? kPhaseTexts[state.phase] ?? ""),
    percent: state.phase === "downloading" ? state.percent : null,
    action,
    label: t({ install: "Instalar actualización", download: "Descargar actualización", check: "Buscar actualizaciones" }[action]),
    disabled: ["checking", "downloading", "installing", "blocked"].includes(state.phase),
    packageLink: state.phase === "manual",
  };
}
