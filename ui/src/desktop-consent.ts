import "./desktop-consent.css";
import type { Command, CommandArgs, CommandKey, OnlyKeys } from "./commands";
import { createCompanion, createSwipeSurface, focusQuietly, invoke, prefersReducedMotion } from "./focus";

const kNoView = "Open the trusted native consent view.";
const kFailed = "No se pudo completar el permiso. Comprueba los ajustes o cancela para empezar de nuevo.";
const kBackLabel = "Volver a VelkorBot y cancelar el permiso";
const kPollMs = 2_000;
const kLeaveMs = 120;

type Duration = "hour" | "day" | "never";
// "never" grants the longest consent the native side accepts: 24 hours, the same as "day".
const kDurationSeconds: Record<Duration, number> = { hour: 3600, day: 86400, never: 86400 };

interface Status {
  company: string;
  platform: string;
  supported: boolean;
  accessibility: boolean;
  screen_capture: boolean;
  active: boolean;
}

function readStatus(value: unknown): Status {
  const record = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    company: typeof record.company === "string" ? record.company : "",
    platform: typeof record.platform === "string" ? record.platform : "",
    supported: record.supported === true,
    accessibility: record.accessibility === true,
    screen_capture: record.screen_capture === true,
    active: record.active === true,
  };
}

function validPresentation(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0;
}

// Every desktop command carries the presentation the native side gave this page instance.
type ConsentCommand = Extract<Command, `desktop_${string}`>;
type ConsentKey<C extends ConsentCommand> = Exclude<CommandKey<C>, "presentation">;
type ConsentArgs<C extends ConsentCommand> = { [K in ConsentKey<C>]?: unknown };

function send<C extends ConsentCommand, A extends object = ConsentArgs<C>>(
  command: C,
  args: OnlyKeys<A, ConsentKey<C>> = {} as OnlyKeys<A, ConsentKey<C>>,
): Promise<unknown> {
  const presentation = window.__VELKOR_DESKTOP_PRESENTATION;
  if (!validPresentation(presentation)) return Promise.reject(kNoView);
  // The keys were held to the command's above; the presentation is one of them.
  return invoke(command, { ...args, presentation } as OnlyKeys<CommandArgs<C>, CommandKey<C>>);
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  node.append(...children);
  return node;
}

function icon(path: string, className = "icon"): SVGSVGElement {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 16 16");
  svg.setAttribute("class", className);
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  const line = document.createElementNS(ns, "path");
  line.setAttribute("d", path);
  svg.append(line);
  return svg;
}

const found = document.querySelector("main.desktop-surface");
if (!(found instanceof HTMLElement)) throw new Error("The VelkorBot consent page is incomplete.");
const root: HTMLElement = found;

// The dialog, built once.
const back = element("button", { type: "button", class: "back", "data-action": "stop", "aria-label": kBackLabel, title: kBackLabel }, icon("M10 3.5 5.5 8l4.5 4.5"));
const heading = element("h1", { id: "desktop-heading" }, "VelkorBot quiere usar este ordenador");
const indicator = element("span", { id: "desktop-mascot", class: "desktop-mascot" }, icon("M2.5 3.5h11v7h-11zM6 13.5h4M8 10.5v3", "monitor"));
const header = element("header", { class: "desktop-header" }, back, heading, indicator);
const company = element("p", { class: "desktop-company" });

interface Step {
  item: HTMLLIElement;
  title: HTMLElement;
  state: HTMLElement;
  label: string;
}
const stepRows: [string, string, string, string, string][] = [
  ["screen", "Ver la pantalla", "Tu sesión de escritorio abierta", "Grabación de pantalla", "M2.5 3.5h11v7h-11zM6 13.5h4M8 10.5v3"],
  ["access", "Mover el ratón y escribir", "Control del teclado y el ratón", "Accesibilidad", "M5 2.5v8.5l2.2-2 1.6 3.5 1.4-.6-1.6-3.4h3z"],
  ["consent", "Tu permiso", "Lo das tú con el botón Permitir", "Lo das tú con el botón Permitir", "M8 2 3 4v4c0 3 2.2 5.2 5 6 2.8-.8 5-3 5-6V4z"],
];
const steps = new Map<string, Step & { windowsTitle: string; otherTitle: string }>();
const stepList = element("ol", { class: "desktop-steps" });
for (const [key, label, windowsTitle, otherTitle, glyph] of stepRows) {
  const title = element("span", { class: "step-title" });
  const state = element("span", { class: "step-state" });
  const item = element(
    "li",
    { "data-step": key, "data-state": "todo" },
    element("span", { class: "step-glyph" }, icon(glyph), icon("M3.5 8.5 6.5 11.5 12.5 4.5", "check")),
    element("span", { class: "step-text" }, element("b", {}, label), title, state),
  );
  stepList.append(item);
  steps.set(key, { item, title, state, label, windowsTitle, otherTitle });
}

const status = element("p", { class: "desktop-status", role: "status", "aria-live": "polite" });
const permissions = element("button", { type: "button", class: "secondary", "data-action": "permissions" }, "Abrir Ajustes del Sistema");
const restart = element("button", { type: "button", class: "secondary", "data-action": "restart" }, "Reiniciar VelkorBot");
restart.hidden = true;
const refresh = element("button", { type: "button", class: "link", "data-action": "refresh" }, "Comprobar de nuevo");
const next = element("div", { class: "desktop-next" }, status, element("div", { class: "desktop-next-actions" }, permissions, restart, refresh));

const radios = new Map<Duration, HTMLInputElement>();
const choices = element("div", { class: "duration-choices" });
for (const [value, text] of [["hour", "1 hora"], ["day", "24 horas"], ["never", "Nunca caduca"]] as [Duration, string][]) {
  const radio = element("input", { type: "radio", name: "desktop-duration", value });
  radios.set(value, radio);
  choices.append(element("label", { class: "duration" }, radio, element("span", {}, text)));
}
const durations = element("fieldset", { class: "desktop-durations" }, element("legend", {}, "Permitir durante"), choices);
const hint = element("p", { class: "desktop-hint" }, "Puedes retirarlo cuando quieras desde el notch");
hint.hidden = true;
const allow = element(
  "button",
  { type: "button", class: "primary", "data-action": "allow", "aria-label": "Permitir usar este equipo", "aria-keyshortcuts": "Control+Enter Meta+Enter" },
  "Permitir",
);
const actions = element("div", { class: "desktop-actions" }, element("div", { class: "desktop-choice" }, durations, hint), allow);

const dialog = element(
  "section",
  { id: "desktop-consent", class: "desktop-dialog", role: "dialog", "aria-modal": "true", "aria-labelledby": "desktop-heading", "aria-busy": "false" },
  header,
  company,
  stepList,
  next,
  actions,
);
dialog.hidden = true;
root.append(dialog);

const companion = createCompanion(indicator, { mood: "idle", decorative: true, size: 32 });
let reactionRevision = 0;
const react = (gesture: string) => companion.react(gesture, ++reactionRevision);

// Flow state.
let generation = 0;
let busy = false;
let stopping = false;
let permissionsOpened = false;
let record: Status | null = null;
let presentation: unknown = undefined;
let shuttingDown = false;

const shown = () => !dialog.hidden;
const presentationUnchanged = () => Object.is(window.__VELKOR_DESKTOP_PRESENTATION, presentation);
const ready = (r: Status) => r.accessibility && r.screen_capture;
const selectedDuration = (): Duration => ([...radios].find(([, radio]) => radio.checked)?.[0] ?? "hour");

function setStatus(text: string): void {
  status.textContent = text;
}

function renderSteps(current: Status | null): void {
  const familiar = current?.platform === "windows" || current?.platform === "linux";
  const done: Record<string, boolean> = {
    screen: current?.screen_capture ?? false,
    access: current?.accessibility ?? false,
    consent: current?.active ?? false,
  };
  for (const [key, step] of steps) {
    const isDone = done[key]!;
    const title = familiar || current === null ? step.windowsTitle : step.otherTitle;
    step.title.textContent = title;
    step.state.textContent = isDone ? "Listo" : key === "consent" ? "Al pulsar Permitir" : "Pendiente";
    step.item.dataset.state = isDone ? "done" : "todo";
    step.item.setAttribute("aria-label", `${step.label} (${title}): ${isDone ? "listo" : "pendiente"}`);
  }
}

function apply(next: Status): void {
  record = next;
  company.textContent = next.company;
  const isReady = ready(next);
  const familiar = next.platform === "windows" || next.platform === "linux";
  permissions.hidden = familiar || !next.supported || isReady;
  restart.hidden = !(permissionsOpened && next.supported && !familiar && !next.screen_capture);
  if (!restart.hidden && next.accessibility) permissions.hidden = true;
  const missing = [!next.screen_capture && "Grabación de pantalla", !next.accessibility && "Accesibilidad"].filter(Boolean).join(" y ");
  if (!next.supported) setStatus("Este ordenador aún no se puede controlar desde VelkorBot.");
  else if (next.active) setStatus("Permiso activo. Usa Detener para finalizarlo.");
  else if (next.platform === "linux")
    setStatus(isReady ? "Tu sesión de escritorio está lista. Elige cuánto tiempo y pulsa Permitir." : "Abre VelkorBot en tu sesión gráfica (X11 o Xwayland); se comprobará solo.");
  else if (next.platform === "windows")
    setStatus(isReady ? "Tu sesión Windows está lista. Elige cuánto tiempo y pulsa Permitir." : "Abre VelkorBot en tu sesión Windows desbloqueada; se comprobará solo.");
  else if (isReady) setStatus("Los permisos del sistema están listos. Elige cuánto tiempo y pulsa Permitir.");
  else if (restart.hidden) setStatus(`Falta ${missing} en Ajustes del Sistema. Ábrelo, actívalo para VelkorBot y vuelve: se comprobará solo.`);
  else setStatus(`Si ya activaste ${missing}, reinicia VelkorBot para aplicarlo.`);
  renderSteps(next);
  dialog.dataset.ready = String(isReady && next.supported && !next.active);
  allow.hidden = !next.supported;
}

function refreshButtons(): void {
  const r = record;
  allow.disabled = !(presentationUnchanged() && !stopping && !busy && r && r.supported && ready(r) && !r.active);
  permissions.disabled = busy || r?.active === true || r?.supported !== true;
  refresh.disabled = busy || r?.active === true;
  back.disabled = stopping;
  dialog.setAttribute("aria-busy", String(busy));
}

function hide(): void {
  dialog.hidden = true;
}

// The dialog fades out before the notch takes the workspace back.
async function leave(instant: boolean): Promise<boolean> {
  if (shuttingDown) return false;
  if (instant || document.visibilityState === "hidden" || prefersReducedMotion()) return true;
  root.dataset.leaving = "true";
  await new Promise((resolve) => window.setTimeout(resolve, kLeaveMs));
  delete root.dataset.leaving;
  return !shuttingDown;
}

async function leaveAndReturn(flow: number, instant: boolean): Promise<void> {
  if (!(await leave(instant)) || flow !== generation) return;
  await send("desktop_return");
  if (flow !== generation) return;
  hide();
}

async function run<C extends ConsentCommand, A extends object>(command: C, args: OnlyKeys<A, ConsentKey<C>>, instant: boolean): Promise<void> {
  if (busy || !presentationUnchanged()) return;
  const granting = command === "desktop_consent";
  if (granting && (!shown() || stopping || !record || !record.supported || !ready(record) || record.active)) return;
  if (command === "desktop_permissions") permissionsOpened = true;
  busy = true;
  if (granting) setStatus("Activando el control de este equipo…");
  else if (command === "desktop_permissions") setStatus("Abriendo los permisos del sistema…");
  else {
    setStatus("Comprobando los permisos de este equipo…");
    react("desktop");
  }
  refreshButtons();
  const flow = generation;
  try {
    if (granting) {
      await send(command, args);
      if (flow !== generation) return;
      apply({ ...record!, active: true });
      react("acknowledge");
      back.setAttribute("aria-label", "Detener y volver a VelkorBot");
      back.title = "Detener y volver a VelkorBot";
      await leaveAndReturn(flow, instant);
      return;
    }
    const answer = readStatus(await send(command, args));
    if (flow !== generation) return;
    apply(answer);
    if (command === "desktop_pair_pending" && answer.active) {
      setStatus("Acceso a este ordenador reanudado · sin caducidad.");
      react("acknowledge");
      await leaveAndReturn(flow, instant);
    }
  } catch {
    if (flow !== generation) return;
    react("attention");
    setStatus(kFailed);
  } finally {
    if (flow === generation) {
      busy = false;
      refreshButtons();
    }
  }
}

function grant(instant: boolean): void {
  const duration = selectedDuration();
  void run(
    "desktop_consent",
    { approved: true, mode: "standard", duration, durationSeconds: kDurationSeconds[duration] },
    instant,
  );
}

async function stop(instant: boolean): Promise<void> {
  if (!shown() || stopping || !presentationUnchanged()) return;
  react("unlink");
  stopping = true;
  busy = true;
  const flow = ++generation;
  refreshButtons();
  try {
    if (!(await leave(instant)) || flow !== generation) return;
    await send("desktop_stop");
    if (flow !== generation) return;
    hide();
    record = null;
  } catch {
    if (flow !== generation) return;
    react("attention");
    setStatus("No se pudo cerrar el permiso. Inténtalo otra vez.");
  } finally {
    if (flow === generation) {
      busy = false;
      stopping = false;
      refreshButtons();
    }
  }
}

function poll(): void {
  const r = record;
  if (!shown() || busy || stopping || !r || !r.supported || r.active || ready(r) || !presentationUnchanged()) return;
  const flow = generation;
  send("desktop_permission_status").then(
    (answer) => {
      if (flow !== generation || busy) return;
      apply(readStatus(answer));
      refreshButtons();
    },
    () => undefined,
  );
}

// Nothing announces a replaced presentation number: the poll's ticks and a window focus look for
// it, so that the buttons stop looking usable.
function tick(): void {
  if (!presentationUnchanged()) refreshButtons();
  poll();
}

function startFlow(): void {
  generation += 1;
  busy = false;
  stopping = false;
  permissionsOpened = false;
  presentation = window.__VELKOR_DESKTOP_PRESENTATION;
  record = null;
  radios.get("hour")!.checked = true;
  hint.hidden = true;
  restart.hidden = true;
  permissions.hidden = false;
  allow.hidden = false;
  back.setAttribute("aria-label", kBackLabel);
  back.title = kBackLabel;
  company.textContent = "";
  renderSteps(null);
  delete dialog.dataset.ready;
  dialog.hidden = false;
  focusQuietly(back);
  setStatus("Verificando la petición de tu empresa…");
  react("desktop");
  refreshButtons();
  const flow = generation;
  if (flow === generation) void run("desktop_pair_pending", {}, false);
}

const listeners = new AbortController();
const listen = { signal: listeners.signal };
window.addEventListener("velkor-desktop-consent", startFlow, listen);
window.addEventListener("focus", tick, listen);
back.addEventListener("click", (event) => void stop(event.detail === 0), listen);
allow.addEventListener("click", (event) => grant(event.detail === 0), listen);
permissions.addEventListener("click", () => void run("desktop_permissions", { approved: true }, false), listen);
refresh.addEventListener("click", () => void run("desktop_permission_status", {}, false), listen);
restart.addEventListener("click", () => void send("desktop_restart").catch(() => undefined), listen);
choices.addEventListener("change", () => {
  hint.hidden = selectedDuration() !== "never";
}, listen);
dialog.addEventListener(
  "keydown",
  (event) => {
    if (event.key !== "Enter" || !(event.ctrlKey || event.metaKey)) return;
    event.preventDefault();
    const focused = document.activeElement;
    const onChoice = focused === allow || [...radios.values()].includes(focused as HTMLInputElement);
    if (!event.repeat && !event.isComposing && onChoice && !allow.disabled) grant(true);
  },
  listen,
);
document.addEventListener(
  "keydown",
  (event) => {
    if (event.key === "Escape" && shown()) void stop(true);
  },
  listen,
);
const pollTimer = window.setInterval(tick, kPollMs);
const swipe = createSwipeSurface({
  element: header,
  axis: "y",
  identity: () => `${generation}:${String(presentation)}`,
  enabled: () => shown() && !stopping && presentationUnchanged(),
  onSwipe: (direction) => {
    if (direction === "up") void stop(false);
  },
});

window.addEventListener(
  "pagehide",
  () => {
    shuttingDown = true;
    listeners.abort();
    window.clearInterval(pollTimer);
    generation += 1;
    swipe.destroy();
    dialog.remove();
    companion.destroy();
  },
  { once: true },
);

window.dispatchEvent(new Event("velkor-desktop-consent"));
