// Binds in-place editing to the editor: click-to-edit, the double-click rules, the editing hooks
// the toolbar, menus and creation call, and the commit a board switch, reload or close runs first.
import { boardsController } from "../../frame/boards/controller";
import { editorHooks, installEditorHooks } from "../../canvas/editorHooks";
import type { BoardElement } from "../../board/schema";
import { todoCaretFromPoint, todoDropIndex } from "../../canvas/text";
import { commitAll, editingStore, isEditingText, startColumnTitleEditing, startNoteEditing, startTodoEditing } from "./session";
import { noteCaretAt, todoMeasurer } from "./TextOverlays";

export const CLICK_TO_EDIT_MS = 300;
let clickTimer: ReturnType<typeof setTimeout> | null = null;

function cancelClickToEdit(): void {
  if (clickTimer) clearTimeout(clickTimer);
  clickTimer = null;
}

const fresh = (id: string): BoardElement | undefined => editingStore().getState().elements.find((e) => e.id === id);

function clickToEdit(el: BoardElement): boolean {
  cancelClickToEdit();
  if (el.locked || (el.type !== "note" && el.type !== "todo" && el.type !== "column")) return false;
  const s = editingStore().getState();
  if (s.selection.selectedIds.size !== 1 || !s.selection.selectedIds.has(el.id)) return false;
  clickTimer = setTimeout(() => {
    clickTimer = null;
    const now = fresh(el.id);
    if (!now || now.locked) return;
    if (now.type === "note") startNoteEditing(now, "end");
    else if (now.type === "todo") startTodoEditing(now, 0);
    else if (now.type === "column") startColumnTitleEditing(now);
  }, CLICK_TO_EDIT_MS);
  return true;
}

function followLink(el: BoardElement): boolean {
  if (el.type !== "link") return false;
  if (el.linkType === "board" && el.targetBoardId) {
    void editorHooks.openBoard(el.targetBoardId).catch((e) => console.error("Failed to load linked board:", e));
  } else if (el.linkType === "url" && el.url) {
    void editorHooks.openUrl(el.url).catch((e) => console.error("Failed to open URL:", e));
  }
  return true;
}

function doubleClick(el: BoardElement, world: { x: number; y: number }): boolean {
  cancelClickToEdit();
  if (el.locked) return el.type === "link";
  switch (el.type) {
    case "link":
      return followLink(el);
    case "note":
      startNoteEditing(el, noteCaretAt(el, world));
      return true;
    case "todo": {
      const measure = todoMeasurer();
      const index = todoDropIndex(el, world.y, measure);
      startTodoEditing(el, index, todoCaretFromPoint(measure, world.x - el.x, world.y - el.y, el, index));
      return true;
    }
    case "column":
      if (world.y > el.y + 2 * el.titleFontSize) return false;
      startColumnTitleEditing(el);
      return true;
    case "swatch":
      editorHooks.startColorPick(el);
      return true;
  }
  return false;
}

// Installs the editing hooks and the pre-switch commit; answers the undo of both.
export function installTextEditing(): () => void {
  const restore = installEditorHooks({
    clickToEdit: (el) => clickToEdit(el),
    cancelClickToEdit,
    doubleClick,
    isEditingText,
    startTodoEditing: (todo) => startTodoEditing(todo, 0),
    startColumnTitleEditing: (column) => startColumnTitleEditing(column),
  });
  const unregister = boardsController.registerEditorCommit(() => commitAll());
  // Any other press cancels a pending click-to-edit; the press that starts one comes after this.
  const onPress = () => cancelClickToEdit();
  window.addEventListener("pointerdown", onPress, true);
  return () => {
    cancelClickToEdit();
    window.removeEventListener("pointerdown", onPress, true);
    unregister();
    restore();
  };
}
