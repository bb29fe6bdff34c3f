// The page's company client: every call goes through the request bridge (or, outside the app, the
// page's own origin), and a 401 signs the user out once.
import { timeLimit } from "../bridge";
import { checkRequest } from "./bridge";
import { isCompanyId, isWorkerId, PageError, requestAccess, workspaceAddress } from "./native";

export interface ApiOptions {
  method?: string;
  body?: unknown;
  accept?: string;
  timeout?: number;
}

let signedOut = false;
const signOutListeners: (() => void)[] = [];

export const isSignedOut = (): boolean => signedOut;

// Once the workspace has ended (signed out, or the page left) it never comes back on this page:
// a flow it began that is still waiting for an answer sends nothing more and keeps nothing.
let ended = false;
export const workspaceEnded = (): boolean => ended || signedOut;
export function endWorkspace(): void {
  ended = true;
}

export function onSignOut(listener: () => void): void {
  signOutListeners.push(listener);
}

// Drops the access value (through the listeners) and asks the native side to sign out, once.
export function signOut(): void {
  if (signedOut) return;
  signedOut = true;
  for (const listener of signOutListeners) listener();
  requestAccess("sign-out");
}

export class ApiError extends Error {
  constructor(readonly status: number) {
    super(`company-status-${status}`);
  }
}

export async function apiResponse(path: string, options: ApiOptions = {}): Promise<Response> {
  // The company is asked nothing once the workspace ended: the bridge is never called.
  if (workspaceEnded()) throw new PageError("workspace-ended");
  const method = (options.method ?? "GET").toUpperCase();
  const accept = options.accept ?? "application/json";
  const body = options.body === undefined ? null : JSON.stringify(options.body);
  checkRequest(method, path, accept, body);
  const controller = new AbortController();
  const timer = options.timeout ? window.setTimeout(() => controller.abort(new PageError("workspace-timeout")), timeLimit(options.timeout)) : undefined;
  try {
    let response: Response;
    if (workspaceAddress()) {
      const request = window.__VELKOR_WORKSPACE_REQUEST;
      if (!request) throw new PageError("workspace-handshake-required");
      response = await request(path, { method, headers: { accept }, body, signal: controller.signal });
    } else {
      response = await fetch(path, { method, headers: { accept, "content-type": "application/json" }, body, signal: controller.signal });
    }
    if (response.status === 401) signOut();
    return response;
  } finally {
    window.clearTimeout(timer);
  }
}

// A JSON answer of a 2xx status, else an ApiError with the status.
export async function api<T = unknown>(path: string, options: ApiOptions = {}): Promise<T> {
  const response = await apiResponse(path, options);
  if (response.status < 200 || response.status > 299) throw new ApiError(response.status);
  if (response.status === 204) return null as T;
  return (await response.json()) as T;
}

// ---- Reading the company's answers -----------------------------------------------------------
// Every field the page reads from a company answer has its kind checked here, as the answer comes
// in: a missing or wrong-kinded field fails the call as a failed read fails it, so that the caller
// shows what it shows for a failed read and never a value made up in the field's place. Assumes the
// callers read no field but those checked here; a list's items are checked by their readers, each
// on its own. A check costs one look at one field (a list is not walked here); a field wrong for one
// answer fails that read only, and the next read of the same route shows again.

const refused = (): PageError => new PageError("workspace-response-refused");

function record(answer: unknown): Record<string, unknown> {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) throw refused();
  return answer as Record<string, unknown>;
}

function field<T>(answer: unknown, name: string, is: (value: unknown) => value is T): T {
  const value = record(answer)[name];
  if (!is(value)) throw refused();
  return value;
}

const isList = (value: unknown): value is unknown[] => Array.isArray(value);
const isString = (value: unknown): value is string => typeof value === "string";
const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// A list answer: its items, the list itself checked.
export interface Items {
  items: unknown[];
}
const items = async (path: string): Promise<Items> => ({ items: field(await api(path), "items", isList) });

// ---- The company's routes --------------------------------------------------------------------
// Every "/hosted/…" path the page asks for is built here and nowhere else.

export const getMe = () => api<Record<string, unknown> | null>("/hosted/me");
export const getTasks = () => items("/hosted/tasks");
export const postTask = (session: string, prompt: string) => api("/hosted/tasks", { method: "POST", body: { session_id: session, prompt } });
export const postSession = async () => ({ id: field(await api("/hosted/sessions", { method: "POST", body: {} }), "id", isString) });
export const getNativePermissions = () => items("/hosted/native-permissions");
export const decideNativePermission = (id: string, decision: "approve" | "deny") =>
  api(`/hosted/native-permissions/${id}/decide`, { method: "POST", body: { decision } });
export const getActionDrafts = () => items("/hosted/action-drafts");
export const decideActionDraft = (id: string, decision: "approve" | "discard") =>
  api(`/hosted/action-drafts/${id}/decide`, { method: "POST", body: { decision } });
export const getWorkerPolicy = async () => ({ locked: field(await api("/hosted/worker-policy"), "locked", isBoolean) });
export const getConnectorConnections = () => items("/hosted/connectors/connections");
export const postConnectorConnect = async (slug: string) => ({
  link: field(await api(`/hosted/connectors/${slug}/connect`, { method: "POST", body: {} }), "link", isString),
});
export interface AttachmentBody {
  session_id: string;
  name: string;
  media_type: string;
  data_base64: string;
}
export const postAttachment = (body: AttachmentBody) => api("/hosted/attachments", { method: "POST", body });
export const getDesktopPolicy = async () => ({ enabled: field(await api("/hosted/desktop/policy"), "enabled", isBoolean) });
export const postDesktopPairing = async (session: string) => {
  const answer = await api("/hosted/desktop/pairings", { method: "POST", body: { session_id: session } });
  return { code: field(answer, "code", isString), expires_at: field(answer, "expires_at", isNumber) };
};
export const postDesktopSessionStop = (session: string) => api(`/hosted/desktop/sessions/${session}/stop`, { method: "POST" });
export const getDesktopSessionActivity = (session: string) => api(`/hosted/desktop/sessions/${session}/activity`);
export const getDesktopFiles = () => items("/hosted/desktop/files");
export const postDesktopFilesPairing = async () => ({ code: field(await api("/hosted/desktop/files/pairings", { method: "POST", body: {} }), "code", isString) });

// The identity desktop control pairs for: without a worker id and a company id of the right form
// there is no pairing to ask for, and the desktop is unavailable.
export async function getDesktopIdentity(): Promise<{ workerId: string; companyId: string }> {
  const me = await getMe();
  const workerId = typeof me === "object" && me !== null ? me.subject_id : undefined;
  const companyId = typeof me === "object" && me !== null ? me.company_id : undefined;
  if (!isWorkerId(workerId) || !isCompanyId(companyId)) throw new PageError("native-desktop-unavailable");
  return { workerId, companyId };
}
const getCompatibility = () => apiResponse("/hosted/compatibility", { timeout: 8_000 });

// ---- Start-up checks ------------------------------------------------------------------------

export function isCompatibilityRecord(value: unknown): boolean {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  if (Object.keys(record).sort().join(",") !== "api_version,capabilities,client_protocol_max,client_protocol_min,protocol_version") return false;
  const { api_version: version, capabilities, client_protocol_max: max, client_protocol_min: min, protocol_version: protocol } = record;
  if (typeof version !== "string" || !/^\d+\.\d+\.\d+$/.test(version)) return false;
  if (!Array.isArray(capabilities) || capabilities.length > 64 || new Set(capabilities).size !== capabilities.length) return false;
  if (!capabilities.every((c) => typeof c === "string" && /^[a-z][a-z0-9.]{0,63}$/.test(c))) return false;
  if (!capabilities.includes("workspace.http.v1")) return false;
  if (!Number.isInteger(min) || !Number.isInteger(max)) return false;
  if (!((min as number) >= 1 && (min as number) <= 1 && (max as number) >= 1 && (max as number) >= (min as number))) return false;
  return protocol === 1;
}

export interface Identity {
  workerId: string;
  companyId: string | null;
  expiresAt: number | null;
}

export type StartFailure = "native-access-required" | "worker-access-required" | "workspace-backend-incompatible" | "workspace-backend-unavailable";

export class StartError extends Error {
  constructor(readonly code: StartFailure) {
    super(code);
  }
}

// Checks the company's compatibility (in the app) and the worker's identity.
export async function checkWorkspace(forget: () => void): Promise<Identity> {
  if (workspaceAddress()) {
    let response: Response;
    try {
      response = await getCompatibility();
    } catch {
      throw new StartError("workspace-backend-unavailable");
    }
    if (response.status === 401) {
      forget();
      throw new StartError("workspace-backend-unavailable");
    }
    if (response.status === 404) throw new StartError("workspace-backend-incompatible");
    if (response.status < 200 || response.status > 299) throw new StartError("workspace-backend-unavailable");
    const record = await response.json().catch(() => null);
    if (!isCompatibilityRecord(record)) throw new StartError("workspace-backend-incompatible");
  }
  let me: Record<string, unknown>;
  try {
    me = (await getMe()) ?? {};
  } catch {
    throw new StartError("workspace-backend-unavailable");
  }
  if (me?.role !== "worker" || typeof me.subject_id !== "string" || !/^wk-[0-9a-f]{32}$/.test(me.subject_id)) {
    forget();
    throw new StartError("worker-access-required");
  }
  return {
    workerId: me.subject_id,
    companyId: typeof me.company_id === "string" ? me.company_id : null,
    expiresAt: typeof me.access_expires_at === "number" ? me.access_expires_at : null,
  };
}
