// Which element is being typed into, its unsaved text, and the commits that write it back. Only one
// element is edited at a time: starting another commits the one before. Every commit is one
// change of the board store, so the history records the whole edit as one step.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { StoreApi } from "zustand";
import { boardStore, type BoardStore } from "../../board/boardStore";
import type { ColumnElement, NoteElement, TodoElement } from "../../board/schema";
import { keepsTodo } from "./todoOps";

export const NOTE_CONTENT_MAX = 50_000;
export const TITLE_MAX = 1_000;
export const NOTE_PLACEHOLDER = "Double-click to edit";

export interface TextEditState {
  note: { id: string; caret: number | "end" } | null;
  buffer: string;
  // The first caret of a to-do edit, applied once to the focused item.
  todoCaret: { id: string; offset: number } | null;
}

export const textEditStore = createStore<TextEditState>(() => ({ note: null, buffer: "", todoCaret: null }));
export const useTextEdit = <T>(pick: (s: TextEditState) => T) => useStore(textEditStore, pick);

let store: StoreApi<BoardStore> = boardStore;
export const editingStore = () => store;

// The overlay's pending growth, run before the save so the saved height fits the text.
let pendingGrowth: (() => void) | null = null;
export function setPendingGrowth(fn: (() => void) | null): void {
  pendingGrowth = fn;
}

export function updateNoteContent(id: string, content: string, title: string | null | undefined): void {
  const e = store.getState().elements.find((x) => x.id === id);
  if (!e || e.type !== "note") throw new Error(`Note with id ${id} not found`);
  store.getState().updateElement(id, { content: content.slice(0, NOTE_CONTENT_MAX), title: (title ?? "").slice(0, TITLE_MAX) });
}

export function startNoteEditing(note: NoteElement, caret: number | "end"): void {
  commitAll();
  const buffer = note.content === NOTE_PLACEHOLDER ? "" : note.content;
  textEditStore.setState({ note: { id: note.id, caret: note.content === NOTE_PLACEHOLDER ? 0 : caret }, buffer });
}

export function setNoteBuffer(buffer: string): void {
  textEditStore.setState({ buffer });
}

export function commitNote(): void {
  const { note, buffer } = textEditStore.getState();
  if (!note) return;
  const grow = pendingGrowth;
  pendingGrowth = null;
  try {
    grow?.();
  } finally {
    textEditStore.setState({ note: null, buffer: "" });
  }
  const e = store.getState().elements.find((x) => x.id === note.id);
  updateNoteContent(note.id, buffer, e && e.type === "note" ? e.title : "");
}

export function startTodoEditing(todo: TodoElement, index = 0, caret?: number): void {
  if (store.getState().editingTodo?.id !== todo.id) commitAll();
  const s = store.getState();
  s.setEditingTodo({ ...todo, items: todo.items.map((i) => ({ ...i })) });
  s.setFocusedTodoItemIndex(Math.max(0, Math.min(index, todo.items.length - 1)));
  textEditStore.setState({ todoCaret: caret === undefined ? null : { id: todo.id, offset: caret } });
}

export function commitTodo(): void {
  const s = store.getState();
  const copy = s.editingTodo;
  if (!copy) return;
  s.setEditingTodo(null);
  s.setFocusedTodoItemIndex(0);
  textEditStore.setState({ todoCaret: null });
  const current = s.elements.find((x) => x.id === copy.id);
  if (!current || current.type !== "todo") return;
  if (keepsTodo(copy.items, current.title)) s.updateElement(copy.id, { items: copy.items, height: Math.max(current.height, copy.height) });
  else s.deleteElement(copy.id);
}

export function startColumnTitleEditing(column: ColumnElement): void {
  if (column.locked) return;
  commitAll();
  store.getState().setEditingColumn(column);
  store.getState().setEditColumnTitle(column.title);
}

export function updateColumnTitle(id: string, title: string): void {
  const e = store.getState().elements.find((x) => x.id === id);
  if (e && e.type === "column") store.getState().updateElement(id, { title: title.slice(0, TITLE_MAX) });
}

export function commitColumnTitle(): void {
  const s = store.getState();
  const column = s.editingColumn;
  if (!column) return;
  const title = s.editColumnTitle;
  s.setEditingColumn(null);
  s.setEditColumnTitle("");
  if (title !== column.title) updateColumnTitle(column.id, title);
}

// Writes whatever is being typed into the board store; a write the store refuses ends the edit
// all the same, so the next board never inherits it.
export function commitAll(): void {
  const errors: unknown[] = [];
  for (const commit of [commitNote, commitTodo, commitColumnTitle]) {
    try {
      commit();
    } catch (e) {
      errors.push(e);
    }
  }
  if (errors.length > 0) throw errors[0];
}

export function isEditingText(): boolean {
  const s = store.getState();
  return !!textEditStore.getState().note || !!s.editingTodo || !!s.editingColumn;
}
