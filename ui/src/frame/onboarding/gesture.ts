// What the canvas is going through, for the tips: a press that may become a drag, scrolling, and
// whether a gesture is under way (a press until it ends, and a short while after the last wheel
// step), so a bubble never pops up under the user's hand.
export interface CanvasGestureSignals {
  onScroll(): void;
  onDrag(): void;
  onGestureChange(active: boolean): void;
}

export const WHEEL_GESTURE_MS = 400;
export const DRAG_DISTANCE = 8;

type PointerLike = Event & { clientX: number; clientY: number; pointerId?: number; pointerType?: string };

export function watchCanvasGestures(win: Window, inCanvas: (target: EventTarget | null) => boolean, signals: CanvasGestureSignals): () => void {
  let press: { id: number; x: number; y: number; dragged: boolean } | null = null;
  const touches = new Set<number>();
  let wheelTimer: ReturnType<typeof setTimeout> | undefined;
  let active = false;
  const update = () => {
    const next = press !== null || wheelTimer !== undefined;
    if (next !== active) {
      active = next;
      signals.onGestureChange(active);
    }
  };
  const end = () => {
    press = null;
    touches.clear();
    update();
  };
  const down = (e: Event) => {
    if (!inCanvas(e.target)) return;
    const p = e as PointerLike;
    const id = p.pointerId ?? 1;
    if (p.pointerType === "touch") {
      touches.add(id);
      // A second finger on the canvas is a pinch or a two-finger scroll.
      if (touches.size === 2) signals.onScroll();
    }
    press ??= { id, x: p.clientX, y: p.clientY, dragged: false };
    update();
  };
  const move = (e: Event) => {
    const p = e as PointerLike;
    if (!press || press.dragged || (p.pointerId ?? 1) !== press.id) return;
    if (Math.hypot(p.clientX - press.x, p.clientY - press.y) >= DRAG_DISTANCE) {
      press.dragged = true;
      signals.onDrag();
    }
  };
  const up = (e: Event) => {
    const id = (e as PointerLike).pointerId ?? 1;
    touches.delete(id);
    if (press && press.id === id) {
      press = null;
      update();
    }
  };
  const wheel = (e: Event) => {
    if (!inCanvas(e.target)) return;
    signals.onScroll();
    clearTimeout(wheelTimer);
    wheelTimer = setTimeout(() => {
      wheelTimer = undefined;
      update();
    }, WHEEL_GESTURE_MS);
    update();
  };
  const hidden = () => {
    if (win.document.visibilityState === "hidden") end();
  };
  // Capture: the canvas keeps some presses to itself.
  const opts = { capture: true, passive: true } as const;
  win.addEventListener("pointerdown", down, opts);
  win.addEventListener("pointermove", move, opts);
  for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) win.addEventListener(t, up, opts);
  win.addEventListener("wheel", wheel, opts);
  win.addEventListener("blur", end);
  win.document.addEventListener("visibilitychange", hidden);
  return () => {
    clearTimeout(wheelTimer);
    win.removeEventListener("pointerdown", down, opts);
    win.removeEventListener("pointermove", move, opts);
    for (const t of ["pointerup", "pointercancel", "lostpointercapture"]) win.removeEventListener(t, up, opts);
    win.removeEventListener("wheel", wheel, opts);
    win.removeEventListener("blur", end);
    win.document.removeEventListener("visibilitychange", hidden);
  };
}
