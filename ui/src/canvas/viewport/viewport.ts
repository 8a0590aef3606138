// The view onto the board plane: window <-> world mapping and applying one input change (a pan by
// dx, dy CSS pixels and a scale about a focus point), clamped to the viewport limits.
import { MAX_PAN, MAX_ZOOM, MIN_ZOOM } from "../../editing/viewport";

export { MAX_PAN, MAX_ZOOM, MIN_ZOOM };

export interface View {
  zoom: number;
  panX: number;
  panY: number;
}

// The canvas's position and CSS size on the page.
export interface CanvasRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ViewChange {
  dx: number;
  dy: number;
  scale: number;
  clientX: number;
  clientY: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function screenToWorld(clientX: number, clientY: number, rect: CanvasRect, view: View): { x: number; y: number } {
  return {
    x: (clientX - rect.left - rect.width / 2) / view.zoom + view.panX,
    y: (clientY - rect.top - rect.height / 2) / view.zoom + view.panY,
  };
}

export function worldToScreen(x: number, y: number, rect: CanvasRect, view: View): { x: number; y: number } {
  return {
    x: (x - view.panX) * view.zoom + rect.width / 2 + rect.left,
    y: (y - view.panY) * view.zoom + rect.height / 2 + rect.top,
  };
}

// The view after the change, or null when it is refused (bad numbers, or nothing would move).
export function applyChange(view: View, change: ViewChange, rect: CanvasRect): View | null {
  const { dx, dy, scale } = change;
  const z = view.zoom;
  if (!Number.isFinite(dx) || !Number.isFinite(dy) || !Number.isFinite(scale) || scale <= 0 || !(z > 0)) return null;
  let panX = view.panX - dx / z;
  let panY = view.panY - dy / z;
  let zoom = z;
  if (scale !== 1) {
    zoom = clamp(z * scale, MIN_ZOOM, MAX_ZOOM);
    const wx = (change.clientX - rect.left - rect.width / 2) / z + panX;
    const wy = (change.clientY - rect.top - rect.height / 2) / z + panY;
    panX = wx - ((wx - panX) * z) / zoom;
    panY = wy - ((wy - panY) * z) / zoom;
  }
  panX = clamp(panX, -MAX_PAN, MAX_PAN);
  panY = clamp(panY, -MAX_PAN, MAX_PAN);
  if (zoom === view.zoom && panX === view.panX && panY === view.panY) return null;
  return { zoom, panX, panY };
}
