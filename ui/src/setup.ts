import {
  createCompanion,
  createSwipeSurface,
  focusQuietly,
  invoke,
  pageHidden,
  prefersReducedMotion,
  required,
  timeLimit,
  watchVisibility,
  type Connection,
} from "./focus";

const kIncomplete = "The VelkorBot setup page is incomplete.";
const kInitialStatus = "Tu clave abre el espacio de tu empresa.";
const kKeyMessage = "Introduce la clave VelkorBot que te ha dado tu empresa.";
const kDeadlineMs = 25_000;
const kIndicatorLabels: Record<Connection, string> = {
  disconnected: "Sin conectar",
  connecting: "Conectando con tu empresa",
  connected: "Conectado",
  failed: "Revisar la conexión",
};

const found = document.querySelector("main.native-notch");
if (!(found instanceof HTMLElement)) throw new Error(kIncomplete);
const root: HTMLElement = found;
const summary = required("summary", HTMLElement, kIncomplete);
const mascot = required("mascot", HTMLElement, kIncomplete);
const toggle = required("toggle", HTMLButtonElement, kIncomplete);
const panel = required("setup", HTMLElement, kIncomplete);
const form = required("connect", HTMLFormElement, kIncomplete);
const address = required("address", HTMLInputElement, kIncomplete);
const access = required("access", HTMLInputElement, kIncomplete);
const rememberOption = required("remember-option", HTMLElement, kIncomplete);
const remember = required("remember", HTMLInputElement, kIncomplete);
const signin = required("signin", HTMLButtonElement, kIncomplete);
const submit = required("submit", HTMLButtonElement, kIncomplete);
const status = required("status", HTMLElement, kIncomplete);
const quit = required("quit", HTMLButtonElement, kIncomplete);
const summaryLabel = document.getElementById("summary-label");
const summarySaid = document.getElementById("summary-said");

// This build keeps the key in the system's credential store on Windows, macOS and Linux alike.
let rememberAvailable = /Windows|Macintosh|Mac OS X|Linux/.test(navigator.userAgent);
let expanded = false;
let busy = false;
let alive = true;
let closing = false;
let expandGeneration = 0;
let connectGeneration = 0;
let retryAddress: string | null = null;
let retryCount = 0;
let retryTimer = 0;

// The start's first question goes out now, while the rest of the page is set up: its answer is read only
// once this module has run to the end.
void start();

const listeners = new AbortController();
const listen = { signal: listeners.signal };

const companion = createCompanion(mascot, { mood: "idle", label: kIndicatorLabels.disconnected, size: 32 });

function animated(): boolean {
  return !pageHidden() && !prefersReducedMotion();
}

// The status line lies outside the panel, so that its polite region is heard while the notch is folded;
// there it is kept for readers, and the panel shows it when it opens next.
function showStatus(text: string, visuallyHidden = false): void {
  status.textContent = text;
  status.classList.toggle("visually-hidden", visuallyHidden || panel.hidden);
}

// The bar names the state in words; a reader hears the change too, unless the status sentence written
// with it already says it (`said` false), so that nothing is said twice.
function setIndicator(state: Connection, said = true): void {
  companion.setConnection(state, animated());
  companion.setAccessibility(kIndicatorLabels[state], false);
  root.dataset.connection = state;
  if (summaryLabel) summaryLabel.textContent = kIndicatorLabels[state];
  if (said) sayState(state);
}

function sayState(state: Connection): void {
  // A new node each time: the same words after another outcome are said again.
  const words = document.createElement("span");
  words.textContent = kIndicatorLabels[state];
  summarySaid?.replaceChildren(words);
}

function setRememberAvailable(available: boolean): void {
  rememberAvailable = available;
  remember.checked = available;
  rememberOption.hidden = !available;
}

function setBusy(next: boolean): void {
  busy = next;
  form.setAttribute("aria-busy", String(next));
  address.readOnly = next;
  access.readOnly = next;
  remember.disabled = next;
  signin.disabled = next;
  submit.disabled = next;
  if (next) {
    submit.replaceChildren();
    submit.setAttribute("aria-label", "Conectando con tu empresa");
  } else {
    const arrow = document.createElement("span");
    arrow.className = "arrow";
    arrow.setAttribute("aria-hidden", "true");
    arrow.textContent = "↗";
    submit.replaceChildren("Abrir VelkorBot ", arrow);
    submit.setAttribute("aria-label", "Abrir VelkorBot");
  }
}

function cancelRetry(): void {
  if (retryTimer) window.clearTimeout(retryTimer);
  retryTimer = 0;
  retryAddress = null;
}

function scheduleRetry(): void {
  if (retryAddress === null || retryTimer || pageHidden()) return;
  const delay = Math.min(30_000, 2_000 * 2 ** Math.min(retryCount - 1, 4));
  retryTimer = window.setTimeout(() => {
    retryTimer = 0;
    // A timer that fires while hidden does nothing; the next visibility change schedules it again.
    if (pageHidden()) return;
    if (alive && !busy && address.value === retryAddress && access.value === "") void connect(false, true);
    else cancelRetry();
  }, delay);
}

async function expandSetup(next: boolean, fromKeyboard: boolean): Promise<boolean> {
  const generation = ++expandGeneration;
  expanded = next;
  root.dataset.keyboard = String(fromKeyboard);
  try {
    await invoke("expand_setup", { expanded: next, animate: animated() });
  } catch {
    if (alive) showStatus("No se pudo abrir la configuración. Inténtalo otra vez.");
    return false;
  }
  if (generation === expandGeneration && alive) {
    panel.hidden = !next;
    quit.hidden = !next;
    status.classList.toggle("visually-hidden", !next);
    toggle.setAttribute("aria-expanded", String(next));
    toggle.setAttribute("aria-label", next ? "Contraer" : "Expandir configuración");
    root.dataset.expanded = String(next);
    if (next && fromKeyboard) focusQuietly(address.value ? access : address);
    else if (!next) focusQuietly(toggle);
  }
  return true;
}

// After an automatic attempt failed: keep retrying quietly while the saved key still applies.
async function afterAutomaticFailure(attempted: string, generation: number): Promise<boolean> {
  let saved = false;
  try {
    saved = (await invoke("access_saved", { address: attempted })) === true;
  } catch {
    saved = false;
  }
  if (!alive || generation !== connectGeneration) return true;
  if (!saved || address.value !== attempted || access.value !== "") return false;
  const collapsed = await expandSetup(false, false);
  if (collapsed && generation === connectGeneration) {
    retryAddress = attempted;
    retryCount += 1;
    showStatus("La empresa no responde. Volveremos a intentarlo automáticamente.", true);
    scheduleRetry();
  }
  return true;
}

async function connect(fromKeyboard: boolean, automatic: boolean): Promise<void> {
  if (busy) return;
  cancelRetry();
  setBusy(true);
  const generation = ++connectGeneration;
  setIndicator("connecting", false);
  const args = {
    address: address.value,
    access: access.value === "" ? null : access.value,
    remember: rememberAvailable && remember.checked,
    showChat: !automatic,
  };
  showStatus("Conectando con tu empresa…", true);
  let deadline = 0;
  try {
    if (!(await expandSetup(false, fromKeyboard))) {
      if (generation === connectGeneration) setIndicator("failed");
      return;
    }
    let cancelled: Promise<void> = Promise.resolve();
    try {
      await Promise.race([
        invoke("open_console", args),
        new Promise((_, reject) => {
          deadline = window.setTimeout(() => {
            if (generation === connectGeneration) cancelled = invoke("cancel_connection").then(() => undefined, () => undefined);
            reject(new Error("deadline"));
          }, timeLimit(kDeadlineMs));
        }),
      ]);
    } catch (error) {
      if (generation !== connectGeneration) return;
      await cancelled;
      if (generation !== connectGeneration) return;
      setIndicator("failed");
      if (automatic && (await afterAutomaticFailure(args.address, generation))) return;
      if (generation !== connectGeneration) return;
      await expandSetup(true, true);
      if (generation !== connectGeneration) return;
      showStatus(
        error === kKeyMessage ? kKeyMessage : "No se pudo conectar. Revisa la dirección y la clave e inténtalo otra vez.",
      );
      companion.setMood("attention");
      return;
    }
    if (generation !== connectGeneration) return;
    access.value = "";
    retryCount = 0;
    showStatus("Tu espacio está conectado.");
    setIndicator("connected", false);
    companion.setMood("idle");
  } finally {
    window.clearTimeout(deadline);
    if (generation === connectGeneration) setBusy(false);
  }
}

async function link(): Promise<void> {
  if (busy || !address.reportValidity()) return;
  cancelRetry();
  setBusy(true);
  const generation = ++connectGeneration;
  showStatus("Confirma en el navegador que se ha abierto.");
  try {
    await invoke("link_device", { address: address.value });
  } catch (error) {
    if (generation !== connectGeneration) return;
    showStatus(typeof error === "string" && error !== "" ? error : "No se pudo vincular este ordenador. Inténtalo otra vez.");
    companion.setMood("attention");
    setBusy(false);
    return;
  }
  if (generation !== connectGeneration) return;
  setBusy(false);
  access.value = "";
  await connect(false, true);
}

async function cancelConnecting(fromKeyboard: boolean): Promise<void> {
  if (closing) return;
  cancelRetry();
  closing = true;
  const generation = ++connectGeneration;
  // Said once the cancellation's outcome is known, with it.
  setIndicator("disconnected", false);
  try {
    await invoke("cancel_connection");
    if (generation === connectGeneration) {
      sayState("disconnected");
      showStatus(kInitialStatus);
      // The fields take the focus only once they are editable again.
      setBusy(false);
      await expandSetup(true, fromKeyboard);
    }
  } catch {
    if (generation === connectGeneration) {
      setIndicator("failed");
      showStatus("No se pudo cerrar la conexión. Abre de nuevo VelkorBot para continuar.");
    }
  } finally {
    closing = false;
    if (generation === connectGeneration) setBusy(false);
  }
}

async function start(): Promise<void> {
  const stopped = () => !alive || expandGeneration !== 0;
  let failed = false;
  try {
    const saved = await invoke("console_address");
    if (stopped()) return;
    if (address.value === "" && typeof saved === "string") address.value = saved;
  } catch {
    if (stopped()) return;
    failed = true;
  }
  try {
    await invoke("expand_setup", { expanded: false, animate: false });
  } catch {
    failed = true;
  }
  if (stopped()) return;
  let saved = false;
  let checked = true;
  try {
    saved = (await invoke("access_saved", { address: address.value })) === true;
    if (!rememberAvailable) setRememberAvailable(true);
  } catch {
    if (rememberAvailable) {
      failed = true;
      checked = false;
    }
  }
  if (checked && saved && expandGeneration === 0 && !busy && alive) void connect(false, true);
  if (failed && alive) showStatus("Revisa la dirección y tu clave para continuar.");
}

form.addEventListener(
  "submit",
  (event) => {
    event.preventDefault();
    const active = document.activeElement;
    void connect(active === address || active === access || root.dataset.keyboard === "true", false);
  },
  listen,
);
toggle.addEventListener(
  "click",
  (event) => {
    cancelRetry();
    const fromKeyboard = event.detail === 0;
    if (busy) void cancelConnecting(fromKeyboard);
    else void expandSetup(!expanded, fromKeyboard);
  },
  listen,
);
signin.addEventListener("click", () => void link(), listen);
quit.addEventListener("click", () => void invoke("quit_app").catch(() => undefined), listen);
address.addEventListener("input", cancelRetry, listen);
access.addEventListener("input", cancelRetry, listen);
document.addEventListener(
  "keydown",
  (event) => {
    if (event.key === "Escape" && expanded) void expandSetup(false, true);
  },
  listen,
);
document.addEventListener(
  "velkor-settings",
  () => {
    cancelRetry();
    void expandSetup(true, false);
  },
  listen,
);
watchVisibility(() => {
  if (!pageHidden()) scheduleRetry();
  else if (retryTimer) {
    window.clearTimeout(retryTimer);
    retryTimer = 0;
  }
}, listeners.signal);

const swipe = createSwipeSurface({
  element: summary,
  axis: "y",
  identity: () => `${expandGeneration}:${connectGeneration}:${busy}`,
  enabled: () => alive && !busy,
  onSwipe: (direction) => {
    cancelRetry();
    if (direction === "down") void expandSetup(true, false);
    else if (direction === "up") void expandSetup(false, false);
  },
});

window.addEventListener(
  "pagehide",
  () => {
    alive = false;
    cancelRetry();
    connectGeneration += 1;
    if (busy) void invoke("cancel_connection").catch(() => undefined);
    listeners.abort();
    access.value = "";
    swipe.destroy();
    companion.destroy();
  },
  { once: true },
);

setRememberAvailable(rememberAvailable);
setBusy(false);
