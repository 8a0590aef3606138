// The board's geometry: turns about a centre, world and element frames, rotated bounds and anchor
// positions. One convention throughout: a rotation is in degrees about the element's centre, and a
// positive one turns clockwise on the screen (y grows downward).
import type { BoardElement } from "./schema";
import { FACE_ANCHOR_REGEX, SIDE_ANCHOR_REGEX } from "./schema";

export interface Point {
  x: number;
  y: number;
}

type Frame = Pick<BoardElement, "x" | "y" | "width" | "height" | "rotation">;

// (x, y) turned by `degrees` about (cx, cy). No shortcut for 0: callers that want one test first.
export function rotateAbout(x: number, y: number, cx: number, cy: number, degrees: number): Point {
  const a = (degrees * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const dx = x - cx;
  const dy = y - cy;
  return { x: cx + dx * cos - dy * sin, y: cy + dx * sin + dy * cos };
}

// Turns a world point into the element's unrotated frame (about its centre).
export function worldToLocal(x: number, y: number, e: Frame): Point {
  if (!e.rotation) return { x, y };
  return rotateAbout(x, y, e.x + e.width / 2, e.y + e.height / 2, -e.rotation);
}

// Whether a world point is on the element's rotated rectangle, edges included.
export function insideElement(x: number, y: number, e: Frame): boolean {
  const { x: px, y: py } = worldToLocal(x, y, e);
  return px >= e.x && px <= e.x + e.width && py >= e.y && py <= e.y + e.height;
}

// Anchor positions on an element, as fractions of its width and height before rotation.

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
      case "top":
        return [k, 0];
      case "bottom":
        return [k, 1];
      case "left":
        return [0, k];
      default:
        return [1, k];
    }
  }
  const face = FACE_ANCHOR_REGEX.exec(anchor);
  if (face) return [Number(face[1]) / 16, Number(face[2]) / 16];
  return [0.5, 0.5];
}

export function anchorPoint(el: BoardElement, anchor: string): Point {
  const [fx, fy] = anchorFraction(anchor);
  const x = el.x + el.width * fx;
  const y = el.y + el.height * fy;
  if (!el.rotation) return { x, y };
  return rotateAbout(x, y, el.x + el.width / 2, el.y + el.height / 2, el.rotation);
}

// An element's axis-aligned bounds once turned about its centre.
export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The width and height of a width x height box turned by `rotation` degrees, axis-aligned.
export function rotatedSize(width: number, height: number, rotation: number): { width: number; height: number } {
  const a = (rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  return { width: width * c + height * s, height: width * s + height * c };
}

export function rotatedBounds(e: Frame): Box {
  if (!e.rotation) return { x: e.x, y: e.y, width: e.width, height: e.height };
  const { width: w, height: h } = rotatedSize(e.width, e.height, e.rotation);
  const cx = e.x + e.width / 2;
  const cy = e.y + e.height / 2;
  return { x: cx - w / 2, y: cy - h / 2, width: w, height: h };
}

const round10 = (v: number) => Math.round(v * 1e10) / 1e10;

// The offset from an element's x, y to the top-left of its rotated bounds, rounded so that a box
// snapped to the grid lands on it exactly (the sums above leave traces near 1e-14).
export function rotatedBoxOffset(e: Pick<BoardElement, "width" | "height" | "rotation">): Point {
  if (!e.rotation) return { x: 0, y: 0 };
  const { width: w, height: h } = rotatedSize(e.width, e.height, e.rotation);
  return { x: round10(e.width / 2 - w / 2), y: round10(e.height / 2 - h / 2) };
}
