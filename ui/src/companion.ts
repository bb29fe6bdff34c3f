import { pageHidden, prefersReducedMotion, watchVisibility } from "./bridge";

// The companion: a small robot face that shows the connection state and reacts to what happens.

export type Mood = "idle" | "attention" | "success" | "notice" | "working" | "sleep" | "awaiting" | "error";
export type Connection = "disconnected" | "connecting" | "connected" | "failed";
export type Expression = "idle" | "review" | "success" | "working" | "offline" | "error" | "connecting" | "wait" | "relieved";

export interface CompanionOptions {
  mood?: Mood;
  presentation?: string;
  size?: number;
  label?: string;
  decorative?: boolean;
  noticeRevision?: number;
}

export interface Companion {
  readonly element: HTMLElement;
  setMood(mood: Mood): void;
  setConnection(state: Connection, animate?: boolean): void;
  setListening(listening: boolean): void;
  setPresentation(presentation: string): void;
  setSize(size: number): void;
  setAccessibility(label: string, decorative: boolean): void;
  notify(revision: number): void;
  react(gesture: string, revision: number, animate?: boolean): void;
  clearReaction(): void;
  setPaused(paused: boolean): void;
  destroy(): void;
}

const kSvg = "http://www.w3.org/2000/svg";
const kGestureMs = 240;
const kEasing = "cubic-bezier(0.23, 1, 0.32, 1)";
const kDrowsyCheckMs = 15_000;
const kDrowsyAfterMs = 180_000;
const kListenEveryMs = 6_000;
const kQuietMs = 1_000;

const kMouths: Record<string, string> = {
  success: "M40 66Q48 74 56 66",
  relieved: "M40 66Q48 74 56 66",
  idle: "M42 67Q48 71.5 54 67",
  review: "M41 69Q46 65 55 68",
  error: "M41 70Q48 63 55 70",
  connecting: "M45 68a3 2.5 0 1 0 6 0a3 2.5 0 1 0-6 0",
};
const kFlatMouth = "M44 68h8";

type Pose = { body: Keyframe[]; blink: boolean };

function pose(gesture: string): Pose {
  const frames = (middle: string, at = 0.5): Keyframe[] => [
    { transform: "none", offset: 0 },
    { transform: middle, offset: at },
    { transform: "none", offset: 1 },
  ];
  switch (gesture) {
    case "acknowledge":
    case "save":
    case "handoff":
      return {
        body: [
          { transform: "none", offset: 0 },
          { transform: "translateY(-1px) scale(1.01)", offset: 0.22 },
          { transform: "translateY(2px) rotate(2deg)", offset: 0.62 },
          { transform: "none", offset: 1 },
        ],
        blink: true,
      };
    case "attention":
    case "shield":
    case "recover":
    case "unlink":
      return { body: frames("translateX(2px) rotate(-3deg)"), blink: false };
    case "desktop":
    case "link":
    case "linked":
    case "switch":
      return { body: frames("translateX(2px) rotate(2deg)"), blink: false };
    case "gather":
    case "upload":
    case "work":
    case "search":
      return { body: frames("translateY(-2px) scale(1.02)"), blink: false };
    default:
      return { body: frames("translateY(2px) scale(0.97)"), blink: false };
  }
}

function svg<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string>): SVGElementTagNameMap[K] {
  const node = document.createElementNS(kSvg, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  return node;
}

function clampSize(size: number): number {
  return Number.isFinite(size) ? Math.min(512, Math.max(8, size)) : 40;
}

function isRevision(value: number): boolean {
  return Number.isSafeInteger(value);
}

export function createCompanion(host: HTMLElement, options: CompanionOptions = {}): Companion {
  const figure = document.createElement("span");
  figure.className = "companion";
  const drawing = svg("svg", { viewBox: "0 0 80 80", class: "companion-art", "aria-hidden": "true", focusable: "false" });
  const body = svg("g", { class: "companion-body" });
  body.append(
    svg("line", { class: "companion-antenna", x1: "40", y1: "13", x2: "40", y2: "7" }),
    svg("circle", { class: "companion-antenna-tip", cx: "40", cy: "6", r: "3.5" }),
    svg("rect", { class: "companion-foot", x: "21", y: "68", width: "13", height: "8", rx: "3" }),
    svg("rect", { class: "companion-foot", x: "46", y: "68", width: "13", height: "8", rx: "3" }),
    svg("rect", { class: "companion-shell", x: "8", y: "13", width: "64", height: "58", rx: "22" }),
    svg("rect", { class: "companion-visor", x: "15", y: "22", width: "50", height: "42", rx: "15" }),
  );
  const eyes = svg("g", { class: "companion-eyes" });
  const leftEye = svg("rect", { class: "companion-eye", x: "26", y: "35", width: "8", height: "12", rx: "4" });
  const rightEye = svg("rect", { class: "companion-eye", x: "46", y: "35", width: "8", height: "12", rx: "4" });
  eyes.append(leftEye, rightEye);
  // The mouth paths are drawn about x = 48, y = 68; this moves them under the eyes.
  const mouthGroup = svg("g", { transform: "translate(-8 -11)" });
  const mouth = svg("path", { class: "companion-mouth", d: kMouths.idle });
  mouthGroup.append(mouth);
  body.append(eyes, mouthGroup);
  drawing.append(body);
  figure.append(drawing);
  host.replaceChildren(figure);

  let mood: Mood = options.mood ?? "idle";
  let connection: Connection | null = null;
  let everConnected = false;
  let reconnected = false;
  let gesture: string | null = null;
  let noticeRevision = isRevision(options.noticeRevision ?? 0) ? (options.noticeRevision ?? 0) : 0;
  let reactionRevision = 0;
  let pausedByPage = false;
  let inViewport = true;
  let drowsy = false;
  let destroyed = false;
  let lastActivity = performance.now();
  let lastListen = -Infinity;
  let lastMove = -Infinity;
  let running: Animation[] = [];

  const lifetime = new AbortController();
  const listen = { signal: lifetime.signal };

  const motionPaused = () => pausedByPage || pageHidden() || !inViewport || prefersReducedMotion();

  const expression = (): Expression => {
    if (connection === "failed") return "error";
    if (connection === "disconnected") return "offline";
    if (connection === "connecting") return "connecting";
    if (mood === "error") return "error";
    const g = gesture;
    if (mood === "awaiting") return g === "shield" ? "error" : g === "attention" || g === "recover" ? "review" : "wait";
    if (mood === "attention") return g === "shield" ? "error" : "review";
    switch (g) {
      case "wait":
        return "wait";
      case "review":
      case "attention":
        return "review";
      case "shield":
        return "error";
      case "acknowledge":
      case "save":
      case "handoff":
        return "success";
      case "offer":
        if (mood !== "working") return "success";
        break;
      case "linked":
        if (reconnected) return "relieved";
        break;
      case "work":
      case "search":
      case "gather":
      case "write":
        return "working";
    }
    switch (mood) {
      case "success":
      case "notice":
        return "success";
      case "working":
        return "working";
      case "sleep":
        return "offline";
      default:
        return "idle";
    }
  };

  const cancelAnimations = () => {
    for (const animation of running) animation.cancel();
    running = [];
  };

  const render = () => {
    const current = expression();
    figure.dataset.mood = mood;
    figure.dataset.expression = current;
    figure.dataset.gesture = gesture ?? "none";
    figure.dataset.connection = connection ?? "none";
    figure.dataset.motion = motionPaused() ? "paused" : "active";
    figure.dataset.drowsy = drowsy ? "true" : "false";
    mouth.setAttribute("d", kMouths[current] ?? kFlatMouth);
  };

  const setGaze = (x: number, y: number) => {
    eyes.style.transform = x === 0 && y === 0 ? "" : `translate(${x.toFixed(2)}px, ${y.toFixed(2)}px)`;
  };

  const refreshMotion = () => {
    if (destroyed) return;
    if (motionPaused()) {
      cancelAnimations();
      setGaze(0, 0);
    }
    render();
  };

  const play = (next: string, animate = true) => {
    if (destroyed) return;
    gesture = next;
    const current = expression();
    render();
    const skip =
      !animate ||
      motionPaused() ||
      current === "wait" ||
      next === "wait" ||
      next === "review" ||
      (mood === "attention" && next !== "attention" && next !== "recover" && next !== "shield");
    if (skip || typeof drawing.animate !== "function") return;
    cancelAnimations();
    const shape = pose(next);
    const timing: KeyframeAnimationOptions = { duration: kGestureMs, easing: kEasing };
    running.push(body.animate(shape.body, timing));
    if (shape.blink) {
      const blink: Keyframe[] = [
        { transform: "none", offset: 0 },
        { transform: "scaleY(0.15)", offset: 0.45 },
        { transform: "none", offset: 1 },
      ];
      for (const eye of [leftEye, rightEye]) running.push(eye.animate(blink, timing));
    }
  };

  const activity = () => {
    lastActivity = performance.now();
    if (drowsy) {
      drowsy = false;
      play("listen");
    }
  };

  const setSize = (size: number) => {
    const pixels = `${clampSize(size)}px`;
    figure.style.width = pixels;
    figure.style.height = pixels;
  };

  const setAccessibility = (label: string, decorative: boolean) => {
    if (decorative) {
      figure.setAttribute("aria-hidden", "true");
      figure.removeAttribute("role");
      figure.removeAttribute("aria-label");
    } else {
      figure.removeAttribute("aria-hidden");
      figure.setAttribute("role", "img");
      figure.setAttribute("aria-label", label);
    }
  };

  figure.dataset.presentation = options.presentation ?? "avatar";
  figure.dataset.listening = "false";
  setSize(options.size ?? 40);
  setAccessibility(options.label ?? "VelkorBot", options.decorative ?? false);
  render();

  watchVisibility(refreshMotion, lifetime.signal);
  if (typeof IntersectionObserver === "function") {
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) inViewport = entry.isIntersecting;
      refreshMotion();
    });
    observer.observe(figure);
    lifetime.signal.addEventListener("abort", () => observer.disconnect(), { once: true });
  }
  const drowsyTimer = window.setInterval(() => {
    if (destroyed || drowsy || motionPaused() || mood !== "idle") return;
    if (connection === "failed" || connection === "disconnected") return;
    if (performance.now() - lastActivity >= kDrowsyAfterMs) {
      drowsy = true;
      render();
    }
  }, kDrowsyCheckMs);
  lifetime.signal.addEventListener("abort", () => window.clearInterval(drowsyTimer), { once: true });

  if (window.matchMedia("(hover: hover) and (pointer: fine)").matches) {
    figure.addEventListener(
      "pointerenter",
      (event) => {
        if (event.pointerType === "touch") return;
        activity();
        const now = performance.now();
        if (mood === "idle" && now - lastListen >= kListenEveryMs) {
          lastListen = now;
          play("listen");
        }
      },
      listen,
    );
    document.addEventListener(
      "pointermove",
      (event) => {
        if (event.pointerType === "touch" || destroyed) return;
        const now = performance.now();
        if (now - lastMove >= kQuietMs) activity();
        lastMove = now;
        if (motionPaused()) return;
        const box = figure.getBoundingClientRect();
        const dx = event.clientX - (box.left + box.width / 2);
        const dy = event.clientY - (box.top + box.height / 2);
        setGaze(Math.tanh(dx / 260) * 3, Math.tanh(dy / 200) * 2);
      },
      listen,
    );
  }

  return {
    element: figure,
    setMood(next) {
      if (destroyed || next === mood) return;
      mood = next;
      const reaction: Record<string, string> = {
        awaiting: "wait",
        working: "work",
        attention: "attention",
        error: "attention",
        success: "acknowledge",
      };
      play(reaction[next] ?? "listen");
    },
    setConnection(state, animate = true) {
      if (destroyed || state === connection) return;
      connection = state;
      if (state === "connected") {
        reconnected = everConnected;
        everConnected = true;
        play("linked", animate);
      } else {
        play(state === "connecting" ? "link" : state === "failed" ? "attention" : "unlink", animate);
      }
    },
    setListening(listening) {
      if (destroyed) return;
      figure.dataset.listening = listening ? "true" : "false";
    },
    setPresentation(presentation) {
      if (destroyed) return;
      figure.dataset.presentation = presentation;
    },
    setSize(size) {
      if (!destroyed) setSize(size);
    },
    setAccessibility(label, decorative) {
      if (!destroyed) setAccessibility(label, decorative);
    },
    notify(revision) {
      if (destroyed || !isRevision(revision) || revision <= noticeRevision) return;
      noticeRevision = revision;
      play("offer");
    },
    react(next, revision, animate = true) {
      if (destroyed || !isRevision(revision) || revision <= reactionRevision) return;
      reactionRevision = revision;
      play(next, animate);
    },
    clearReaction() {
      if (destroyed) return;
      cancelAnimations();
      gesture = null;
      render();
    },
    setPaused(paused) {
      if (destroyed) return;
      pausedByPage = paused;
      refreshMotion();
    },
    destroy() {
      if (destroyed) return;
      destroyed = true;
      cancelAnimations();
      lifetime.abort();
      figure.remove();
    },
  };
}
