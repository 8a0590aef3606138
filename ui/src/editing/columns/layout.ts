// Column geometry: the rows a column's children form (never stored), laying a column out, moving
// elements into and out of columns as one plan, and restacking after a child's title changed.
import type { ElementPatch } from "../../board/boardStore";
import type { BoardElement, ColumnElement } from "../../board/schema";
import { minSizeOf } from "../../canvas/controllers/controllers";
import { labelTitle } from "../../board/kinds";

export const TITLE_BAND = 36;
export const ROW_GAP = 8;
export const MIN_CONTENT = 44;
export const TITLE_NEED = 28;
export const MIN_ITEM_WIDTH = 88;

export type ContentMin = (el: BoardElement, width: number) => number;
export const kindMinHeight: ContentMin = (el) => minSizeOf(el.type).height;

export const titleNeed = (el: BoardElement) => (labelTitle(el) ? TITLE_NEED : 0);
export const innerWidth = (c: ColumnElement) => Math.max(c.width - 2 * c.padding, 1);

// An image's visible aspect (height over width) takes its crop into account.
function visibleAspect(el: BoardElement): number {
  if (el.type === "image" && el.crop && el.crop.width > 0 && el.originalWidth && el.originalHeight) {
    return (el.crop.height * el.originalHeight) / (el.crop.width * el.originalWidth);
  }
  return el.width > 0 ? el.height / el.width : 1;
}

const overlapsX = (a: BoardElement, b: BoardElement) => a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1;

export function columnRows(column: ColumnElement, byId: ReadonlyMap<string, BoardElement>): BoardElement[][] {
  const kids = column.children
    .map((id, place) => ({ el: byId.get(id), place }))
    .filter((k): k is { el: BoardElement; place: number } => !!k.el)
    .sort((a, b) => a.el.y - b.el.y || a.place - b.place)
    .map((k) => k.el);
  const rows: BoardElement[][] = [];
  for (const el of kids) {
    const row = rows[rows.length - 1];
    if (row && Math.abs(el.y - row[0].y) <= 2 && !row.some((o) => overlapsX(o, el))) row.push(el);
    else rows.push([el]);
  }
  for (const row of rows) row.sort((a, b) => a.x - b.x);
  return rows;
}

export interface LayoutOptions {
  fixedHeights?: ReadonlyMap<string, number>;
  zIndex?: ReadonlyMap<string, number>;
  contentMin?: ContentMin;
}

// Lays the rows out in the column; the patches of what moved and the column's height when it grew.
export function layoutColumn(column: ColumnElement, rows: readonly BoardElement[][], o: LayoutOptions = {}): Map<string, ElementPatch> {
  const patches = new Map<string, ElementPatch>();
  const contentMin = o.contentMin ?? kindMinHeight;
  const W = innerWidth(column);
  const L = column.x + column.padding;
  let cursor = column.y + TITLE_BAND;
  for (const row of rows) {
    const n = row.length;
    const w = (W - (n - 1) * ROW_GAP) / n;
    const space = Math.max(0, ...row.map(titleNeed));
    const top = cursor + ROW_GAP + space;
    let tallest = 0;
    row.forEach((el, k) => {
      const fixed = o.fixedHeights?.get(el.id);
      const h = fixed ?? (Math.abs(el.width - w) <= 0.5 ? Math.max(el.height, contentMin(el, w)) : Math.max(w * visibleAspect(el), contentMin(el, w)));
      const patch: ElementPatch = {};
      const x = L + k * (w + ROW_GAP);
      if (x !== el.x) patch.x = x;
      if (top !== el.y) patch.y = top;
      if (w !== el.width) patch.width = w;
      if (h !== el.height) patch.height = h;
      const z = o.zIndex?.get(el.id);
      if (z !== undefined && z !== el.zIndex) patch.zIndex = z;
      if (Object.keys(patch).length > 0) patches.set(el.id, patch);
      tallest = Math.max(tallest, h);
    });
    cursor = top + tallest;
  }
  const height = cursor - column.y + column.padding;
  if (height > column.height) patches.set(column.id, { ...(patches.get(column.id) ?? {}), height });
  return patches;
}

// The column's height its children need: the lowest child bottom below its top, at least 44,
// plus the padding.
export function contentNeed(column: ColumnElement, children: readonly BoardElement[]): number {
  let need = MIN_CONTENT;
  for (const c of children) need = Math.max(need, c.y + c.height - column.y);
  return need + column.padding;
}

// Restacks the rows vertically (sizes kept) after a child's title or height changed; `changed`
// holds the child's new record.
export function restackColumn(column: ColumnElement, byId: ReadonlyMap<string, BoardElement>, changed: BoardElement): Map<string, ElementPatch> {
  const view = new Map(byId);
  view.set(changed.id, changed);
  const rows = columnRows(column, view);
  const patches = new Map<string, ElementPatch>();
  const placed: BoardElement[] = [];
  let cursor = column.y + TITLE_BAND;
  for (const row of rows) {
    const top = cursor + ROW_GAP + Math.max(0, ...row.map(titleNeed));
    let tallest = 0;
    for (const el of row) {
      if (el.y !== top) patches.set(el.id, { y: top });
      placed.push({ ...el, y: top } as BoardElement);
      tallest = Math.max(tallest, el.height);
    }
    cursor = top + tallest;
  }
  const need = contentNeed(column, placed);
  if (need > column.height) patches.set(column.id, { height: need });
  return patches;
}

// The unlocked column with the highest zIndex holding the point (edges included).
export function columnAt(elements: readonly BoardElement[], x: number, y: number): ColumnElement | null {
  let best: ColumnElement | null = null;
  for (const e of elements) {
    if (e.type !== "column" || e.locked) continue;
    if (x >= e.x && x <= e.x + e.width && y >= e.y && y <= e.y + e.height && (!best || e.zIndex > best.zIndex)) best = e;
  }
  return best;
}

// Moves elements into the target column (or only out of their columns without one): one plan of
// patches for a single `updateElements`.
export function planColumnMove(elements: readonly BoardElement[], ids: readonly string[], targetId: string | null, contentMin?: ContentMin): Map<string, ElementPatch> {
  const byId = new Map(elements.map((e) => [e.id, e] as const));
  const moved = ids.map((id) => byId.get(id)).filter((e): e is BoardElement => !!e && !e.locked && e.type !== "column");
  const patches = new Map<string, ElementPatch>();
  if (moved.length === 0) return patches;
  const movedIds = new Set(moved.map((e) => e.id));
  const t = targetId ? byId.get(targetId) : undefined;
  const target = t && t.type === "column" && !t.locked ? t : null;
  const affected = elements.filter((e): e is ColumnElement => e.type === "column" && (e === target || e.children.some((c) => movedIds.has(c))));
  for (const column of affected) {
    const rows = columnRows(column, byId)
      .map((r) => r.filter((e) => !movedIds.has(e.id)))
      .filter((r) => r.length > 0);
    const zIndex = new Map<string, number>();
    if (column === target) {
      if (moved.length === 1) placeOne(column, rows, moved[0]);
      else for (const e of [...moved].sort((a, b) => a.zIndex - b.zIndex)) rows.push([e]);
      for (const e of moved) zIndex.set(e.id, column.zIndex + 1);
    }
    for (const [id, p] of layoutColumn(column, rows, { zIndex, contentMin })) patches.set(id, { ...(patches.get(id) ?? {}), ...p });
    const inRows = rows.flat().map((e) => e.id);
    const dangling = column.children.filter((id) => !byId.has(id));
    const children = [...inRows, ...dangling];
    if (children.length !== column.children.length || children.some((id, i) => id !== column.children[i])) {
      patches.set(column.id, { ...(patches.get(column.id) ?? {}), children });
    }
  }
  for (const e of moved) {
    if (e.type !== "image") continue;
    if (target) {
      if (e.parentColumn !== target.id) patches.set(e.id, { ...(patches.get(e.id) ?? {}), parentColumn: target.id });
    } else if (e.parentColumn) patches.set(e.id, { ...(patches.get(e.id) ?? {}), parentColumn: undefined });
  }
  return patches;
}

function placeOne(column: ColumnElement, rows: BoardElement[][], el: BoardElement): void {
  const cx = el.x + el.width / 2;
  const cy = el.y + el.height / 2;
  const W = innerWidth(column);
  for (let i = 0; i < rows.length; i++) {
    const row = rows[i];
    const t = Math.min(...row.map((e) => e.y));
    const b = Math.max(...row.map((e) => e.y + e.height));
    const c = (b - t) * 0.25;
    if (cy < t + c) {
      rows.splice(i, 0, [el]);
      return;
    }
    if (cy <= b - c) {
      if ((W - row.length * ROW_GAP) / (row.length + 1) < MIN_ITEM_WIDTH) rows.splice(i + 1, 0, [el]);
      else {
        const at = row.findIndex((e) => e.x + e.width / 2 > cx);
        row.splice(at < 0 ? row.length : at, 0, el);
      }
      return;
    }
  }
  rows.push([el]);
}

// Where the plus button puts a new child: below the lowest child, inside the padding.
export function plusSlot(column: ColumnElement, byId: ReadonlyMap<string, BoardElement>): { x: number; y: number; width: number } {
  const kids = column.children.map((id) => byId.get(id)).filter((e): e is BoardElement => !!e);
  const lowest = kids.length === 0 ? column.y + MIN_CONTENT : Math.max(column.y + MIN_CONTENT, ...kids.map((k) => k.y + k.height));
  return { x: column.x + column.padding, y: (kids.length === 0 ? column.y + MIN_CONTENT : lowest + ROW_GAP), width: column.width - 2 * column.padding };
}
