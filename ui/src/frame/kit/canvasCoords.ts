// Conversions between screen points and canvas points; pan is the canvas point shown at the centre
// of the canvas element.
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface ViewTransform {
  zoom: number;
  panX: number;
  panY: number;
}

export function canvasRect(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function screenToCanvas(sx: number, sy: number, rect: Rect, v: ViewTransform): { x: number; y: number } {
  return {
    x: (sx - rect.x - rect.width / 2) / v.zoom + v.panX,
    y: (sy - rect.y - rect.height / 2) / v.zoom + v.panY,
  };
}

export function canvasToScreen(cx: number, cy: number, rect: Rect, v: ViewTransform): { x: number; y: number } {
  return {
    x: (cx - v.panX) * v.zoom + rect.width / 2 + rect.x,
    y: (cy - v.panY) * v.zoom + rect.height / 2 + rect.y,
  };
}

export function clamp(value: number, min: number, max: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(max, Math.max(min, value));
}
