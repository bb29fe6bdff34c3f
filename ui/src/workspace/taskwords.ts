// A task in the person's words: its state in Spanish (never the company's state code) and its
// title (never its raw id), as home lists it and the chat shows it.
import type { TaskSnapshot } from "./notifier";
import { t } from "./texts";

const kStateWords: Record<string, string> = {
  queued: "En cola",
  assigned: "Asignada",
  running: "En curso",
  completed: "Terminada",
  failed: "No se pudo completar",
  cancelled: "Cancelada",
};

export function taskStateWord(state: string): string {
  return t(kStateWords[state] ?? "Estado desconocido");
}

// The company's title; else the first line of its result; else words that say it has none.
export function taskTitle(task: TaskSnapshot): string {
  const line = task.result.trim().split("\n")[0].trim();
  return task.title || (line.length > 120 ? `${line.slice(0, 119)}…` : line) || t("Tarea sin título");
}

// What the chat shows for a task: its result, and what became of it when it did not finish; "…"
// while it is under way.
export function messageText(task: TaskSnapshot): string {
  const ended = { failed: "Esta tarea no se pudo completar.", cancelled: "Esta tarea se canceló." }[task.state];
  if (ended) return task.result ? `${t(ended)} ${task.result}` : t(ended);
  if (task.state === "completed") return task.result || t("Tarea terminada.");
  return task.result || "…";
}
