// Anchor positions on an element, as fractions of its width and height before rotation.
import type { BoardElement } from "./schema";
import { FACE_ANCHOR_REGEX, SIDE_ANCHOR_REGEX } from "./schema";

const NAMED: Record<string, [number, number]> = {
  "top-left": [0.25, 0],
  "top-center": [0.5, 0],
  "top-right": [0.75, 0],
  "right-top": [1, 0.25],
  "right-center": [1, 0.5],
  "right-bottom": [1, 0.75],
  "bottom-right": [0.75, 1],
  "bottom-center": [0.5, 1],
  "bottom-left": [0.25, 1],
  "left-bottom": [0, 0.75],
  "left-center": [0, 0.5],
  "left-top": [0, 0.25],
};

export function anchorFraction(anchor: string): [number, number] {
  const named = NAMED[anchor];
  if (named) return named;
  const side = SIDE_ANCHOR_REGEX.exec(anchor);
  if (side) {
    const k = Number(side[2]) / 16;
    switch (side[1]) {
      case "top": return [k, 0];
      case "bottom": return [k, 1];
      case "left": return [0, k];
      default: return [1, k];
    }
  }
  const face = FACE_ANCHOR_REGEX.exec(anchor);
  if (face) return [Number(face[1]) / 16, Number(face[2]) / 16];
  return [0.5, 0.5];
}

export function anchorPoint(el: BoardElement, anchor: string): { x: number; y: number } {
  const [fx, fy] = anchorFraction(anchor);
  const x = el.x + el.width * fx;
  const y = el.y + el.height * fy;
  if (!el.rotation) return { x, y };
  const cx = el.x + el.width / 2;
  const cy = el.y + el.height / 2;
  const a = (el.rotation * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return { x: cx + (x - cx) * cos - (y - cy) * sin, y: cy + (x - cx) * sin + (y - cy) * cos };
}

// An element's axis-aligned bounds once turned about its centre.
export interface Box { x: number; y: number; width: number; height: number }

export function rotatedBounds(e: { x: number; y: number; width: number; height: number; rotation: number }): Box {
  if (!e.rotation) return { x: e.x, y: e.y, width: e.width, height: e.height };
  const a = (e.rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  const w = e.width * c + e.height * s;
  const h = e.width * s + e.height * c;
  const cx = e.x + e.width / 2;
  const cy = e.y + e.height / 2;
  return { x: cx - w / 2, y: cy - h / 2, width: w, height: h };
}
