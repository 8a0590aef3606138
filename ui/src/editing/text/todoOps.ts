// To-do list operations on the board store, the item keys of the to-do editor as a pure step over
// the working copy, and the target row of an item drag.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import type { TodoElement } from "../../board/schema";
import { TODO_ITEM_GAP, TODO_LINE_HEIGHT, TODO_PADDING, TODO_TITLE_BAR, todoListHeight, todoRows, type Measurer, type TodoRow } from "../../canvas/text";

export type TodoItem = TodoElement["items"][number];
export const TODO_MIN_HEIGHT = 48;
export const TODO_MAX_INDENT = 3;
export const TODO_MAX_ITEMS = 500;

type Store = StoreApi<BoardStore>;
const todoOf = (store: Store, id: string) => {
  const e = store.getState().elements.find((x) => x.id === id);
  return e && e.type === "todo" ? e : null;
};

export const newTodoItem = (): TodoItem => ({ id: "item-" + crypto.randomUUID(), text: "", completed: false });

// One line per item: max(48, 24 + n × 24 + (n − 1) × 8 + 28 when titled).
export function simpleTodoHeight(count: number, titled: boolean): number {
  const n = Math.max(1, count);
  return Math.max(TODO_MIN_HEIGHT, 2 * TODO_PADDING + n * TODO_LINE_HEIGHT + (n - 1) * TODO_ITEM_GAP + (titled ? TODO_TITLE_BAR : 0));
}

export function clearCompletedItems(store: Store, listId: string, measure?: Measurer): void {
  const t = todoOf(store, listId);
  if (!t) return;
  const items = t.items.filter((i) => !i.completed);
  if (items.length === 0) return store.getState().deleteElement(listId);
  if (items.length === t.items.length) return;
  const next = { ...t, items };
  const height = measure ? Math.max(TODO_MIN_HEIGHT, todoListHeight(next, measure)) : simpleTodoHeight(items.length, !!t.title);
  store.getState().updateElement(listId, { items, height });
}

export function clearAllCompletedTodos(store: Store): void {
  const ids = store
    .getState()
    .elements.filter((e) => e.type === "todo" && e.items.length > 0 && e.items.every((i) => i.completed))
    .map((e) => e.id);
  if (ids.length > 0) store.getState().deleteElements(ids);
}

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] | null {
  if (from === to || from < 0 || to < 0 || from >= items.length || to >= items.length) return null;
  const next = items.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function reorderTodoItems(store: Store, listId: string, from: number, to: number): void {
  const t = todoOf(store, listId);
  const items = t && moveItem(t.items, from, to);
  if (items) store.getState().updateElement(listId, { items });
}

// Where a dragged row lands: its centre moved by the offset against the other rows' centres.
export function todoDragTarget(rows: readonly { top: number; height: number }[], start: number, offset: number): number {
  const centre = (r: { top: number; height: number }) => r.top + r.height / 2;
  const moved = centre(rows[start]) + offset;
  let target = start;
  if (offset > 0) {
    for (let i = start + 1; i < rows.length; i++) if (centre(rows[i]) < moved) target = i;
  } else if (offset < 0) {
    for (let i = start - 1; i >= 0; i--) if (centre(rows[i]) > moved) target = i;
  }
  return target;
}

// The rows an item drag measures against: the layout's, else one line per item.
export function dragRows(todo: TodoElement, measure?: Measurer): TodoRow[] {
  return todoRows(todo, measure);
}

export interface ItemKeyState {
  key: string;
  shiftKey: boolean;
  selectionStart: number;
  selectionEnd: number;
}
export interface ItemKeyResult {
  items: TodoItem[] | null; // the new items when they changed
  focus: number; // the item that has the focus afterwards
  caret?: "start" | "end";
  save?: boolean; // Escape: end with a save
  prevent: boolean;
}

// One key in item `index`; null when the key is the text field's own.
export function todoItemKey(items: readonly TodoItem[], index: number, k: ItemKeyState): ItemKeyResult | null {
  const item = items[index];
  if (!item) return null;
  const text = item.text;
  switch (k.key) {
    case "Escape":
      return { items: null, focus: index, save: true, prevent: true };
    case "Enter": {
      if (k.shiftKey) return null;
      if (items.length >= TODO_MAX_ITEMS) return { items: null, focus: index, prevent: true };
      const next = items.slice();
      next.splice(index + 1, 0, newTodoItem());
      return { items: next, focus: index + 1, caret: "start", prevent: true };
    }
    case "Backspace": {
      if (text !== "" || k.selectionStart !== 0 || k.selectionEnd !== 0 || items.length <= 1) return null;
      const next = items.filter((_, i) => i !== index);
      return { items: next, focus: Math.max(0, index - 1), caret: "end", prevent: true };
    }
    case "Tab": {
      const indent = typeof item.indent === "number" ? item.indent : 0;
      const to = Math.max(0, Math.min(TODO_MAX_INDENT, indent + (k.shiftKey ? -1 : 1)));
      if (to === indent) return { items: null, focus: index, prevent: true };
      const next = items.slice();
      const { indent: _old, ...rest } = item;
      next[index] = to === 0 ? rest : { ...rest, indent: to };
      return { items: next, focus: index, prevent: true };
    }
    case "ArrowDown":
      if (k.selectionStart === text.length && k.selectionEnd === text.length && index < items.length - 1) return { items: null, focus: index + 1, caret: "end", prevent: true };
      return null;
    case "ArrowUp":
      if (k.selectionStart === 0 && k.selectionEnd === 0 && index > 0) return { items: null, focus: index - 1, caret: "start", prevent: true };
      return null;
  }
  return null;
}

// Ending a to-do edit: the list keeps its items when any item or its title says something;
// otherwise (an untouched new list) it is deleted.
export function keepsTodo(items: readonly TodoItem[], title: string | null | undefined): boolean {
  return items.some((i) => i.text.trim() !== "") || (!!title && title.trim() !== "");
}
