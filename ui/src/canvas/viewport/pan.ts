// Pointer panning: each move applies the pointer's movement since the last applied position.
import type { ViewChange } from "./viewport";

export class PointerPan {
  private last: { x: number; y: number } | null = null;
  get active(): boolean {
    return this.last !== null;
  }
  start(x: number, y: number): void {
    this.last = { x, y };
  }
  // The change for a move; `applied` must be told whether it moved the view.
  move(x: number, y: number): ViewChange | null {
    if (!this.last) return null;
    return { dx: x - this.last.x, dy: y - this.last.y, scale: 1, clientX: x, clientY: y };
  }
  applied(x: number, y: number): void {
    if (this.last) this.last = { x, y };
  }
  end(): void {
    this.last = null;
  }
}
