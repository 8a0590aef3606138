// A uniform grid of 256-unit cells over element bounds, and the overlap set found with it: the
// elements that overlap some element with a strictly lower zIndex (those cast shadows).
import type { BoardElement } from "../editing/schema";
import { rotatedBounds, type Box } from "./culling";

export const CELL = 256;

export class SpatialGrid<T> {
  private readonly cells = new Map<string, T[]>();
  insert(item: T, b: Box): void {
    for (const key of this.keys(b)) {
      const list = this.cells.get(key);
      if (list) list.push(item);
      else this.cells.set(key, [item]);
    }
  }
  *keys(b: Box): Generator<string> {
    const x0 = Math.floor(b.x / CELL);
    const y0 = Math.floor(b.y / CELL);
    const x1 = Math.floor((b.x + b.width) / CELL);
    const y1 = Math.floor((b.y + b.height) / CELL);
    // A huge element would cover millions of cells: it goes into one shared overflow cell instead.
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > 4096 || !Number.isFinite(x0 + y0 + x1 + y1)) {
      yield "*";
      return;
    }
    for (let x = x0; x <= x1; x++) for (let y = y0; y <= y1; y++) yield `${x},${y}`;
  }
  // Items sharing a cell with the box (each once), the overflow cell included.
  near(b: Box): Set<T> {
    const out = new Set<T>();
    for (const key of this.keys(b)) for (const it of this.cells.get(key) ?? []) out.add(it);
    for (const it of this.cells.get("*") ?? []) out.add(it);
    if (this.keys(b).next().value === "*") for (const list of this.cells.values()) for (const it of list) out.add(it);
    return out;
  }
}

const overlaps = (a: BoardElement, b: BoardElement) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

export function overlapSet(elements: readonly BoardElement[]): Set<string> {
  const grid = new SpatialGrid<BoardElement>();
  const boxes = new Map<BoardElement, Box>();
  for (const e of elements) {
    if (e.type === "connector") continue;
    const b = e.rotation ? rotatedBounds(e) : { x: e.x, y: e.y, width: e.width, height: e.height };
    boxes.set(e, b);
    grid.insert(e, b);
  }
  const out = new Set<string>();
  for (const [e, b] of boxes) {
    for (const o of grid.near(b)) {
      if (o !== e && o.zIndex < e.zIndex && overlaps(e, o)) {
        out.add(e.id);
        break;
      }
    }
  }
  return out;
}
