// How a column and its children follow a resize: the resize controller asks at the start of a
// gesture and gets the step that turns each new rectangle into one batch of patches. The step works
// from the sizes at the start, so a gesture that returns to its start leaves everything as it was.
import type { ElementPatch } from "../../board/boardStore";
import type { BoardElement, ColumnElement } from "../../board/schema";
import { minSizeOf, type ColumnResize, type ColumnResizeStep, type Handle, type Rect } from "../../canvas/controllers/controllers";
import { columnRows, contentNeed, innerWidth, layoutColumn, ROW_GAP, titleNeed, type ContentMin } from "./layout";
import { kindOf } from "../../board/kinds";

const rectOf = (e: Rect): Rect => ({ x: e.x, y: e.y, width: e.width, height: e.height });
const withRect = (e: BoardElement, r: Rect) => ({ ...e, ...r }) as BoardElement;
const sameRect = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
const widthFixed = (h: Handle) => h === "n" || h === "s";
const multiRow = (rows: readonly BoardElement[][]) => rows.some((r) => r.length > 1);

// Writes the final rectangles of those that changed against the stored records.
function patchRects(patches: Map<string, ElementPatch>, finals: readonly BoardElement[], byId: ReadonlyMap<string, BoardElement>): void {
  for (const f of finals) {
    const now = byId.get(f.id);
    if (now && !sameRect(now, f)) patches.set(f.id, { ...(patches.get(f.id) ?? {}), ...rectOf(f) });
  }
}

export function columnResize(contentMin: ContentMin): ColumnResize {
  return (e, elements, handle) => {
    if (e.type === "column") return e.locked ? null : resizeColumn(e, elements, handle, contentMin);
    const column = elements.find((c): c is ColumnElement => c.type === "column" && !c.locked && c.children.includes(e.id));
    return column ? resizeChild(e, column.id, elements, handle, contentMin) : null;
  };
}

function resizeColumn(start: ColumnElement, elements: readonly BoardElement[], handle: Handle, contentMin: ContentMin): ColumnResizeStep {
  const startById = new Map(elements.map((e) => [e.id, e] as const));
  const kids = start.children.map((id) => startById.get(id)).filter((k): k is BoardElement => !!k && !k.locked);
  return (next, now) => {
    const byId = new Map(now.map((e) => [e.id, e] as const));
    const col = { ...((byId.get(start.id) as ColumnElement | undefined) ?? start), ...next };
    const dy = handle.includes("n") ? next.y - start.y : 0;
    let finals = kids.map((k) => withRect(k, { ...rectOf(k), y: k.y + dy }));
    if (!widthFixed(handle)) {
      const view = new Map(byId);
      for (const f of finals) view.set(f.id, f);
      const rows = columnRows(col, view);
      if (multiRow(rows)) {
        const laid = layoutColumn(col, rows, { contentMin });
        finals = finals.map((f) => ({ ...f, ...(laid.get(f.id) ?? {}) }) as BoardElement);
      } else {
        const W = innerWidth(col);
        let gained = 0;
        finals = finals.map((k) => {
          const min = minSizeOf(k.type);
          const width = Math.min(k.width, Math.max(W, min.width));
          const height =
            kindOf(k)?.keepsAspect
              ? Math.max(k.width > 0 ? (width * k.height) / k.width : k.height, min.height)
              : Math.max(k.height, contentMin(k, width));
          const placed = withRect(k, { x: col.x + col.padding, y: k.y + gained, width, height });
          gained += height - k.height;
          return placed;
        });
      }
    }
    const patches = new Map<string, ElementPatch>();
    patchRects(patches, finals, byId);
    const view = new Map(byId);
    for (const f of finals) view.set(f.id, f);
    const all = col.children.map((id) => view.get(id)).filter((k): k is BoardElement => !!k);
    patches.set(start.id, { ...next, height: Math.max(next.height, contentNeed(col, all)) });
    return patches;
  };
}

function resizeChild(start: BoardElement, columnId: string, elements: readonly BoardElement[], handle: Handle, contentMin: ContentMin): ColumnResizeStep {
  const column0 = elements.find((e) => e.id === columnId) as ColumnElement;
  const startById = new Map(elements.map((e) => [e.id, e] as const));
  const after = column0.children.slice(column0.children.indexOf(start.id) + 1).map((id) => startById.get(id)).filter((k): k is BoardElement => !!k);
  const min = minSizeOf(start.type);
  return (next, now, keepAspect) => {
    const byId = new Map(now.map((e) => [e.id, e] as const));
    const found = byId.get(columnId);
    const col = found && found.type === "column" ? found : column0;
    const self = byId.get(start.id) ?? start;
    const patches = new Map<string, ElementPatch>();
    const rows = columnRows(col, byId);
    if (multiRow(rows)) {
      const row = rows.find((r) => r.some((k) => k.id === start.id)) ?? [self];
      const w = (innerWidth(col) - (row.length - 1) * ROW_GAP) / row.length;
      const height = Math.max(next.height, contentMin(self, w), min.height);
      const laid = layoutColumn(col, rows, { fixedHeights: new Map([[start.id, height]]), contentMin });
      for (const [id, p] of laid) if (id !== start.id) patches.set(id, p);
      patches.set(start.id, rectOf({ ...self, ...(laid.get(start.id) ?? {}) } as Rect));
      return patches;
    }
    let width = next.width;
    let height = next.height;
    const cap = Math.max(innerWidth(col), min.width);
    if (!widthFixed(handle) && width > cap) {
      width = cap;
      if (handle.length === 2 && keepAspect && start.height > 0) height = width / (start.width / start.height);
    }
    height = Math.max(height, contentMin(self, width));
    const own = { x: col.x + col.padding, y: next.y, width, height };
    patches.set(start.id, own);
    // The children after it stack below its new bottom; back at its start height they return.
    const finals: BoardElement[] = [withRect(self, own)];
    let bottom = own.y + own.height;
    for (const k of after) {
      if (height === start.height) {
        finals.push(k);
        continue;
      }
      if (k.locked) {
        bottom = Math.max(bottom, k.y + k.height);
        continue;
      }
      const y = bottom + ROW_GAP + titleNeed(k);
      finals.push(withRect(k, { ...rectOf(k), y }));
      bottom = y + k.height;
    }
    patchRects(patches, finals.slice(1), byId);
    const view = new Map(byId);
    for (const f of finals) view.set(f.id, f);
    const need = contentNeed(col, col.children.map((id) => view.get(id)).filter((k): k is BoardElement => !!k));
    if (need > col.height) patches.set(col.id, { height: need });
    return patches;
  };
}

// The content minimum height a column lays out with: the kind's minimum, or the text's need.
export function columnContentMin(textNeed: (e: BoardElement, width: number) => number): ContentMin {
  return (e, width) => Math.max(minSizeOf(e.type).height, textNeed(e, width));
}
