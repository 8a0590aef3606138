// Two-finger touch pinch on pointer events: starts once the fingers are 4 px apart, pans with the
// midpoint, and scales by ratio^0.6 once the distance changed by more than 3 %.
import type { ViewChange } from "./viewport";

export const PINCH_MIN_DISTANCE = 4;

interface Pointer {
  x: number;
  y: number;
  touch: boolean;
}
interface Running {
  midX: number;
  midY: number;
  distance: number;
}

export class TouchPinch {
  private readonly pointers = new Map<number, Pointer>();
  private running: Running | null = null;

  get active(): boolean {
    return this.running !== null;
  }
  get count(): number {
    return this.pointers.size;
  }

  private pair(): Running | null {
    if (this.pointers.size !== 2) return null;
    const [a, b] = [...this.pointers.values()];
    if (!a.touch || !b.touch) return null;
    return { midX: (a.x + b.x) / 2, midY: (a.y + b.y) / 2, distance: Math.hypot(a.x - b.x, a.y - b.y) };
  }

  // A pointer went down; true when a pinch started with it.
  down(id: number, x: number, y: number, touch: boolean): boolean {
    this.pointers.set(id, { x, y, touch });
    if (this.pointers.size > 2) {
      this.running = null;
      return false;
    }
    return this.tryStart();
  }

  private tryStart(): boolean {
    if (this.running) return false;
    const p = this.pair();
    if (!p || p.distance < PINCH_MIN_DISTANCE) return false;
    this.running = p;
    return true;
  }

  // A pointer moved: `started` when the pinch began now, `change` when the view should move.
  move(id: number, x: number, y: number): { started: boolean; change: ViewChange | null } {
    const ptr = this.pointers.get(id);
    if (!ptr) return { started: false, change: null };
    ptr.x = x;
    ptr.y = y;
    if (!this.running) return { started: this.tryStart(), change: null };
    const now = this.pair();
    if (!now) return { started: false, change: null };
    const was = this.running;
    let scale = 1;
    if (was.distance >= PINCH_MIN_DISTANCE && now.distance >= PINCH_MIN_DISTANCE) {
      const ratio = now.distance / was.distance;
      if (Math.abs(ratio - 1) > 0.03) scale = Math.pow(ratio, 0.6);
    }
    this.running = { midX: now.midX, midY: now.midY, distance: scale !== 1 ? now.distance : was.distance };
    return { started: false, change: { dx: now.midX - was.midX, dy: now.midY - was.midY, scale, clientX: now.midX, clientY: now.midY } };
  }

  // A pointer went up or was cancelled; the pinch ends once fewer than two remain.
  up(id: number): void {
    this.pointers.delete(id);
    if (this.pointers.size < 2) this.running = null;
  }

  clear(): void {
    this.pointers.clear();
    this.running = null;
  }
}

// Trackpad gesture events (where the engine sends them): each change scales by the ratio to the
// last reported scale.
export class GestureScale {
  private last = 1;
  start(): void {
    this.last = 1;
  }
  change(scale: number, clientX: number, clientY: number): ViewChange | null {
    if (!(Number.isFinite(scale) && scale > 0 && Number.isFinite(this.last) && this.last > 0)) return null;
    const ratio = scale / this.last;
    this.last = scale;
    return { dx: 0, dy: 0, scale: ratio, clientX, clientY };
  }
}
