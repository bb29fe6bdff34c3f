import { pageHidden, prefersReducedMotion, watchVisibility } from "./bridge";
import { Spring } from "./spring";

export type SwipeDirection = "left" | "right" | "up" | "down";
type Axis = "x" | "y";

export interface SwipeOptions {
  element: HTMLElement;
  motion?: HTMLElement;
  axis?: Axis;
  // Names the page state a gesture began in; a gesture that ends in another state does nothing.
  identity: () => string;
  enabled?: () => boolean;
  onSwipe: (direction: SwipeDirection) => void;
  commitWithin?: boolean;
}

export interface SwipeSurface {
  destroy(): void;
}

interface Gesture {
  pointerId: number;
  scope: string;
  startX: number;
  startY: number;
  axis: Axis | null;
  offset: number;
  lastOffset: number;
  lastTime: number;
  velocity: number;
  base: number;
  baseAxis: Axis | null;
  bounds: DOMRect;
}

const kDecide = 10;
const kReach = 120;
const kFar = 64;
const kFlick = 16;
const kFlickSpeed = 0.38;
const kInteractive = "button, input, select, textarea, a[href], [contenteditable]:not([contenteditable='false'])";

export function createSwipeSurface(options: SwipeOptions): SwipeSurface {
  const { element } = options;
  const motion = options.motion ?? element;
  const commitWithin = options.commitWithin === true;
  const spring = new Spring(0, -kReach, kReach);
  const lifetime = new AbortController();
  let gesture: Gesture | null = null;
  let moves: AbortController | null = null;
  let previousAxis: Axis | null = null;
  let suppressClick = false;
  let frame = 0;
  let destroyed = false;

  const enabled = () => options.enabled?.() !== false;

  const clearTransform = () => {
    motion.style.transform = "";
  };
  const translate = (value: number, axis: Axis) => {
    if (prefersReducedMotion()) return;
    const amount = value.toFixed(2);
    motion.style.transform = axis === "x" ? `translate3d(${amount}px, 0, 0)` : `translate3d(0, ${amount}px, 0)`;
  };

  const stopFrames = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };

  const springBack = (velocity: number) => {
    stopFrames();
    moves?.abort();
    moves = null;
    const axis = gesture?.axis ?? previousAxis ?? options.axis ?? "y";
    gesture = null;
    delete element.dataset.gestureActive;
    spring.retarget(0);
    spring.velocity = Number.isFinite(velocity) ? velocity : 0;
    if (pageHidden() || prefersReducedMotion()) {
      spring.snap();
      clearTransform();
      return;
    }
    let last = performance.now();
    const tick = (now: number) => {
      frame = 0;
      spring.step((now - last) / 1000);
      last = now;
      if (spring.settled) {
        clearTransform();
        return;
      }
      translate(spring.value, axis);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
  };

  const onDown = (event: PointerEvent) => {
    if (gesture || destroyed) return;
    if (event.button !== 0 || !event.isPrimary) return;
    if (pageHidden() || !enabled()) return;
    const target = event.target instanceof Element ? event.target.closest(kInteractive) : null;
    if (target && element.contains(target)) return;
    stopFrames();
    suppressClick = false;
    gesture = {
      pointerId: event.pointerId,
      scope: options.identity(),
      startX: event.clientX,
      startY: event.clientY,
      axis: null,
      offset: 0,
      lastOffset: 0,
      lastTime: performance.now(),
      velocity: 0,
      base: spring.value,
      baseAxis: previousAxis,
      bounds: element.getBoundingClientRect(),
    };
    try {
      element.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the document listeners still follow it.
    }
    moves = new AbortController();
    const listen = { signal: moves.signal };
    document.addEventListener("pointermove", onMove, listen);
    document.addEventListener("pointerup", onUp, listen);
    document.addEventListener("pointercancel", onCancel, listen);
  };

  const onMove = (event: PointerEvent) => {
    const current = gesture;
    if (!current || event.pointerId !== current.pointerId) return;
    const dx = event.clientX - current.startX;
    const dy = event.clientY - current.startY;
    if (commitWithin && (Math.abs(dx) >= kDecide || Math.abs(dy) >= kDecide)) suppressClick = true;
    if (!current.axis) {
      if (Math.abs(dx) < kDecide && Math.abs(dy) < kDecide) return;
      let axis: Axis | null = null;
      if (Math.abs(dx) > 1.25 * Math.abs(dy)) axis = "x";
      else if (Math.abs(dy) > 1.25 * Math.abs(dx)) axis = "y";
      if (options.axis && axis !== options.axis) axis = null;
      if (!axis) return;
      current.axis = axis;
      previousAxis = axis;
    }
    event.preventDefault();
    suppressClick = true;
    element.dataset.gestureActive = "true";
    const d = current.axis === "x" ? dx : dy;
    const now = performance.now();
    const elapsed = now - current.lastTime;
    current.velocity = elapsed > 0 && elapsed < 100 ? (d - current.lastOffset) / elapsed : 0;
    current.lastOffset = d;
    current.lastTime = now;
    current.offset = d;
    const base = current.baseAxis === current.axis ? current.base : 0;
    spring.value = spring.clamp((base + d) / (1 + Math.abs(d) / kReach));
    translate(spring.value, current.axis);
  };

  const onUp = (event: PointerEvent) => {
    const current = gesture;
    if (!current || event.pointerId !== current.pointerId) return;
    try {
      element.releasePointerCapture(event.pointerId);
    } catch {
      // Already released.
    }
    const b = current.bounds;
    const inside =
      !commitWithin ||
      (event.clientX >= b.left && event.clientX <= b.right && event.clientY >= b.top && event.clientY <= b.bottom);
    const { offset, velocity } = current;
    const far =
      Math.abs(offset) >= kFar ||
      (!commitWithin &&
        Math.abs(offset) >= kFlick &&
        Math.abs(velocity) >= kFlickSpeed &&
        Math.sign(velocity) === Math.sign(offset));
    const valid = !pageHidden() && options.identity() === current.scope && enabled();
    if (!valid || (commitWithin && !inside)) suppressClick = true;
    const direction = Math.sign(offset !== 0 ? offset : -velocity);
    const base = current.base;
    const release = (velocity * 1000 * (1 - (direction * base) / kReach)) / (1 + Math.abs(offset) / kReach) ** 2;
    const axis = current.axis;
    springBack(release);
    if (valid && axis && inside && far) {
      options.onSwipe(axis === "x" ? (offset > 0 ? "right" : "left") : offset > 0 ? "down" : "up");
    }
  };

  const onCancel = (event: PointerEvent) => {
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    suppressClick = true;
    springBack(0);
  };

  const onClick = (event: MouseEvent) => {
    const swallow =
      pageHidden() || (commitWithin && !enabled()) || (suppressClick && event.detail !== 0);
    if (!swallow) return;
    suppressClick = false;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const listen = { signal: lifetime.signal };
  element.addEventListener("pointerdown", onDown, listen);
  element.addEventListener("click", onClick, { capture: true, signal: lifetime.signal });
  watchVisibility(() => {
    if (gesture && (pageHidden() || prefersReducedMotion())) {
      suppressClick = true;
      springBack(0);
    }
  }, lifetime.signal);

  return {
    destroy() {
      if (destroyed) return;
      destroyed = true;
      stopFrames();
      moves?.abort();
      lifetime.abort();
      gesture = null;
      delete element.dataset.gestureActive;
      clearTransform();
    },
  };
}
