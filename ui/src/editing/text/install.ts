// Binds in-place editing to the editor: click-to-edit, the double-click rules, the editing hooks
// the toolbar, menus and creation call, and the commit a board switch, reload or close runs first.
import { boardsController } from "../../frame/boards/controller";
import type { Editor } from "../../board/editor";
import type { BoardElement, ElementType } from "../../board/schema";
import { kindOfType, type ElementOf } from "../../board/kinds";
import { todoCaretFromPoint, todoDropIndex } from "../../canvas/text";
import { commitAll, editingStore, isEditingText, startColumnTitleEditing, startNoteEditing, startTodoEditing } from "./session";
import { noteCaretAt, todoMeasurer } from "./TextOverlays";

export const CLICK_TO_EDIT_MS = 300;
let clickTimer: ReturnType<typeof setTimeout> | null = null;

function cancelClickToEdit(): void {
  if (clickTimer) clearTimeout(clickTimer);
  clickTimer = null;
}

const fresh = (id: string): BoardElement | undefined =>
  editingStore()
    .getState()
    .elements.find((e) => e.id === id);

// Where a click on the selected element starts editing its text.
const START_EDITING: { readonly [T in ElementType]?: (el: ElementOf<T>) => void } = {
  note: (el) => startNoteEditing(el, "end"),
  todo: (el) => startTodoEditing(el, 0),
  column: (el) => startColumnTitleEditing(el),
};

function clickToEdit(el: BoardElement): boolean {
  cancelClickToEdit();
  if (el.locked || !kindOfType(el.type)?.clickToEdit) return false;
  const s = editingStore().getState();
  if (s.selection.selectedIds.size !== 1 || !s.selection.selectedIds.has(el.id)) return false;
  clickTimer = setTimeout(() => {
    clickTimer = null;
    const now = fresh(el.id);
    if (!now || now.locked) return;
    (START_EDITING[now.type] as ((el: BoardElement) => void) | undefined)?.(now);
  }, CLICK_TO_EDIT_MS);
  return true;
}

function followLink(el: ElementOf<"link">, _world: World, editor: Editor): boolean {
  if (el.linkType === "board" && el.targetBoardId) {
    void editor.openBoard(el.targetBoardId).catch((e) => console.error("Failed to load linked board:", e));
  } else if (el.linkType === "url" && el.url) {
    void editor.openUrl(el.url).catch((e) => console.error("Failed to open URL:", e));
  }
  return true;
}

type World = { x: number; y: number };

// What a double click does on each kind; false leaves it to the canvas.
const DOUBLE_CLICK: { readonly [T in ElementType]: (el: ElementOf<T>, world: World, editor: Editor) => boolean } = {
  link: followLink,
  note: (el, world) => {
    startNoteEditing(el, noteCaretAt(el, world));
    return true;
  },
  todo: (el, world) => {
    const measure = todoMeasurer();
    const index = todoDropIndex(el, world.y, measure);
    startTodoEditing(el, index, todoCaretFromPoint(measure, world.x - el.x, world.y - el.y, el, index));
    return true;
  },
  column: (el, world) => {
    if (world.y > el.y + 2 * el.titleFontSize) return false;
    startColumnTitleEditing(el);
    return true;
  },
  swatch: (el, _world, editor) => {
    editor.startColorPick(el);
    return true;
  },
  image: () => false,
  connector: () => false,
};

function doubleClick(editor: Editor, el: BoardElement, world: World): boolean {
  cancelClickToEdit();
  const kind = kindOfType(el.type);
  if (el.locked) return kind?.doubleClickWhenLocked ?? false;
  if (!kind) return false;
  return (DOUBLE_CLICK[el.type] as (el: BoardElement, world: World, editor: Editor) => boolean)(el, world, editor);
}

// Registers in-place editing on the editor and the pre-switch commit; answers the undo of both.
export function installTextEditing(editor: Editor): () => void {
  const restore = editor.register({
    clickToEdit: (el) => clickToEdit(el),
    cancelClickToEdit,
    doubleClick: (el, world) => doubleClick(editor, el, world),
    isEditingText,
    startNoteEditing: (note) => startNoteEditing(note, "end"),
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
