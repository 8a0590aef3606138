// A wheel event as a view change: Ctrl (also how touchpads report a pinch) zooms smoothly, the
// zoom wheel mode steps the zoom, the pan mode moves the view.
import type { ViewChange } from "./viewport";

export type WheelMode = "pan" | "zoom";

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number; // 0 pixels, 1 lines, 2 pages
  ctrlKey: boolean;
  clientX: number;
  clientY: number;
}

const UNIT = [1, 16, 400];

export function wheelToChange(e: WheelInput, mode: unknown): ViewChange | null {
  const unit = UNIT[e.deltaMode] ?? 1;
  const deltaX = e.deltaX * unit;
  const deltaY = e.deltaY * unit;
  if (!Number.isFinite(deltaX) || !Number.isFinite(deltaY)) return null;
  const at = { clientX: e.clientX, clientY: e.clientY };
  if (e.ctrlKey) {
    if (deltaY === 0) return null;
    return { dx: 0, dy: 0, scale: Math.exp(-Math.min(20, Math.max(-20, deltaY)) * 0.01), ...at };
  }
  if (mode === "zoom") {
    if (deltaY === 0) return null;
    return { dx: 0, dy: 0, scale: deltaY > 0 ? 0.9 : 1.1, ...at };
  }
  if (deltaX === 0 && deltaY === 0) return null;
  // 0 - x keeps a negative zero out.
  return { dx: 0 - deltaX, dy: 0 - deltaY, scale: 1, ...at };
}
