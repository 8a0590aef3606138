// Viewport limits and the fit-to-content computation used by the store's fit and reset commands.
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 5;
export const MAX_PAN = 100_000;
export const ZOOM_STEP = 1.2;

interface Rect { x: number; y: number; width: number; height: number }
export interface Insets { top: number; right: number; bottom: number; left: number }

export function fitToContent(
  elements: readonly Rect[],
  viewport: { canvasWidth: number; canvasHeight: number },
  insets?: Partial<Insets>,
  minZoom?: number,
): { zoom: number; panX: number; panY: number } | null {
  if (elements.length === 0) return null;
  const { canvasWidth: w, canvasHeight: h } = viewport;
  const top = insets?.top ?? h * 0.1;
  const bottom = insets?.bottom ?? h * 0.1;
  const left = insets?.left ?? w * 0.1;
  const right = insets?.right ?? w * 0.1;
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
  for (const e of elements) {
    minX = Math.min(minX, e.x);
    minY = Math.min(minY, e.y);
    maxX = Math.max(maxX, e.x + e.width);
    maxY = Math.max(maxY, e.y + e.height);
  }
  const cw = maxX - minX;
  const ch = maxY - minY;
  const sx = cw === 0 ? Infinity : Math.max(w - left - right, 0) / cw;
  const sy = ch === 0 ? Infinity : Math.max(h - top - bottom, 0) / ch;
  let zoom = Math.min(sx, sy, 1);
  if (minZoom !== undefined) zoom = Math.max(zoom, minZoom);
  return {
    zoom,
    panX: minX + cw / 2 - (left - right) / 2 / zoom,
    panY: minY + ch / 2 - (top - bottom) / 2 / zoom,
  };
}
