// Column operations on the board store: dropping elements in, taking them out, and adding a new
// child through the column's plus button.
import type { StoreApi } from "zustand";
import { canEdit, type BoardStore } from "../../board/boardStore";
import type { BoardElement, ColumnElement, ElementType } from "../../board/schema";
import { KINDS, kindOf } from "../../board/kinds";
import { defaultColor, nextZIndex, VIEW_ONLY_TITLE } from "../creation";
import { publish } from "../../frame/onboarding/eventBus";
import { ToastService } from "../../platform/toasts";
import { planColumnMove, plusSlot } from "./layout";

type Store = StoreApi<BoardStore>;
export const VIEW_ONLY_ADD_MESSAGE = "You have view-only access to this shared board, so nothing was added. Ask the board owner for edit access.";
export const PLUS_HIT = 16;

export function dropElementsOnColumn(store: Store, ids: readonly string[], columnId: string | null): void {
  const patches = planColumnMove(store.getState().elements, ids, columnId);
  if (patches.size > 0) store.getState().updateElements(patches);
}

// Takes the ids that are children of an unlocked column not itself among them out of it.
export function detachElementsFromColumns(store: Store, ids: readonly string[]): void {
  const s = store.getState();
  const set = new Set(ids);
  const held = ids.filter((id) => s.elements.some((c) => c.type === "column" && !c.locked && !set.has(c.id) && c.children.includes(id)));
  if (held.length > 0) dropElementsOnColumn(store, held, null);
}

// The column a drag of these elements would drop into at the point: none when any is locked or a
// container, else the column there unless it is one of them.
// One pass over the board (it runs at every move of a drag), the same answer as `columnAt` over the
// elements not moved.
export function hoveredColumn(elements: readonly BoardElement[], ids: readonly string[], x: number, y: number): ColumnElement | null {
  const set = new Set(ids);
  let moved = 0;
  let best: ColumnElement | null = null;
  for (const e of elements) {
    if (set.has(e.id)) {
      if (e.locked || kindOf(e)?.container) return null;
      moved++;
      continue;
    }
    if (e.type !== "column" || e.locked) continue;
    if (x >= e.x && x <= e.x + e.width && y >= e.y && y <= e.y + e.height && (!best || e.zIndex > best.zIndex)) best = e;
  }
  return moved === 0 ? null : best;
}

// The plus button of an unlocked column under the point, if any.
export function plusButtonAt(
  elements: readonly BoardElement[],
  x: number,
  y: number,
  zoom: number,
  shown: (c: ColumnElement) => boolean,
): ColumnElement | null {
  for (const c of elements) {
    if (c.type !== "column" || c.locked || !shown(c)) continue;
    const px = c.x + c.width / 2;
    const py = c.y + c.height - c.padding - 12;
    if (Math.hypot(x - px, y - py) <= PLUS_HIT / zoom) return c;
  }
  return null;
}

// Adds an element of a kind the add menu offers (a note, to-do list or link) in the column's next slot; answers the new element.
export function addToColumn(store: Store, columnId: string, kind: ElementType): BoardElement | null {
  const child = KINDS[kind].columnChild;
  const s = store.getState();
  if (!canEdit(s)) {
    ToastService.warning(VIEW_ONLY_TITLE, VIEW_ONLY_ADD_MESSAGE);
    return null;
  }
  const column = s.elements.find((e) => e.id === columnId);
  if (!child || !column || column.type !== "column" || column.locked) return null;
  const slot = plusSlot(column, new Map(s.elements.map((e) => [e.id, e] as const)));
  const base = { id: crypto.randomUUID(), rotation: 0, zIndex: nextZIndex(s.elements), x: slot.x, y: slot.y, width: slot.width };
  const el = { ...base, type: kind, height: child.height, ...child.fields(defaultColor) };
  s.addElement(el);
  const added = store.getState().elements.find((e) => e.id === el.id);
  if (!added) return null;
  const bottom = added.y + added.height - column.y + column.padding;
  store.getState().updateElement(column.id, { children: [...column.children, added.id], ...(bottom > column.height ? { height: bottom } : {}) });
  if (kind === "note") publish("note.created", {});
  return added;
}
