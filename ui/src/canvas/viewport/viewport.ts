// The view onto the board plane: applying one input change (a pan by dx, dy CSS pixels and a scale
// about a focus point), clamped to the viewport limits. Window <-> world points are the interface
// kit's screenToCanvas and canvasToScreen.
import { MAX_PAN, MAX_ZOOM, MIN_ZOOM } from "../../board/viewport";
import { screenToCanvas } from "../../frame/kit/canvasCoords";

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
    const { x: wx, y: wy } = screenToCanvas(change.clientX, change.clientY, { x: rect.left, y: rect.top, width: rect.width, height: rect.height }, { zoom: z, panX, panY });
    panX = wx - ((wx - panX) * z) / zoom;
    panY = wy - ((wy - panY) * z) / zoom;
  }
  panX = clamp(panX, -MAX_PAN, MAX_PAN);
  panY = clamp(panY, -MAX_PAN, MAX_PAN);
  if (zoom === view.zoom && panX === view.panX && panY === view.panY) return null;
  return { zoom, panX, panY };
}
