// Dragging a to-do item by its grip: the rows are taken once at the press, the target follows the
// pointer, and the release moves the item in one write.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import type { BoardElement } from "../../board/schema";
import { todoGripHit, type Measurer, type TodoRow } from "../../canvas/text";
import type { TodoItemGestures } from "../../canvas/pointer/pointerInput";
import { dragRows, reorderTodoItems, todoDragTarget } from "./todoOps";

export class TodoItemDrag implements TodoItemGestures {
  private state: { todoId: string; from: number; to: number; startY: number; rows: TodoRow[] } | null = null;

  constructor(private store: StoreApi<BoardStore>, private measure: () => Measurer) {}

  press(e: BoardElement, p: { x: number; y: number }): boolean {
    if (e.type !== "todo" || e.locked || e.items.length < 2) return false;
    const measure = this.measure();
    const from = todoGripHit(e, p.x, p.y, measure);
    if (from === null) return false;
    this.state = { todoId: e.id, from, to: from, startY: p.y, rows: dragRows(e, measure) };
    return true;
  }

  move(p: { x: number; y: number }): void {
    const st = this.state;
    if (st) st.to = todoDragTarget(st.rows, st.from, p.y - st.startY);
  }

  release(cancelled: boolean): void {
    const st = this.state;
    this.state = null;
    if (st && !cancelled && st.to !== st.from) reorderTodoItems(this.store, st.todoId, st.from, st.to);
  }

  isDragging(): boolean {
    return this.state !== null;
  }

  overlay() {
    const st = this.state;
    return st ? { todoItemDrag: { todoId: st.todoId, fromIndex: st.from, toIndex: st.to }, todoActiveIds: new Set([st.todoId]) } : { todoItemDrag: null };
  }
}
