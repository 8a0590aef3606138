// The direct manipulations a press starts: moving the selection, resizing one element by a handle,
// rotating an image, and the marquee. Each reads the board store when its gesture starts or moves
// and writes through `updateElement` / `updateElements` (one batch per pointer move).
import type { StoreApi } from "zustand";
import type { BoardStore, ElementPatch } from "../../board/boardStore";
import type { BoardElement, ColumnElement } from "../../board/schema";
import { isPathKind, kindOfType } from "../../board/kinds";
import { rotateAbout, rotatedBoxOffset, worldToLocal } from "../../board/geometry";

export type Handle = "nw" | "ne" | "sw" | "se" | "n" | "s" | "w" | "e";

export const snap = (v: number, g: number) => (g > 0 ? Math.round(v / g) * g : v);

// Grid snapping follows the board's grid switch; the step other features offset by is the grid
// size when usable, else 20.
export function gridOf(s: Pick<BoardStore, "grid">): { on: boolean; size: number } {
  return { on: s.grid.enabled, size: s.grid.size };
}

const columnChildren = (col: ColumnElement, byId: Map<string, BoardElement>) =>
  col.children.map((id) => byId.get(id)).filter((c): c is BoardElement => !!c && !c.locked);

interface Moved {
  id: string;
  x: number;
  y: number;
  ox: number;
  oy: number;
}

export class DragController {
  private state: { x: number; y: number; moved: Moved[]; carried: { id: string; x: number; y: number }[] } | null = null;
  constructor(private store: StoreApi<BoardStore>) {}

  startDrag(x: number, y: number, pressedId: string | null, ids?: readonly string[]): void {
    const s = this.store.getState();
    const selected = s.selection.selectedIds;
    const set = ids ? [...new Set(ids)] : pressedId && selected.has(pressedId) ? [...selected] : pressedId ? [pressedId] : [];
    if (set.length === 0) return;
    const byId = new Map(s.elements.map((e) => [e.id, e] as const));
    const inSet = new Set(set);
    const moved: Moved[] = [];
    const carried: { id: string; x: number; y: number }[] = [];
    const seenCarried = new Set<string>();
    for (const id of set) {
      const e = byId.get(id);
      if (!e || e.locked) continue;
      const o = rotatedBoxOffset(e);
      moved.push({ id, x: e.x, y: e.y, ox: o.x, oy: o.y });
      if (e.type === "column") {
        for (const c of columnChildren(e, byId)) {
          if (inSet.has(c.id) || seenCarried.has(c.id)) continue;
          seenCarried.add(c.id);
          carried.push({ id: c.id, x: c.x, y: c.y });
        }
      }
    }
    this.state = { x, y, moved, carried };
  }

  updateDrag(x: number, y: number, noSnap = false): void {
    const st = this.state;
    if (!st || st.moved.length === 0) return;
    const s = this.store.getState();
    const g = gridOf(s);
    const useGrid = g.on && !noSnap;
    const dx = x - st.x;
    const dy = y - st.y;
    const patches = new Map<string, ElementPatch>();
    let firstDelta: { x: number; y: number } | null = null;
    for (const m of st.moved) {
      let nx = m.x + dx;
      let ny = m.y + dy;
      if (useGrid) {
        nx = snap(nx + m.ox, g.size) - m.ox;
        ny = snap(ny + m.oy, g.size) - m.oy;
      }
      firstDelta ??= { x: nx - m.x, y: ny - m.y };
      patches.set(m.id, { x: nx, y: ny });
    }
    const d = firstDelta ?? { x: dx, y: dy };
    for (const c of st.carried) patches.set(c.id, { x: c.x + d.x, y: c.y + d.y });
    s.updateElements(patches);
  }
  endDrag(): void {
    this.state = null;
  }
  isDragging(): boolean {
    return this.state !== null;
  }
  movedIds(): string[] {
    return this.state ? this.state.moved.map((m) => m.id) : [];
  }
}

const ANY_MIN_SIZE = { width: 20, height: 20 };
export const minSizeOf = (type: string) => kindOfType(type)?.minSize ?? ANY_MIN_SIZE;

export const RESIZE_CURSORS: Record<Handle, string> = {
  nw: "nwse-resize",
  se: "nwse-resize",
  ne: "nesw-resize",
  sw: "nesw-resize",
  n: "ns-resize",
  s: "ns-resize",
  e: "ew-resize",
  w: "ew-resize",
};

export type Rect = { x: number; y: number; width: number; height: number };
// The hook the column feature fills: at the start of a resize of a column or a column's child, the
// step that answers, for each new rectangle, the patches to write with it (the element's own patch
// there wins over the rectangle); null for other elements.
export type ColumnResizeStep = (next: Rect, elements: readonly BoardElement[], keepAspect: boolean) => Map<string, ElementPatch>;
export type ColumnResize = (element: BoardElement, elements: readonly BoardElement[], handle: Handle) => ColumnResizeStep | null;

export interface ResizeOptions {
  coarse?: () => boolean;
  // Height the element's text needs at a width (0 when it has none).
  contentMinHeight?: (element: BoardElement, width: number) => number;
  columnResize?: ColumnResize;
}

interface ResizeState {
  handle: Handle;
  id: string;
  type: string;
  x: number;
  y: number;
  rect: { x: number; y: number; width: number; height: number };
  rotation: number;
  anchor: { x: number; y: number } | null;
  columnMinWidth: number;
  column: ColumnResizeStep | null;
}

export class ResizeController {
  private state: ResizeState | null = null;
  constructor(
    private store: StoreApi<BoardStore>,
    private options: ResizeOptions = {},
  ) {}

  getResizeHandle(e: BoardElement, x: number, y: number): Handle | null {
    if (isPathKind(e)) return null;
    const p = worldToLocal(x, y, e);
    const coarse = this.options.coarse?.() ?? false;
    const band = Math.min(coarse ? 48 : 30, Math.max(coarse ? 20 : 12, 0.05 * Math.min(e.width, e.height)));
    const corner = 1.8 * band;
    const left = e.x;
    const right = e.x + e.width;
    const top = e.y;
    const bottom = e.y + e.height;
    const near = (v: number, edge: number, r: number) => Math.abs(v - edge) <= r;
    const corners: [Handle, number, number][] = [
      ["nw", left, top],
      ["ne", right, top],
      ["sw", left, bottom],
      ["se", right, bottom],
    ];
    for (const [h, cx, cy] of corners) if (near(p.x, cx, corner) && near(p.y, cy, corner)) return h;
    const inX = p.x >= left && p.x <= right;
    const inY = p.y >= top && p.y <= bottom;
    if (inX && near(p.y, top, band)) return "n";
    if (inX && near(p.y, bottom, band)) return "s";
    if (inY && near(p.x, left, band)) return "w";
    if (inY && near(p.x, right, band)) return "e";
    return null;
  }
  getResizeCursor(h: Handle | null): string {
    return h ? RESIZE_CURSORS[h] : "default";
  }

  startResize(id: string, x: number, y: number, handle: Handle): void {
    const s = this.store.getState();
    const e = s.elements.find((el) => el.id === id);
    if (!e || e.locked) return;
    const rotation = e.type === "image" && !e.parentColumn && e.rotation ? e.rotation : 0;
    const rect = { x: e.x, y: e.y, width: e.width, height: e.height };
    let anchor: { x: number; y: number } | null = null;
    if (rotation) {
      const ax = handle.includes("e") ? rect.x : handle.includes("w") ? rect.x + rect.width : rect.x + rect.width / 2;
      const ay = handle.includes("s") ? rect.y : handle.includes("n") ? rect.y + rect.height : rect.y + rect.height / 2;
      anchor = rotateAbout(ax, ay, rect.x + rect.width / 2, rect.y + rect.height / 2, rotation);
    }
    let columnMinWidth = 0;
    if (e.type === "column") {
      const byId = new Map(s.elements.map((el) => [el.id, el] as const));
      let widest = 0;
      for (const c of columnChildren(e, byId)) widest = Math.max(widest, minSizeOf(c.type).width);
      columnMinWidth = widest > 0 ? Math.min(rect.width, widest + 2 * e.padding) : 0;
    }
    const column = this.options.columnResize?.(e, s.elements, handle) ?? null;
    this.state = { handle, id, type: e.type, x, y, rect, rotation, anchor, columnMinWidth, column };
  }

  updateResize(x: number, y: number, keepAspect = true, noSnap = false): void {
    const st = this.state;
    if (!st) return;
    const s = this.store.getState();
    const e = s.elements.find((el) => el.id === st.id);
    if (!e) return;
    let dx = x - st.x;
    let dy = y - st.y;
    if (st.rotation) {
      ({ x: dx, y: dy } = rotateAbout(dx, dy, 0, 0, -st.rotation));
    }
    const h = st.handle;
    const r = st.rect;
    let left = r.x;
    let top = r.y;
    let right = r.x + r.width;
    let bottom = r.y + r.height;
    if (h.includes("w")) left += dx;
    if (h.includes("e")) right += dx;
    if (h.includes("n")) top += dy;
    if (h.includes("s")) bottom += dy;
    const g = gridOf(s);
    if (g.on && !noSnap && (kindOfType(st.type)?.resizeSnaps ?? true)) {
      if (h.includes("w")) left = snap(left, g.size);
      if (h.includes("e")) right = snap(right, g.size);
      if (h.includes("n")) top = snap(top, g.size);
      if (h.includes("s")) bottom = snap(bottom, g.size);
    }
    let width = right - left;
    let height = bottom - top;
    const corner = h.length === 2;
    if (corner && keepAspect && r.height > 0) {
      height = width / (r.width / r.height);
      if (h.includes("n")) top = bottom - height;
    }
    const min = minSizeOf(st.type);
    // Only a column has a content width (the widest of its children); it is 0 for the rest.
    const minWidth = Math.max(min.width, st.columnMinWidth);
    if (width < minWidth) {
      if (h.includes("w")) left = right - minWidth;
      width = minWidth;
    }
    const contentMin = this.options.contentMinHeight?.(e, width) ?? 0;
    const minHeight = Math.max(min.height, contentMin);
    if (height < minHeight) {
      if (h.includes("n")) top = top + height - minHeight;
      height = minHeight;
    }
    let next = { x: left, y: top, width, height };
    if (st.rotation && st.anchor) {
      // Keep the anchor where it was in the world: the box turns about its new centre.
      const ax = h.includes("e") ? next.x : h.includes("w") ? next.x + width : next.x + width / 2;
      const ay = h.includes("s") ? next.y : h.includes("n") ? next.y + height : next.y + height / 2;
      const now = rotateAbout(ax, ay, next.x + width / 2, next.y + height / 2, st.rotation);
      next = { ...next, x: next.x + st.anchor.x - now.x, y: next.y + st.anchor.y - now.y };
    }
    const layout = st.column?.(next, s.elements, keepAspect);
    if (layout && layout.size > 0) {
      const batch = new Map(layout);
      batch.set(e.id, { ...next, ...(batch.get(e.id) ?? {}) });
      s.updateElements(batch);
      return;
    }
    s.updateElement(e.id, next);
  }
  endResize(): void {
    this.state = null;
  }
  isResizing(): boolean {
    return this.state !== null;
  }
  activeHandle(): Handle | null {
    return this.state?.handle ?? null;
  }
}

const degrees = (rad: number) => (rad * 180) / Math.PI;
export function wrapDegrees(v: number): number {
  const r = v % 360;
  const w = r < 0 ? r + 360 : r;
  return w >= 360 || Object.is(w, -0) ? 0 : w;
}

export class RotateController {
  private state: { id: string; startAngle: number; startRotation: number; cx: number; cy: number } | null = null;
  constructor(
    private store: StoreApi<BoardStore>,
    private coarse: () => boolean = () => false,
  ) {}

  getRotationHandle(e: BoardElement, x: number, y: number, zoom: number): { x: number; y: number } | null {
    const hx = e.x + e.width / 2;
    const hy = e.y - 30 / zoom;
    const p = worldToLocal(x, y, e);
    const reach = (this.coarse() ? 20 : 10) / zoom;
    return Math.hypot(p.x - hx, p.y - hy) <= reach ? { x: hx, y: hy } : null;
  }
  startRotate(e: BoardElement, x: number, y: number): void {
    if (e.locked) return;
    const cx = e.x + e.width / 2;
    const cy = e.y + e.height / 2;
    this.state = { id: e.id, startAngle: degrees(Math.atan2(y - cy, x - cx)), startRotation: e.rotation || 0, cx, cy };
  }
  updateRotate(x: number, y: number, snapSteps = false): void {
    const st = this.state;
    if (!st) return;
    let r = st.startRotation + degrees(Math.atan2(y - st.cy, x - st.cx)) - st.startAngle;
    if (snapSteps) r = Math.round(r / 15) * 15;
    this.store.getState().updateElement(st.id, { rotation: wrapDegrees(r) });
  }
  endRotate(): void {
    this.state = null;
  }
  isRotating(): boolean {
    return this.state !== null;
  }
}

export class MarqueeController {
  private state: { x0: number; y0: number; x1: number; y1: number } | null = null;
  constructor(private store: StoreApi<BoardStore>) {}
  startDragSelect(x: number, y: number): void {
    this.state = { x0: x, y0: y, x1: x, y1: y };
  }
  updateDragSelect(x: number, y: number): void {
    if (!this.state) return;
    this.state.x1 = x;
    this.state.y1 = y;
  }
  getSelectionRect(): { x: number; y: number; width: number; height: number } | null {
    const m = this.state;
    if (!m) return null;
    return { x: Math.min(m.x0, m.x1), y: Math.min(m.y0, m.y1), width: Math.abs(m.x1 - m.x0), height: Math.abs(m.y1 - m.y0) };
  }
  endDragSelect(add: boolean): void {
    const r = this.getSelectionRect();
    this.state = null;
    if (!r) return;
    const s = this.store.getState();
    const hit = s.elements.filter((e) => e.x <= r.x + r.width && e.x + e.width >= r.x && e.y <= r.y + r.height && e.y + e.height >= r.y).map((e) => e.id);
    s.selectElements(add ? [...s.selection.selectedIds, ...hit] : hit);
  }
  cancelDragSelect(): void {
    this.state = null;
  }
  isDragSelecting(): boolean {
    return this.state !== null;
  }
}
