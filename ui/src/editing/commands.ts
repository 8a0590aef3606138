// Element commands shared by the menus and the keys: rotation, mirroring, size reset, lock,
// z-order, deletion and connector shape. Each writes through the board store.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../board/boardStore";
import type { BoardElement, ConnectorElement, ImageElement } from "../board/schema";

type Store = StoreApi<BoardStore>;

// The selected elements in the order they were selected.
export function selectedElements(s: BoardStore): BoardElement[] {
  const byId = new Map(s.elements.map((e) => [e.id, e] as const));
  const out: BoardElement[] = [];
  for (const id of s.selection.selectedIds) {
    const e = byId.get(id);
    if (e) out.push(e);
  }
  return out;
}

const mod360 = (v: number) => ((v % 360) + 360) % 360;

export function rotateImages(store: Store, by: number, images?: ImageElement[]): void {
  const s = store.getState();
  for (const e of images ?? selectedElements(s).filter((x): x is ImageElement => x.type === "image")) {
    s.updateElement(e.id, { rotation: mod360((e.rotation || 0) + by) });
  }
}
export function resetRotation(store: Store, images?: ImageElement[]): void {
  const s = store.getState();
  for (const e of images ?? selectedElements(s).filter((x) => x.type === "image")) s.updateElement(e.id, { rotation: 0 });
}
export function mirror(store: Store, axis: "x" | "y", images?: ImageElement[]): void {
  const s = store.getState();
  const key = axis === "x" ? "mirroredX" : "mirroredY";
  for (const e of images ?? selectedElements(s).filter((x): x is ImageElement => x.type === "image")) s.updateElement(e.id, { [key]: !e[key] });
}

// The visible part at its natural pixel size; the position stays.
export function resetImageSize(store: Store, images: readonly BoardElement[]): void {
  const s = store.getState();
  for (const e of images) {
    if (e.type !== "image" || !e.originalWidth || !e.originalHeight) continue;
    const fw = e.crop?.width ?? 1;
    const fh = e.crop?.height ?? 1;
    s.updateElement(e.id, { width: e.originalWidth * fw, height: e.originalHeight * fh });
  }
}

export function toggleLock(store: Store): void {
  const s = store.getState();
  for (const e of selectedElements(s)) s.updateElement(e.id, { locked: !e.locked });
}

export function deleteSelectedUnlocked(store: Store): void {
  const s = store.getState();
  const ids = selectedElements(s).filter((e) => !e.locked).map((e) => e.id);
  if (ids.length > 0) s.deleteElements(ids);
}

export function bringToFront(store: Store): void {
  const s = store.getState();
  const sel = selectedElements(s);
  if (sel.length === 0) return;
  let z = Math.max(...s.elements.map((e) => e.zIndex)) + 1;
  for (const e of sel) s.updateElement(e.id, { zIndex: z++ });
}
export function sendToBack(store: Store): void {
  const s = store.getState();
  const sel = selectedElements(s);
  if (sel.length === 0) return;
  let z = Math.min(...s.elements.map((e) => e.zIndex)) - sel.length;
  for (const e of sel) s.updateElement(e.id, { zIndex: z++ });
}

// Each selected element swaps with the nearest non-selected one above (or below), on the values
// left by the swaps before it.
function step(store: Store, dir: 1 | -1): void {
  const s = store.getState();
  const selected = s.selection.selectedIds;
  if (selected.size === 0) return;
  const z = new Map(s.elements.map((e) => [e.id, e.zIndex] as const));
  const mine = s.elements.filter((e) => selected.has(e.id)).map((e) => e.id);
  const others = s.elements.filter((e) => !selected.has(e.id)).map((e) => e.id);
  mine.sort((a, b) => (z.get(b)! - z.get(a)!) * dir);
  const changed = new Set<string>();
  for (const id of mine) {
    const own = z.get(id)!;
    let best: string | null = null;
    for (const o of others) {
      const oz = z.get(o)!;
      if (dir === 1 ? oz > own && (best === null || oz < z.get(best)!) : oz < own && (best === null || oz > z.get(best)!)) best = o;
    }
    if (best === null) continue;
    z.set(id, z.get(best)!);
    z.set(best, own);
    changed.add(id).add(best);
  }
  for (const id of changed) {
    const e = s.elements.find((x) => x.id === id)!;
    if (e.zIndex !== z.get(id)) store.getState().updateElement(id, { zIndex: z.get(id)! });
  }
}
export const bringForward = (store: Store) => step(store, 1);
export const sendBackward = (store: Store) => step(store, -1);

export function curveControlPoint(c: Pick<ConnectorElement, "x" | "y" | "width" | "height">): { x: number; y: number } {
  const cx = c.x + c.width / 2;
  const cy = c.y + c.height / 2;
  const w = c.width;
  const h = c.height;
  const L = Math.sqrt(w * w + h * h) || 1;
  const len = Math.min(0.25 * L, 80);
  return { x: cx - (h / L) * len, y: cy + (w / L) * len };
}
export function switchToCurve(store: Store, c: ConnectorElement): void {
  const p = curveControlPoint(c);
  const x0 = Math.min(c.x, p.x);
  const y0 = Math.min(c.y, p.y);
  const x1 = Math.max(c.x + c.width, p.x);
  const y1 = Math.max(c.y + c.height, p.y);
  store.getState().updateElement(c.id, { lineType: "quadratic", controlPoint: p, x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
}
export function switchToStraight(store: Store, c: ConnectorElement): void {
  store.getState().updateElement(c.id, { lineType: "straight", controlPoint: undefined });
}
