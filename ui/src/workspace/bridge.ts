// The workspace page's side of its commands: the handshake, the four frozen bridge functions, and
// the checks every company request passes before it leaves the page.
import { invoke } from "../bridge";
import { appVersion } from "../version";
import allowList from "../../data/workspace-allow-list.json";
import { PageError, isHex32, isSessionId, isTaskId, isTrustedScheme, isWorkerId, workspaceAddress } from "./native";

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string> | Headers;
  body?: string | null;
  signal?: AbortSignal | null;
}
export type RequestFunction = (path: string, options?: RequestOptions) => Promise<Response>;
export type SaveFunction = (name: string, bytes: Uint8Array) => Promise<"saved" | "cancelled">;
export type ShareFunction = (name: string, bytes: Uint8Array, stillWanted?: () => boolean) => Promise<"opened" | "cancelled">;
export interface DeliveryRef {
  worker_id: string;
  session_id: string;
  task_id: string;
}
export interface NotificationStatus {
  authorization: "not_determined" | "denied" | "authorized" | "unavailable";
  enabled: boolean;
  supported: boolean;
}
export interface NotificationsBridge {
  configure(workerId: string, enabled: boolean | null, review?: (message: unknown) => void): Promise<NotificationStatus>;
  offer(reference: DeliveryRef, language: string): Promise<"submitted" | "ignored">;
}

declare global {
  interface Window {
    __VELKOR_WORKSPACE_REQUEST?: RequestFunction;
    __VELKOR_WORKSPACE_SAVE?: SaveFunction;
    __VELKOR_WORKSPACE_SHARE?: ShareFunction;
    __VELKOR_WORKSPACE_NOTIFICATIONS?: NotificationsBridge;
  }
}

const kProtocol = 3;
const kMaxAnswerBytes = 40_000_000;
export const kMaxFileBytes = 8 * 1024 * 1024;

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype;

function hasExactKeys(value: unknown, keys: string[]): value is Record<string, unknown> {
  if (!isPlainObject(value)) return false;
  const own = Object.keys(value).sort();
  return own.length === keys.length && [...keys].sort().every((key, at) => own[at] === key);
}

// ---- Handshake ------------------------------------------------------------------------------

interface Handshake {
  nonce: string;
  notifications_supported: boolean;
  share_supported: boolean;
}

function isOriginText(value: unknown): boolean {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value);
    return isTrustedScheme(url) && url.search === "" && url.hash === "" && !value.includes("?") && !value.includes("#");
  } catch {
    return false;
  }
}

export function checkHandshake(answer: unknown): Handshake {
  const keys = ["nonce", "notifications_supported", "origin", "protocol", "share_supported", "ui_version"];
  if (
    !hasExactKeys(answer, keys) ||
    !isHex32(answer.nonce) ||
    typeof answer.notifications_supported !== "boolean" ||
    !isOriginText(answer.origin) ||
    answer.protocol !== kProtocol ||
    typeof answer.share_supported !== "boolean" ||
    answer.ui_version !== appVersion
  ) {
    throw new PageError("workspace-handshake-refused");
  }
  return answer as unknown as Handshake;
}

// Runs once when the main module loads; a failure leaves the bridge undefined and says nothing.
export async function handshake(): Promise<void> {
  try {
    const answer = checkHandshake(await invoke("workspace_handshake", { protocol: kProtocol, uiVersion: appVersion }));
    defineBridge(answer);
  } catch {
    // The page renders anyway; its company calls then fail with "workspace-handshake-required".
  }
}

function defineFrozen(name: string, value: unknown): void {
  Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
}

function defineBridge(answer: Handshake): void {
  const token = answer.nonce;
  defineFrozen("__VELKOR_WORKSPACE_REQUEST", (path: string, options?: RequestOptions) => bridgeRequest(token, path, options));
  defineFrozen("__VELKOR_WORKSPACE_SAVE", (name: string, bytes: Uint8Array) => bridgeSave(token, name, bytes));
  if (answer.notifications_supported) {
    defineFrozen("__VELKOR_WORKSPACE_NOTIFICATIONS", {
      configure: (workerId: string, enabled: boolean | null, review?: (message: unknown) => void) =>
        bridgeConfigure(token, workerId, enabled, review),
      offer: (reference: DeliveryRef, language: string) => bridgeOffer(token, reference, language),
    });
  }
  if (answer.share_supported) {
    defineFrozen("__VELKOR_WORKSPACE_SHARE", (name: string, bytes: Uint8Array, stillWanted?: () => boolean) =>
      bridgeShare(token, name, bytes, stillWanted));
  }
}

// ---- Request checks -------------------------------------------------------------------------

interface AllowRow {
  method: string;
  path: string;
  query_keys: string[];
}
const kRows: { method: string; segments: string[]; keys: string[] }[] = (allowList as AllowRow[]).map((row) => ({
  method: row.method,
  segments: row.path.split("/"),
  keys: row.query_keys,
}));
const kMethods = new Set(["GET", "POST", "PUT", "DELETE"]);
const kAccepts = new Set(["application/json", "application/octet-stream"]);

function matchesRow(segments: string[], template: string[]): boolean {
  if (segments.length !== template.length) return false;
  return template.every((part, at) =>
    part.startsWith("{") && part.endsWith("}") ? /^[A-Za-z0-9_-]{1,128}$/.test(segments[at]) : part === segments[at],
  );
}

// Throws "workspace-request-refused" unless the request is one the app's proxy would pass.
export function checkRequest(method: string, path: unknown, accept: unknown, body: unknown): void {
  const refuse = (): never => {
    throw new PageError("workspace-request-refused");
  };
  if (!kMethods.has(method) || typeof path !== "string" || path.length > 4096) refuse();
  const text = path as string;
  if (/[\u0000-\u0020\u007f]/.test(text) || !text.startsWith("/hosted/") || text.includes("..") || text.includes("#") || text.includes("\\")) refuse();
  const parts = text.split("?");
  if (parts.length > 2 || (parts.length === 2 && parts[1] === "")) refuse();
  const segments = parts[0].split("/");
  const row = kRows.find((candidate) => candidate.method === method && matchesRow(segments, candidate.segments));
  if (!row) refuse();
  if (parts.length === 2) {
    if (row!.keys.length === 0) refuse();
    const seen = new Set<string>();
    for (const pair of parts[1].split("&")) {
      const at = pair.indexOf("=");
      const key = at < 0 ? pair : pair.slice(0, at);
      const value = at < 0 ? "" : pair.slice(at + 1);
      if (!row!.keys.includes(key) || value === "" || (seen.has(key) && key !== "state")) refuse();
      seen.add(key);
    }
  }
  if (body !== undefined && body !== null && typeof body !== "string") refuse();
  if (typeof accept !== "string" || !kAccepts.has(accept)) refuse();
}

function acceptOf(headers: RequestOptions["headers"]): string {
  if (!headers) return "application/json";
  if (headers instanceof Headers) return headers.get("accept") ?? "application/json";
  for (const [key, value] of Object.entries(headers)) if (key.toLowerCase() === "accept") return value;
  return "application/json";
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

function toResponse(answer: unknown): Response {
  if (!hasExactKeys(answer, ["bytes", "content_type", "status"])) throw new PageError("workspace-response-refused");
  const { status, content_type: type, bytes } = answer;
  if (!Number.isInteger(status) || (status as number) < 200 || (status as number) > 599 || typeof type !== "string") {
    throw new PageError("workspace-response-refused");
  }
  if (!Array.isArray(bytes) || bytes.length > kMaxAnswerBytes) throw new PageError("workspace-response-refused");
  for (const byte of bytes) if (!Number.isInteger(byte) || byte < 0 || byte > 255) throw new PageError("workspace-response-refused");
  const empty = status === 204 || status === 205 || status === 304;
  const headers = type === "" ? undefined : { "content-type": type };
  return new Response(empty ? null : new Uint8Array(bytes as number[]), { status: status as number, headers });
}

async function bridgeRequest(token: string, path: string, options: RequestOptions = {}): Promise<Response> {
  const method = (options.method ?? "GET").toUpperCase();
  const accept = acceptOf(options.headers);
  const body = options.body ?? null;
  checkRequest(method, path, accept, body);
  const signal = options.signal;
  if (signal?.aborted) throw abortReason(signal);
  const sent = invoke("workspace_request", { nonce: token, path, method, accept, body }).then(toResponse);
  if (!signal) return sent;
  // The command runs on; only its answer is dropped.
  return new Promise<Response>((resolve, reject) => {
    const aborted = () => reject(abortReason(signal));
    signal.addEventListener("abort", aborted, { once: true });
    sent.then(resolve, reject).finally(() => signal.removeEventListener("abort", aborted));
  });
}

// ---- Saving and sharing ---------------------------------------------------------------------

// The name the user sees in the save dialog: no control or path characters, at most 120 long.
export function cleanFileName(name: string): string {
  const cleaned = [...String(name)]
    .map((c) => (c.charCodeAt(0) < 32 || c === "\u007f" || '\\/:*?"<>|'.includes(c) ? "_" : c))
    .join("")
    .slice(0, 120);
  return cleaned === "" ? "Velkor.md" : cleaned;
}

function nameRefused(name: unknown): boolean {
  return (
    typeof name !== "string" || name === "" || name.length > 120 || name === "." || name === ".." ||
    /[\u0000-\u001f\u007f\\/:*?"<>|]/.test(name)
  );
}

function sizeRefused(bytes: unknown): boolean {
  return !(bytes instanceof Uint8Array) || bytes.length < 1 || bytes.length > kMaxFileBytes;
}

async function bridgeSave(token: string, name: string, bytes: Uint8Array): Promise<"saved" | "cancelled"> {
  if (nameRefused(name) || sizeRefused(bytes)) throw new PageError("workspace-save-refused");
  const answer = await invoke("workspace_save", { nonce: token, name, bytes: Array.from(bytes) });
  if (answer !== "saved" && answer !== "cancelled") throw new PageError("workspace-save-response-refused");
  return answer;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as BufferSource));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

function isText(bytes: Uint8Array): boolean {
  if (bytes.includes(0)) return false;
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

async function bridgeShare(token: string, name: string, bytes: Uint8Array, stillWanted = () => true): Promise<"opened" | "cancelled"> {
  if (nameRefused(name) || sizeRefused(bytes) || !isText(bytes)) throw new PageError("workspace-share-refused");
  if (!stillWanted()) return "cancelled";
  const sha256 = await sha256Hex(bytes);
  if (!stillWanted()) return "cancelled";
  const answer = await invoke("workspace_share", { nonce: token, name, bytes: Array.from(bytes), sha256 });
  if (answer !== "opened" && answer !== "cancelled") throw new PageError("workspace-share-response-refused");
  return answer;
}

// Saves a delivered file: through the app's dialog in the app, as a browser download outside it.
export async function saveDelivery(name: string, bytes: Uint8Array, stillWanted = () => true): Promise<"saved" | "cancelled" | "requested"> {
  if (!stillWanted()) return "cancelled";
  if (bytes.length < 1 || bytes.length > kMaxFileBytes) throw new PageError("file-too-large");
  const clean = cleanFileName(name);
  if (workspaceAddress()) {
    const save = window.__VELKOR_WORKSPACE_SAVE;
    if (!save) throw new PageError("workspace-handshake-required");
    return save(clean, bytes);
  }
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([bytes as BlobPart]));
  link.download = clean;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
  return "requested";
}

export async function shareDelivery(name: string, bytes: Uint8Array, stillWanted = () => true): Promise<"opened" | "cancelled"> {
  if (!stillWanted()) return "cancelled";
  if (bytes.length < 1 || bytes.length > kMaxFileBytes) throw new PageError("file-too-large");
  const share = workspaceAddress() ? window.__VELKOR_WORKSPACE_SHARE : undefined;
  if (!share) throw new PageError("workspace-share-unavailable");
  if (!isText(bytes)) throw new PageError("workspace-share-refused");
  return share(cleanFileName(name), bytes, stillWanted);
}

// ---- Notifications --------------------------------------------------------------------------

export function isNotificationStatus(value: unknown): value is NotificationStatus {
  if (!hasExactKeys(value, ["authorization", "enabled", "supported"])) return false;
  const { authorization, enabled, supported } = value;
  if (typeof enabled !== "boolean" || typeof supported !== "boolean") return false;
  if (!["not_determined", "denied", "authorized", "unavailable"].includes(authorization as string)) return false;
  if (enabled && !(supported && authorization === "authorized")) return false;
  return supported ? authorization !== "unavailable" : authorization === "unavailable";
}

export function isDeliveryRef(value: unknown): value is DeliveryRef {
  return hasExactKeys(value, ["session_id", "task_id", "worker_id"]) && isWorkerId(value.worker_id) &&
    isSessionId(value.session_id) && isTaskId(value.task_id);
}

export interface ReviewMessage extends DeliveryRef {
  nonce: string;
}
export function isReviewMessage(value: unknown): value is ReviewMessage {
  return hasExactKeys(value, ["nonce", "session_id", "task_id", "worker_id"]) && isHex32(value.nonce) &&
    isWorkerId(value.worker_id) && isSessionId(value.session_id) && isTaskId(value.task_id);
}

async function bridgeConfigure(token: string, workerId: string, enabled: boolean | null, review?: (message: unknown) => void): Promise<NotificationStatus> {
  if (!isWorkerId(workerId) || (enabled !== null && typeof enabled !== "boolean")) throw new PageError("workspace-notifications-refused");
  const native = window.__VELKOR_IPC__;
  if (!native) throw new PageError("workspace-notifications-refused");
  const channel = native.channel((message) => {
    if (isReviewMessage(message) && message.nonce === token) review?.(message);
  });
  const answer = await invoke("workspace_notifications", { nonce: token, workerId, enabled, review: channel });
  if (!isNotificationStatus(answer)) throw new PageError("workspace-notifications-response-refused");
  return answer;
}

async function bridgeOffer(token: string, reference: DeliveryRef, language: string): Promise<"submitted" | "ignored"> {
  if (!isDeliveryRef(reference) || (language !== "es" && language !== "en")) throw new PageError("workspace-notifications-refused");
  const answer = await invoke("workspace_notify", { nonce: token, reference, language });
  if (answer !== "submitted" && answer !== "ignored") throw new PageError("workspace-notifications-response-refused");
  return answer;
}
