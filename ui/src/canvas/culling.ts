// Element bounds and the visible set: what touches the view widened by 40 / zoom.
import type { BoardElement } from "../board/schema";
import { rotatedBounds, type Box } from "../board/geometry";
import { resolveEndpoint, type ElementIndex } from "../board/anchors";
import { labelTitle } from "../board/kinds";

export const TITLE_LABEL_SPACE = 28; // label height 24 plus gap 4
export const CULL_MARGIN = 40;

// Bounds of the other kinds depend only on the (never changed in place) record.
const kept = new WeakMap<BoardElement, Box>();

// Null for a connector with no resolvable point (always visible).
export function elementBounds(e: BoardElement, elements: readonly BoardElement[], byId?: ElementIndex): Box | null {
  if (e.type === "connector") {
    const list = [resolveEndpoint(e.startEndpoint, elements, byId), resolveEndpoint(e.endEndpoint, elements, byId), e.controlPoint ?? null].filter(
      (p): p is { x: number; y: number } => p !== null,
    );
    if (list.length === 0) return null;
    const xs = list.map((p) => p.x);
    const ys = list.map((p) => p.y);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
  }
  const hit = kept.get(e);
  if (hit) return hit;
  let b = rotatedBounds(e);
  if (labelTitle(e)) b = { x: b.x, y: b.y - TITLE_LABEL_SPACE, width: b.width, height: b.height + TITLE_LABEL_SPACE };
  kept.set(e, b);
  return b;
}

export const touches = (a: Box, b: Box) => a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;

// The world rectangle of the view, or null when the view has no area (everything is visible).
export function viewRect(cssWidth: number, cssHeight: number, view: { zoom: number; panX: number; panY: number }, margin = 0): Box | null {
  if (!(cssWidth > 0 && cssHeight > 0 && view.zoom > 0)) return null;
  const w = cssWidth / view.zoom;
  const h = cssHeight / view.zoom;
  const m = margin / view.zoom;
  return { x: view.panX - w / 2 - m, y: view.panY - h / 2 - m, width: w + 2 * m, height: h + 2 * m };
}

export function isVisible(e: BoardElement, rect: Box | null, elements: readonly BoardElement[], byId?: ElementIndex): boolean {
  if (!rect) return true;
  const b = elementBounds(e, elements, byId);
  return b === null || touches(b, rect);
}
