// Planning an arrangement: the new positions of the arrangeable elements of a scope, by their
// rotated bounding boxes. Only moves are planned; sizes, rotation and stacking stay.
import type { BoardElement } from "../../board/schema";
import { rotatedBounds } from "../../board/geometry";
import { isPathKind } from "../../board/kinds";

export const ARRANGE_MODES = [
  "align-left",
  "align-center-x",
  "align-right",
  "align-top",
  "align-center-y",
  "align-bottom",
  "distribute-horizontal",
  "distribute-vertical",
  "spread",
  "auto-arrange",
] as const;
export type ArrangeMode = (typeof ARRANGE_MODES)[number];
export interface ArrangeOptions {
  gridSize: number;
  snap: boolean;
  seed?: number;
}

interface ArrangedBox {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

const roundTo = (v: number, g: number) => (g > 0 ? Math.floor(v / g + 0.5) * g : v);
const ceilTo = (v: number, g: number) => (g > 0 ? Math.ceil(v / g) * g : v);

export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4_294_967_296;
  };
}

const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function shuffled<T extends { id: string }>(items: readonly T[], seed: number): T[] {
  const out = [...items].sort(byId);
  const random = mulberry32(seed);
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

function boxOf(e: BoardElement): ArrangedBox {
  return { id: e.id, ...rotatedBounds(e) };
}

export function arrangeableOf(elements: readonly BoardElement[], inScope: (e: BoardElement) => boolean): BoardElement[] {
  const children = new Set<string>();
  for (const e of elements) if (e.type === "column") for (const c of e.children) children.add(c);
  return elements.filter((e) => inScope(e) && !e.locked && !isPathKind(e) && !children.has(e.id));
}

function readingOrder(boxes: readonly ArrangedBox[]): ArrangedBox[] {
  const sorted = [...boxes].sort((a, b) => a.y - b.y || a.x - b.x || byId(a, b));
  const rows: ArrangedBox[][] = [];
  let bottom = -Infinity;
  for (const b of sorted) {
    if (rows.length === 0 || b.y >= bottom) {
      rows.push([b]);
      bottom = b.y + b.height;
    } else {
      rows[rows.length - 1].push(b);
      bottom = Math.max(bottom, b.y + b.height);
    }
  }
  return rows.flatMap((r) => r.sort((a, b) => a.x - b.x || a.y - b.y || byId(a, b)));
}

function shelf(sizes: readonly { width: number; height: number }[], g: number, limit: number): { x: number; y: number }[] {
  let x = 0;
  let y = 0;
  let row = 0;
  return sizes.map((s) => {
    if (x > 0 && x + s.width > limit) {
      y += row + g;
      x = 0;
      row = 0;
    }
    const at = { x, y };
    x += s.width + g;
    row = Math.max(row, s.height);
    return at;
  });
}

function anchor(boxes: readonly ArrangedBox[], o: ArrangeOptions) {
  let x = Math.min(...boxes.map((b) => b.x));
  let y = Math.min(...boxes.map((b) => b.y));
  if (o.snap) {
    x = roundTo(x, o.gridSize);
    y = roundTo(y, o.gridSize);
  }
  return { x, y };
}

function planBoxes(boxes: ArrangedBox[], mode: ArrangeMode, o: ArrangeOptions): Map<string, { x: number; y: number }> {
  const out = new Map<string, { x: number; y: number }>();
  const g = Math.max(0, o.gridSize);
  const snapLine = (v: number) => (o.snap ? roundTo(v, o.gridSize) : v);
  const up = (v: number) => (o.snap ? ceilTo(v, o.gridSize) : v);
  if (mode.startsWith("align-")) {
    const horizontal = ["align-left", "align-center-x", "align-right"].includes(mode);
    const lo = Math.min(...boxes.map((b) => (horizontal ? b.x : b.y)));
    const hi = Math.max(...boxes.map((b) => (horizontal ? b.x + b.width : b.y + b.height)));
    const kind = mode === "align-left" || mode === "align-top" ? 0 : mode === "align-center-x" || mode === "align-center-y" ? 1 : 2;
    const line = snapLine(kind === 0 ? lo : kind === 1 ? (lo + hi) / 2 : hi);
    for (const b of boxes) {
      const size = horizontal ? b.width : b.height;
      const v = line - (kind * size) / 2;
      out.set(b.id, horizontal ? { x: v, y: b.y } : { x: b.x, y: v });
    }
    return out;
  }
  if (mode === "distribute-horizontal" || mode === "distribute-vertical") {
    const h = mode === "distribute-horizontal";
    const pos = (b: ArrangedBox) => (h ? b.x : b.y);
    const size = (b: ArrangedBox) => (h ? b.width : b.height);
    const order = [...boxes].sort((a, b) => pos(a) + size(a) / 2 - (pos(b) + size(b) / 2) || pos(a) - pos(b) || byId(a, b));
    const first = order[0];
    const last = order[order.length - 1];
    const gap = (pos(last) + size(last) - pos(first) - order.reduce((s, b) => s + size(b), 0)) / (order.length - 1);
    let at = pos(first);
    order.forEach((b, i) => {
      const v = i === order.length - 1 ? pos(b) : at;
      at += size(b) + gap;
      out.set(b.id, h ? { x: v, y: b.y } : { x: b.x, y: v });
    });
    return out;
  }
  const origin = anchor(boxes, o);
  if (mode === "spread") {
    const items = readingOrder(boxes).map((b) => ({ id: b.id, width: up(b.width), height: up(b.height) }));
    const area = items.reduce((s, b) => s + (b.width + g) * (b.height + g), 0);
    const limit = Math.max(Math.max(...items.map((b) => b.width)), Math.ceil(Math.sqrt(area)));
    shelf(items, g, limit).forEach((p, i) => out.set(items[i].id, { x: origin.x + p.x, y: origin.y + p.y }));
    return out;
  }
  const items = o.seed === undefined ? readingOrder(boxes) : shuffled(boxes, o.seed);
  const cell = { width: up(Math.max(...boxes.map((b) => b.width))), height: up(Math.max(...boxes.map((b) => b.height))) };
  const c = Math.ceil(Math.sqrt(items.length));
  shelf(
    items.map(() => cell),
    g,
    c * cell.width + (c - 1) * g,
  ).forEach((p, i) => out.set(items[i].id, { x: origin.x + p.x, y: origin.y + p.y }));
  return out;
}

const EPS = 0.000001;

// New positions by element id (the moved elements and the unlocked children of moved columns).
export function planArrange(
  elements: readonly BoardElement[],
  mode: ArrangeMode,
  inScope: (e: BoardElement) => boolean,
  o: ArrangeOptions,
): Map<string, { x: number; y: number }> {
  const moves = new Map<string, { x: number; y: number }>();
  const items = arrangeableOf(elements, inScope);
  const min = mode.startsWith("distribute-") ? 3 : 2;
  if (items.length < min) return moves;
  const boxes = items.map(boxOf);
  const plan = planBoxes(boxes, mode, o);
  const all = new Map(elements.map((e) => [e.id, e]));
  items.forEach((e, i) => {
    const b = boxes[i];
    const to = plan.get(e.id);
    if (!to || (Math.abs(to.x - b.x) <= EPS && Math.abs(to.y - b.y) <= EPS)) return;
    const dx = to.x - b.x;
    const dy = to.y - b.y;
    moves.set(e.id, { x: e.x + dx, y: e.y + dy });
    if (e.type === "column") {
      for (const id of e.children) {
        const child = all.get(id);
        if (child && !child.locked) moves.set(id, { x: child.x + dx, y: child.y + dy });
      }
    }
  });
  return moves;
}
