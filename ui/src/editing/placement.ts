// Where a new image goes: centred on a point (the view's centre, or the pointer), moved to the
// nearest spot around it that covers no element; and, once placed, the view brought to it when any
// part lies outside.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../board/boardStore";
import { MIN_ZOOM } from "../board/viewport";

interface Rect { x: number; y: number; width: number; height: number }
interface Size { width: number; height: number }

// Space kept between a new image and what is already there.
const GAP = 20;
// Rings of candidate spots tried around the centre before giving up on a free one.
const MAX_RINGS = 24;

const overlaps = (a: Rect, b: Rect) => a.x < b.x + b.width + GAP && b.x < a.x + a.width + GAP && a.y < b.y + b.height + GAP && b.y < a.y + a.height + GAP;

// The top-left corner for a box of `size` centred on `centre`, or, when that covers an element, the
// nearest free one on rings of spots around it (steps of half the box plus the gap); the centred
// corner when no ring has room.
export function roomFor(size: Size, centre: { x: number; y: number }, elements: readonly Rect[]): { x: number; y: number } {
  const home = { x: centre.x - size.width / 2, y: centre.y - size.height / 2 };
  const stepX = size.width / 2 + GAP;
  const stepY = size.height / 2 + GAP;
  // Only elements that a spot of the outer ring could touch take part.
  const reachX = (MAX_RINGS + 1) * stepX + size.width;
  const reachY = (MAX_RINGS + 1) * stepY + size.height;
  const near = elements.filter((e) => e.x < home.x + reachX && e.x + e.width > home.x - reachX && e.y < home.y + reachY && e.y + e.height > home.y - reachY);
  const free = (p: { x: number; y: number }) => !near.some((e) => overlaps({ ...p, ...size }, e));
  if (free(home)) return home;
  for (let r = 1; r <= MAX_RINGS; r++) {
    const ring: { x: number; y: number; d: number }[] = [];
    for (let i = -r; i <= r; i++) {
      for (let j = -r; j <= r; j++) {
        if (Math.max(Math.abs(i), Math.abs(j)) !== r) continue;
        const dx = i * stepX;
        const dy = j * stepY;
        ring.push({ x: home.x + dx, y: home.y + dy, d: dx * dx + dy * dy });
      }
    }
    ring.sort((a, b) => a.d - b.d || a.y - b.y || a.x - b.x);
    const spot = ring.find(free);
    if (spot) return { x: spot.x, y: spot.y };
  }
  return home;
}

// Moves the view the least so the whole rectangle shows with a margin, zooming out only when it
// does not fit at the current zoom. Nothing changes when it is already wholly in view or the view
// has no size yet.
export function revealRect(store: StoreApi<BoardStore>, r: Rect, margin = 24): void {
  const s = store.getState();
  const { zoom, panX, panY, canvasWidth, canvasHeight } = s.viewport;
  if (!(canvasWidth > 0 && canvasHeight > 0)) return;
  const halfW = canvasWidth / 2 / zoom;
  const halfH = canvasHeight / 2 / zoom;
  const inside = r.x >= panX - halfW && r.y >= panY - halfH && r.x + r.width <= panX + halfW && r.y + r.height <= panY + halfH;
  if (inside) return;
  const fitZoom = Math.min((canvasWidth - 2 * margin) / r.width, (canvasHeight - 2 * margin) / r.height);
  const z = Math.max(MIN_ZOOM, Math.min(zoom, fitZoom > 0 ? fitZoom : zoom));
  const m = margin / z;
  const hw = canvasWidth / 2 / z;
  const hh = canvasHeight / 2 / z;
  // Along each axis: the least pan that brings both edges in, or the centre when it cannot.
  const axis = (pan: number, half: number, start: number, size: number) => {
    if (size + 2 * m >= 2 * half) return start + size / 2;
    if (start - m < pan - half) return start - m + half;
    if (start + size + m > pan + half) return start + size + m - half;
    return pan;
  };
  const nextX = axis(panX, hw, r.x, r.width);
  const nextY = axis(panY, hh, r.y, r.height);
  if (z !== zoom) s.setZoom(z);
  s.setPan(nextX, nextY);
}
