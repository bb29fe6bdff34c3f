// The records the native side pushes with its window events.
import { isCompanyId, isFolderId, isSessionId, isTrustedScheme, isWorkerId } from "./native";

const exactKeys = (value: unknown, keys: string): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) && Object.keys(value).sort().join(",") === keys;

const hasControl = (text: string): boolean => /[\u0000-\u001f\u007f-\u009f]/.test(text);

export interface DesktopState {
  active: boolean;
  awaiting: boolean;
  company: string;
  origin: string;
  revision: number;
  session: string;
  worker: string;
}

function isOwnOrigin(text: unknown): boolean {
  if (typeof text !== "string" || text.length > 2048) return false;
  try {
    const url = new URL(text);
    return isTrustedScheme(url) && url.origin === text;
  } catch {
    return false;
  }
}

export function isDesktopState(value: unknown): value is DesktopState {
  if (!exactKeys(value, "active,awaiting,company,origin,revision,session,worker")) return false;
  const { active, awaiting, company, origin, revision, session, worker } = value;
  return (
    typeof active === "boolean" && typeof awaiting === "boolean" && !(active && awaiting) &&
    Number.isSafeInteger(revision) && (revision as number) >= 1 && isOwnOrigin(origin) && isCompanyId(company) &&
    isWorkerId(worker) && isSessionId(session)
  );
}

export interface LocalFolder {
  id: string;
  name: string;
  state: "ready" | "permission" | "missing";
}
export interface LocalFolders {
  enabled: boolean | null;
  error: string | null;
  folders: LocalFolder[];
  online: boolean;
  picking: boolean;
  platform: "macos" | "windows" | "linux";
  worker: string;
}

function isFolder(value: unknown): value is LocalFolder {
  if (!exactKeys(value, "id,name,state")) return false;
  const { id, name, state } = value;
  return isFolderId(id) && typeof name === "string" && name.length >= 1 && name.length <= 255 && !hasControl(name) &&
    (state === "ready" || state === "permission" || state === "missing");
}

export function isLocalFolders(value: unknown): value is LocalFolders {
  if (!exactKeys(value, "enabled,error,folders,online,picking,platform,worker")) return false;
  const { enabled, error, folders, online, picking, platform, worker } = value;
  return (
    (worker === "" || isWorkerId(worker)) && typeof online === "boolean" && typeof picking === "boolean" &&
    (enabled === null || typeof enabled === "boolean") &&
    (error === null || (typeof error === "string" && error.length >= 1 && error.length <= 300 && !hasControl(error))) &&
    (platform === "macos" || platform === "windows" || platform === "linux") &&
    Array.isArray(folders) && folders.length <= 64 && folders.every(isFolder)
  );
}
