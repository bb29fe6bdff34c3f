// The global shortcut as the page keeps it: the label grammar, the platform default, recording
// from a key press, and the label as shown.
import { requestShortcut } from "./native";
import { t } from "./texts";

const kModifiers = ["Ctrl", "Alt", "Shift", "Super"] as const;
const kStorageKey = "velkor-notch.shortcut";

export function isShortcutLabel(label: unknown): label is string {
  if (typeof label !== "string") return false;
  const parts = label.split("+");
  const key = parts.pop()!;
  if (parts.length < 1 || parts.length > 4) return false;
  if (new Set(parts).size !== parts.length || !parts.every((part) => (kModifiers as readonly string[]).includes(part))) return false;
  return key === "Space" || /^[A-Z]$/.test(key) || /^[0-9]$/.test(key) || /^F([1-9]|1[0-2])$/.test(key);
}

export const isMac = (): boolean => /Mac|iPhone|iPad/.test(navigator.platform);
export const defaultShortcut = (): string => (isMac() ? "Alt+Space" : "Ctrl+Space");

function stored(): string | null {
  try {
    return localStorage.getItem(kStorageKey);
  } catch {
    return null;
  }
}

export function currentShortcut(): string {
  const label = stored();
  return isShortcutLabel(label) ? label : defaultShortcut();
}

// Stores a label (null resets to the default) and tells the native side.
export function storeShortcut(label: string | null): void {
  try {
    if (label === null) localStorage.removeItem(kStorageKey);
    else localStorage.setItem(kStorageKey, label);
  } catch {
    // The native side still gets it for this run.
  }
  requestShortcut(label ?? "default");
}

// At start the native side learns a stored label that is not the default.
export function resendStoredShortcut(): void {
  const label = stored();
  if (isShortcutLabel(label) && label !== defaultShortcut()) requestShortcut(label);
}

export type Recorded = { label: string } | { ignored: true } | { stop: true } | { refused: true };

// What a key press means while recording.
export function recordKey(event: KeyboardEvent): Recorded {
  if (event.repeat || event.isComposing) return { ignored: true };
  if (event.key === "Escape") return { stop: true };
  if (["Control", "Alt", "Shift", "Meta", "OS", "AltGraph"].includes(event.key)) return { ignored: true };
  const held = [event.ctrlKey && "Ctrl", event.altKey && "Alt", event.shiftKey && "Shift", event.metaKey && "Super"].filter(
    (part): part is string => typeof part === "string",
  );
  const code = event.code;
  const key =
    code === "Space" ? "Space"
    : /^Key[A-Z]$/.test(code) ? code.slice(3)
    : /^Digit[0-9]$/.test(code) ? code.slice(5)
    : /^F([1-9]|1[0-2])$/.test(code) ? code
    : null;
  if (held.length === 0 || key === null) return { refused: true };
  return { label: [...held, key].join("+") };
}

const kMacSymbols: Record<string, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Super: "⌘", Space: "Espacio" };

export function displayShortcut(label: string): string {
  const parts = label.split("+");
  if (isMac()) return parts.map((part) => (part === "Space" ? t(kMacSymbols.Space) : kMacSymbols[part] ?? part)).join("");
  return parts.map((part) => (part === "Super" ? "Win" : part)).join("+");
}
