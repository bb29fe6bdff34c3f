// What waits on the user besides tasks: approvals of native actions, action drafts to confirm, the
// company's lock on the workspace, and a connector whose authorization is under way. Each is read
// with the task snapshot; a failed read keeps the last known value.
import {
  decideActionDraft,
  decideNativePermission,
  getActionDrafts,
  getConnectorConnections,
  getNativePermissions,
  getWorkerPolicy,
  postAttachment,
} from "./api";

export interface Approval {
  id: string;
  title: string;
}

export interface Draft {
  id: string;
  title: string;
  body: string;
}

// Ids go into request paths, so they follow the allow-list's placeholder rule.
const isPathId = (value: unknown): value is string => typeof value === "string" && /^[A-Za-z0-9_-]{1,128}$/.test(value);
// An item's text: absent, null or blank gives the fallback; another kind is no text, and the item
// that holds it is left out (the other items still show).
const text = (value: unknown, fallback: string): string | null =>
  value === undefined || value === null ? fallback : typeof value !== "string" ? null : value.trim() !== "" ? value.slice(0, 500) : fallback;

function items(answer: { items: unknown[] }): Record<string, unknown>[] {
  return answer.items.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null && !Array.isArray(item));
}

const pendingItems = (answer: { items: unknown[] }) =>
  items(answer).filter((item): item is Record<string, unknown> & { id: string } => item.state === "pending" && isPathId(item.id));

export async function fetchApprovals(): Promise<Approval[]> {
  return pendingItems(await getNativePermissions()).flatMap((item) => {
    const title = text(item.summary, item.id);
    return title === null ? [] : [{ id: item.id, title }];
  });
}

export async function fetchDrafts(): Promise<Draft[]> {
  return pendingItems(await getActionDrafts()).flatMap((item) => {
    const title = text(item.title, item.id);
    const body = text(item.body, "");
    return title === null || body === null ? [] : [{ id: item.id, title, body }];
  });
}

// The workspace is locked while the company's worker policy says so.
export async function fetchLocked(): Promise<boolean> {
  return (await getWorkerPolicy()).locked;
}

// The connector whose authorization is awaited: its outcome is "connected" or "failed", or null
// while it is still open.
export async function connectorOutcome(slug: string): Promise<"connected" | "failed" | null> {
  for (const item of items(await getConnectorConnections())) {
    if (item.slug !== slug) continue;
    if (item.status === "connected") return "connected";
    if (item.status === "failed" || item.status === "error") return "failed";
  }
  return null;
}

export function decideApproval(id: string, approve: boolean): Promise<unknown> {
  if (!isPathId(id)) return Promise.reject(new Error("approval"));
  return decideNativePermission(id, approve ? "approve" : "deny");
}

export function decideDraft(id: string, approve: boolean): Promise<unknown> {
  if (!isPathId(id)) return Promise.reject(new Error("draft"));
  return decideActionDraft(id, approve ? "approve" : "discard");
}

// ---- Uploads --------------------------------------------------------------------------------

const kMaxUploadBytes = 8 * 1024 * 1024;

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  return btoa(binary);
}

// An empty file or one above 8 MiB is refused before sending.
export const uploadRefused = (file: File): boolean => file.size < 1 || file.size > kMaxUploadBytes;

// Attaches one file to a conversation.
export async function uploadAttachment(session: string, file: File): Promise<void> {
  if (uploadRefused(file)) throw new Error("file-too-large");
  const bytes = new Uint8Array(await file.arrayBuffer());
  await postAttachment({ session_id: session, name: file.name.slice(0, 255), media_type: file.type || "application/octet-stream", data_base64: base64(bytes) });
}
