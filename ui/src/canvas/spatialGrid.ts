// A uniform grid of 256-unit cells over element bounds, and the overlap set found with it: the
// elements that overlap some element with a strictly lower zIndex (those cast shadows).
import type { BoardElement } from "../board/schema";
import { rotatedBounds, type Box } from "../board/geometry";
import { isPathKind } from "../board/kinds";

export const CELL = 256;
// Cells are numbered x × 2^16 + y over ±2^15 cells (±8 million units), small integers for the map.
const SPAN = 2 ** 15;
const MAX_CELLS = 4096;

// Items are small whole numbers (indices into the caller's list).
export class SpatialGrid {
  private readonly cells = new Map<number, number[]>();
  // A huge element would cover millions of cells: it goes into one shared overflow cell instead.
  private readonly overflow: number[] = [];
  private count = 0;

  insert(item: number, b: Box): void {
    this.count = Math.max(this.count, item + 1);
    if (!this.eachCell(b, (key) => {
      const list = this.cells.get(key);
      if (list) list.push(item);
      else this.cells.set(key, [item]);
      return false;
    })) this.overflow.push(item);
  }

  // Visits the items sharing a cell with the box, the overflow cell's included (an item may come
  // more than once); a box too big for the cells visits every item. Stops when `visit` says so.
  visitNear(b: Box, visit: (item: number) => boolean): void {
    for (const it of this.overflow) if (visit(it)) return;
    let stopped = false;
    const inCells = this.eachCell(b, (key) => {
      const list = this.cells.get(key);
      if (list) for (const it of list) if (visit(it)) return (stopped = true);
      return false;
    });
    if (!inCells && !stopped) for (let it = 0; it < this.count; it++) if (visit(it)) return;
  }

  // False when the box is not finite or covers more than MAX_CELLS cells.
  private eachCell(b: Box, f: (key: number) => boolean): boolean {
    const x0 = Math.floor(b.x / CELL);
    const y0 = Math.floor(b.y / CELL);
    const x1 = Math.floor((b.x + b.width) / CELL);
    const y1 = Math.floor((b.y + b.height) / CELL);
    if (!(x0 >= -SPAN && y0 >= -SPAN && x1 < SPAN && y1 < SPAN) || (x1 - x0 + 1) * (y1 - y0 + 1) > MAX_CELLS) return false;
    for (let x = x0; x <= x1; x++) for (let y = y0; y <= y1; y++) if (f((x + SPAN) * 2 * SPAN + (y + SPAN))) return true;
    return true;
  }
}

export function overlapSet(elements: readonly BoardElement[]): Set<string> {
  const grid = new SpatialGrid();
  const items: BoardElement[] = [];
  for (const e of elements) {
    if (isPathKind(e)) continue;
    grid.insert(items.length, e.rotation ? rotatedBounds(e) : e);
    items.push(e);
  }
  const out = new Set<string>();
  // Each candidate is compared once per element: stamped with the element's number.
  const seen = new Int32Array(items.length).fill(-1);
  items.forEach((e, i) => {
    grid.visitNear(e.rotation ? rotatedBounds(e) : e, (j) => {
      if (seen[j] === i) return false;
      seen[j] = i;
      const o = items[j];
      if (o.zIndex < e.zIndex && e.x < o.x + o.width && o.x < e.x + e.width && e.y < o.y + o.height && o.y < e.y + e.height) {
        out.add(e.id);
        return true;
      }
      return false;
    });
  });
  return out;
}
