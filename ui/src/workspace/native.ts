// What the native side gives the workspace page: its globals, the feature gates built on them, and
// the special addresses through which the page asks the native side to act.

declare global {
  interface Window {
    __VELKOR_NATIVE_CONTROL_VERSION?: unknown;
    __VELKOR_NATIVE_NONCE?: unknown;
    __VELKOR_WORKSPACE_ADDRESS?: unknown;
    __VELKOR_INITIAL_ACCESS?: unknown;
    __VELKOR_LOCAL_DESKTOP_VERSION?: unknown;
    __VELKOR_UPDATE_VERSION?: unknown;
    __VELKOR_UPDATE_STATE?: unknown;
    __VELKOR_NOTCH_FIT_VERSION?: unknown;
    __VELKOR_CONNECTOR_AUTHORIZATION_VERSION?: unknown;
  }
}

export const kNotchRoute = "#/pelmo-notch";
const kLocalHosts = new Set(["localhost", "127.0.0.1", "[::1]"]);

export class PageError extends Error {}

export const isHex32 = (text: unknown): text is string => typeof text === "string" && /^[0-9a-f]{32}$/.test(text);
export const isWorkerId = (text: unknown): text is string => typeof text === "string" && /^wk-[0-9a-f]{32}$/.test(text);
export const isSessionId = (text: unknown): text is string => typeof text === "string" && /^ss-[0-9a-f]{32}$/.test(text);
export const isTaskId = (text: unknown): text is string => typeof text === "string" && /^tk-[0-9a-f]{32}$/.test(text);
export const isFolderId = (text: unknown): text is string => typeof text === "string" && /^lf-[0-9a-f]{32}$/.test(text);
const isToken = (text: unknown, min: number, max: number): text is string =>
  typeof text === "string" && text.length >= min && text.length <= max && /^[A-Za-z0-9_-]+$/.test(text);

// An https address, or http on this machine; never with credentials.
export function isTrustedScheme(url: URL): boolean {
  if (url.username !== "" || url.password !== "") return false;
  return url.protocol === "https:" || (url.protocol === "http:" && kLocalHosts.has(url.hostname));
}

let checkedAddress: URL | null | undefined;

// The workspace address, or null outside the app. A malformed one stops the page.
export function workspaceAddress(): URL | null {
  if (checkedAddress !== undefined) return checkedAddress;
  const given = window.__VELKOR_WORKSPACE_ADDRESS;
  if (given === undefined) return (checkedAddress = null);
  let url: URL;
  try {
    if (typeof given !== "string") throw new Error();
    url = new URL(given);
  } catch {
    throw new PageError("workspace-origin-refused");
  }
  // The parser drops an empty "?"; the text still has to be free of it.
  const plainQuery = url.search === "" && !given.slice(0, given.indexOf("#") < 0 ? undefined : given.indexOf("#")).includes("?");
  if (!isTrustedScheme(url) || !plainQuery || url.hash !== kNotchRoute) throw new PageError("workspace-origin-refused");
  return (checkedAddress = url);
}

// The company origin this page trusts: the workspace address's, or the page's own outside the app.
export function companyOrigin(): string {
  return workspaceAddress()?.origin ?? location.origin;
}

export const controlVersion3 = (): boolean => window.__VELKOR_NATIVE_CONTROL_VERSION === 3;
export const fitVersion1 = (): boolean => window.__VELKOR_NOTCH_FIT_VERSION === 1;

export function nonce(): string | null {
  const value = window.__VELKOR_NATIVE_NONCE;
  return controlVersion3() && isHex32(value) ? value : null;
}

// Desktop, update, connector and folder features need the top-level notch page and a valid nonce.
function inNotch(): boolean {
  return window.top === window && nonce() !== null && location.hash === kNotchRoute && workspaceAddress() !== null;
}
export const desktopGate = (): boolean => inNotch() && window.__VELKOR_LOCAL_DESKTOP_VERSION === 2;
export const updateGate = (): boolean => inNotch() && window.__VELKOR_UPDATE_VERSION === 1;
export const connectorGate = (): boolean => inNotch() && window.__VELKOR_CONNECTOR_AUTHORIZATION_VERSION === 1;
export const folderGate = (): boolean => inNotch();

const httpsOnly = (): boolean => workspaceAddress()?.protocol === "https:";

function resolve(form: string): string {
  const base = workspaceAddress();
  if (!base) throw new PageError("workspace-handshake-required");
  const url = new URL(form, base);
  url.hash = "";
  return url.href;
}

// ---- The navigation queue -------------------------------------------------------------------
// Two location changes in one task would leave only the last; each goes out in a task of its own,
// a frame's time after the one before, so that the engine has started the earlier navigation.
const kNavigationGapMs = 16;

const queue: string[] = [];
let draining = false;
const ticker = new MessageChannel();
ticker.port1.onmessage = () => {
  const next = queue.shift();
  if (next === undefined) {
    draining = false;
    return;
  }
  location.assign(next);
  setTimeout(() => ticker.port2.postMessage(0), kNavigationGapMs);
};

// A navigation that starts while the page still loads would abort its loading (fonts, styles), so
// the queue waits for the load event.
export function navigate(address: string): void {
  queue.push(address);
  if (draining) return;
  draining = true;
  if (document.readyState === "complete") ticker.port2.postMessage(0);
  else window.addEventListener("load", () => ticker.port2.postMessage(0), { once: true });
}

// ---- Address forms --------------------------------------------------------------------------

export const kPresentations = ["peek", "compact", "notice", "expand", "card", "workspace", "review"] as const;

export function isPresentation(value: string): boolean {
  if ((kPresentations as readonly string[]).includes(value)) return true;
  const fit = /^fit-(\d{3})$/.exec(value);
  return fit !== null && Number(fit[1]) >= 168 && Number(fit[1]) <= 560;
}

// "settings" is never instant; every other presentation may be.
export function requestPresentation(value: string, instant: boolean): void {
  if (!controlVersion3() || !workspaceAddress()) {
    if (location.hash !== "#/pelmo") location.hash = "#/pelmo";
    return;
  }
  if (value !== "settings" && !isPresentation(value)) return;
  navigate(resolve(`__velkor-window__/${value}${instant && value !== "settings" ? "-instant" : ""}`));
}

export function requestAccess(which: "confirm-access" | "sign-out"): void {
  if (controlVersion3() && workspaceAddress()) navigate(resolve(`__velkor-window__/${which}`));
}

export function openNotificationSettings(): void {
  if (controlVersion3() && fitVersion1() && workspaceAddress()) navigate(resolve("__velkor-window__/notification-settings"));
}

export type UpdateAction = "check" | "download" | "install" | "idle" | "busy" | "signed-out";

// Skipped silently when the gate is closed.
export function requestUpdate(action: UpdateAction): boolean {
  const base = workspaceAddress();
  const token = nonce();
  if (!updateGate() || !token || !base || base.protocol !== "https:") return false;
  navigate(resolve(`__velkor-window__/update/${token}/${action}`));
  return true;
}

export function requestShortcut(label: string): boolean {
  const token = nonce();
  if (!token || !workspaceAddress()) return false;
  navigate(resolve(`__velkor-window__/shortcut/${token}/${label}`));
  return true;
}

// The connector-link service's one origin, the build setting the native side rebuilds links on.
declare const __VELKOR_CONNECTOR_LINK_ORIGIN__: string;
export const kConnectorLinkOrigin: string = __VELKOR_CONNECTOR_LINK_ORIGIN__;

// The link id when `link` is exactly the service's "/link/" + id, else null.
export function connectorLinkId(link: string): string | null {
  if (typeof link !== "string" || link.length > 256) return null;
  const prefix = `${kConnectorLinkOrigin}/link/`;
  if (!link.startsWith(prefix)) return null;
  const id = link.slice(prefix.length);
  return isToken(id, 1, 160) ? id : null;
}

// Navigates the connector address when the gate is open and the link is the service's; otherwise
// opens the link itself. Throws when neither can be done.
export function authorizeConnector(link: string): "native" | "opened" {
  const id = connectorLinkId(link);
  const token = nonce();
  if (connectorGate() && id && token) {
    navigate(resolve(`__velkor-window__/authorize-connector/${token}/${id}`));
    return "native";
  }
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    throw new PageError("native-connector-authorization-unavailable");
  }
  if (url.protocol !== "https:" || url.username || url.password) throw new PageError("native-connector-authorization-unavailable");
  const anchor = document.createElement("a");
  anchor.href = url.href;
  anchor.target = "_blank";
  anchor.rel = "noopener noreferrer";
  anchor.click();
  return "opened";
}

function hasControl(text: string): boolean {
  return [...text].some((c) => {
    const code = c.codePointAt(0)!;
    return code <= 31 || (code >= 127 && code <= 159);
  });
}

export function isCompanyId(id: unknown): id is string {
  return typeof id === "string" && id.length >= 1 && id.length <= 120 && new TextEncoder().encode(id).length <= 512 && !hasControl(id);
}

function base64url(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function desktopToken(): string {
  const token = nonce();
  if (!desktopGate() || !token || !httpsOnly()) throw new PageError("native-desktop-unavailable");
  return token;
}

export function desktopPair(code: string, company: string, worker: string, session: string): void {
  const token = desktopToken();
  if (!isToken(code, 48, 48) || !isCompanyId(company) || !isWorkerId(worker) || !isSessionId(session)) {
    throw new PageError("native-desktop-unavailable");
  }
  navigate(resolve(`/__velkor-window__/desktop-pair/${token}/${code}/${base64url(company)}/${worker}/${session}`));
}

export function desktopCommand(which: "status" | "stop"): void {
  navigate(resolve(`/__velkor-window__/desktop-${which}/${desktopToken()}`));
}

// "status" takes the worker id; "add" the worker id and a pairing code; "remove" the worker id and
// a folder id; any other action exactly one of "files" or "full".
export function foldersAction(action: string, args: string[]): void {
  const token = nonce();
  if (!folderGate() || !token || !httpsOnly() || !/^[a-z]+$/.test(action)) throw new PageError("native-folders-unavailable");
  const [first, second] = args;
  const valid =
    action === "status" ? args.length === 1 && isWorkerId(first)
    : action === "add" ? args.length === 2 && isWorkerId(first) && isToken(second, 32, 128)
    : action === "remove" ? args.length === 2 && isWorkerId(first) && isFolderId(second)
    : args.length === 1 && (first === "files" || first === "full");
  if (!valid) throw new PageError("native-folders-unavailable");
  navigate(resolve(`/__velkor-window__/folders-${action}/${token}/${args.join("/")}`));
}
