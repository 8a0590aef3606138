// The column side of the press ladder: the pointer's column, the plus button and its add menu, the
// detach handle of an image in a column, and the column a drag would drop into.
import { createStore } from "zustand/vanilla";
import type { StoreApi } from "zustand";
import { canEdit, type BoardStore } from "../../board/boardStore";
import type { BoardElement, ElementType, ImageElement } from "../../board/schema";
import { COLUMN_CHILD_TYPES, KINDS, type ElementOf } from "../../board/kinds";
import { VIEW_ONLY_TITLE } from "../creation";
import type { Editor } from "../../board/editor";
import { ToastService } from "../../platform/toasts";
import { startNoteEditing, startTodoEditing } from "../text/session";
import type { ColumnPointer } from "../../canvas/pointer/pointerInput";
import { columnAt, plusSlot } from "./layout";
import { addToColumn, detachElementsFromColumns, dropElementsOnColumn, hoveredColumn, plusButtonAt } from "./ops";

type Store = StoreApi<BoardStore>;
type Point = { x: number; y: number };
export const DETACH_HIT = 14;
export const VIEW_ONLY_IMAGES_MESSAGE =
  "You have view-only access to this shared board, so the selected images were not added. Ask the board owner for edit access.";

export interface AddMenuState {
  x: number;
  y: number;
  columnId: string;
}
export const addMenuStore = createStore<{ menu: AddMenuState | null }>(() => ({ menu: null }));

const columnIdOf = (e: BoardElement): string | null => (e.type === "image" && e.parentColumn ? e.parentColumn : null);

// The detach handle of an image in a column: 12 in from its top-right corner.
export function detachHandleHit(e: BoardElement, p: Point, zoom: number): e is ImageElement {
  if (!columnIdOf(e)) return false;
  return Math.hypot(p.x - (e.x + e.width - 12), p.y - (e.y + 12)) <= DETACH_HIT / zoom;
}

export class ColumnGestures implements ColumnPointer {
  private pointerColumn: string | null = null;
  private highlight: string | null = null;
  private badge: string | null = null;
  private hoveredPlus: string | null = null;

  constructor(private store: Store) {}

  // The unlocked column under the point, else one whose plus button is there.
  track(p: Point, zoom: number, keep: boolean): void {
    if (keep) return;
    const { elements } = this.store.getState();
    this.pointerColumn = columnAt(elements, p.x, p.y)?.id ?? plusButtonAt(elements, p.x, p.y, zoom, () => true)?.id ?? null;
  }

  clearPointer(): void {
    this.pointerColumn = null;
    this.badge = null;
    this.hoveredPlus = null;
  }

  // The column whose plus button is under the point, when it is the pointer's column or selected.
  plusAt(p: Point, zoom: number): string | null {
    const s = this.store.getState();
    const c = plusButtonAt(s.elements, p.x, p.y, zoom, (c) => c.id === this.pointerColumn || s.selection.selectedIds.has(c.id));
    return c?.id ?? null;
  }

  detachAt(e: BoardElement, p: Point, zoom: number): boolean {
    if (!detachHandleHit(e, p, zoom)) return false;
    detachElementsFromColumns(this.store, [e.id]);
    this.badge = null;
    return true;
  }

  hover(under: BoardElement | null, p: Point, zoom: number): void {
    this.badge = under && columnIdOf(under) ? under.id : null;
    this.hoveredPlus = this.plusAt(p, zoom);
  }

  hoversControl(p: Point, zoom: number): boolean {
    const s = this.store.getState();
    const badge = this.badge ? s.elements.find((e) => e.id === this.badge) : undefined;
    return !!this.hoveredPlus || (!!badge && detachHandleHit(badge, p, zoom));
  }

  dragOver(p: Point): void {
    const s = this.store.getState();
    this.highlight = hoveredColumn(s.elements, [...s.selection.selectedIds], p.x, p.y)?.id ?? null;
  }

  // A drag ends in the highlighted column, or takes the moved selection out of its columns.
  dragEnd(moved: boolean, cancelled: boolean): void {
    const target = this.highlight;
    this.highlight = null;
    if (cancelled) return;
    const ids = [...this.store.getState().selection.selectedIds];
    if (target) dropElementsOnColumn(this.store, ids, target);
    else if (moved && ids.length > 0) detachElementsFromColumns(this.store, ids);
  }

  openAddMenu(columnId: string, x: number, y: number): void {
    addMenuStore.setState({ menu: { x, y, columnId } });
  }

  overlay() {
    return { columnHighlightId: this.highlight, detachBadgeId: this.badge, pointerColumnId: this.pointerColumn, hoveredPlusColumnId: this.hoveredPlus };
  }
}

// How an element the add menu made opens for editing.
const EDIT_ADDED: { readonly [T in ElementType]: ((el: ElementOf<T>, editor: Editor) => void) | null } = {
  note: (el) => startNoteEditing(el, "end"),
  todo: (el) => startTodoEditing(el, 0),
  link: (el, editor) => editor.openLinkDialog(el),
  image: null,
  swatch: null,
  column: null,
  connector: null,
};

// The add menu's choices for a column: the kinds it offers, then the pictures' file dialog.
export function addMenuItems(editor: Editor, columnId: string): { label: string; action(): void }[] {
  const store = editor.store;
  const add = (kind: ElementType) => () => {
    const el = addToColumn(store, columnId, kind);
    if (el) (EDIT_ADDED[el.type] as ((el: BoardElement, editor: Editor) => void) | null)?.(el, editor);
  };
  return [
    ...COLUMN_CHILD_TYPES.map((kind) => ({ label: KINDS[kind].columnChild!.label, action: add(kind) })),
    { label: "Image", action: () => chooseColumnImages(editor, columnId) },
  ];
}

// The system's file dialog for the column: every chosen picture at the column's next slot.
export function chooseColumnImages(editor: Editor, columnId: string): void {
  const store = editor.store;
  const s = store.getState();
  if (!canEdit(s)) {
    ToastService.warning(VIEW_ONLY_TITLE, VIEW_ONLY_IMAGES_MESSAGE);
    return;
  }
  const column = s.elements.find((e) => e.id === columnId);
  if (!column || column.type !== "column" || column.locked) return;
  const at = () => {
    const now = store.getState().elements;
    const c = now.find((e) => e.id === columnId);
    const col = c && c.type === "column" ? c : column;
    const slot = plusSlot(col, new Map(now.map((e) => [e.id, e] as const)));
    return { x: slot.x, y: slot.y };
  };
  void Promise.resolve()
    .then(() => editor.openFileDialogAt(at))
    .catch((e) => console.error("Failed to open file picker for column:", e));
}
