// The editor's seams to the features that plug in beside it (in-place editing, the dialogs, the
// clipboard, arranging, cropping, the upload). Each does nothing until its feature installs itself
// with `installEditorHooks`; the editor always calls through here.
import type { BoardElement, ColumnElement, ImageElement, LinkElement, TodoElement } from "../board/schema";
import { isPathKind } from "../board/kinds";

// Document events other features drive the toolbar with.
export const TOOLBAR_TOOL = "tobrel:toolbar-tool";
export const TRIGGER_IMAGE_UPLOAD = "tobrel:trigger-image-upload";

export interface UploadBatch { count: number; failed: number; data?: unknown }
export interface ArrangeRequest { action: "auto-arrange" | "spread" | "align" | "distribute"; scope: "selection" | "board"; shuffle?: boolean; mode?: string }

export interface EditorHooks {
  // Uploads one chosen file as an image element aimed at the point: centred there, or at the nearest
  // spot around it that covers nothing, with the view brought to it.
  uploadImageAt(file: File, at: { x: number; y: number }, batch: UploadBatch): Promise<ImageElement | null>;
  // Uploads chosen files in their order, each aimed (as above) at the point `at` answers when its
  // upload starts;
  // answers how many were added. Unless an intake installs its own, one after another through
  // `uploadImageAt`.
  uploadImagesAt(files: readonly File[], at: () => { x: number; y: number }, batch: UploadBatch): Promise<number>;
  startUploadBatch(count: number): UploadBatch;
  finishUploadBatch(batch: UploadBatch, skipped: number, skippedExtensions: string[], uploaded: number): void;
  // The system file dialog (a double-click on empty board, a column's add menu): every chosen
  // picture goes to the point, or where the function says at each upload.
  openFileDialogAt(at: { x: number; y: number } | (() => { x: number; y: number })): Promise<unknown> | void;
  openExportDialog(): void;
  startTodoEditing(todo: TodoElement): void;
  startColumnTitleEditing(column: ColumnElement): void;
  openLinkDialog(link: LinkElement): void;
  openTitleDialog(element: BoardElement): void;
  openColorDialog(element: BoardElement): void;
  startColorPick(element: BoardElement): void;
  openCrop(image: ImageElement): void;
  resetCrop(image: ImageElement): void;
  reloadImage(image: ImageElement): void;
  // A press on a selected note, to-do list or column title; true when editing took it.
  clickToEdit(element: BoardElement, world: { x: number; y: number }): boolean;
  cancelClickToEdit(): void;
  // A double-click on an element; true when a feature took it.
  doubleClick(element: BoardElement, world: { x: number; y: number }): boolean;
  isEditingText(): boolean;
  // False when nothing was copied (an empty selection, or a refused copy).
  copy(): boolean;
  cut(): void;
  paste(): void;
  // Copy, then paste of what was just copied.
  duplicate(): void;
  hasClipboard(): boolean;
  arrange(request: ArrangeRequest): void;
  isArrangeable(element: BoardElement): boolean;
  openBoard(boardId: string): Promise<unknown>;
  openUrl(url: string): Promise<unknown>;
  renameBoard(): void;
}

const nothing = () => {};
const defaults: EditorHooks = {
  uploadImageAt: async () => null,
  uploadImagesAt: async (files, at, batch) => {
    let uploaded = 0;
    for (let i = 0; i < files.length; i++) {
      try {
        if (await editorHooks.uploadImageAt(files[i], at(), batch)) uploaded++;
      } catch (e) {
        console.error(`Failed to upload image ${i + 1}:`, e);
        batch.failed++;
      }
    }
    return uploaded;
  },
  startUploadBatch: (count) => ({ count, failed: 0 }),
  finishUploadBatch: nothing,
  openFileDialogAt: nothing,
  openExportDialog: nothing,
  startTodoEditing: nothing,
  startColumnTitleEditing: nothing,
  openLinkDialog: nothing,
  openTitleDialog: nothing,
  openColorDialog: nothing,
  startColorPick: nothing,
  openCrop: nothing,
  resetCrop: nothing,
  reloadImage: nothing,
  clickToEdit: () => false,
  cancelClickToEdit: nothing,
  doubleClick: () => false,
  isEditingText: () => false,
  copy: () => false,
  cut: nothing,
  paste: nothing,
  duplicate: () => {
    if (editorHooks.copy()) editorHooks.paste();
  },
  hasClipboard: () => false,
  arrange: nothing,
  // Connectors never take part in arranging; columns' children move with their column.
  isArrangeable: (e) => !isPathKind(e) && !e.locked && !(e.type === "image" && e.parentColumn),
  openBoard: async () => null,
  openUrl: async () => null,
  renameBoard: nothing,
};

export const editorHooks: EditorHooks = { ...defaults };

// Installs some hooks; answers the function that puts the previous ones back.
export function installEditorHooks(partial: Partial<EditorHooks>): () => void {
  const previous: Partial<EditorHooks> = {};
  for (const k of Object.keys(partial) as (keyof EditorHooks)[]) {
    (previous as Record<string, unknown>)[k] = editorHooks[k];
    (editorHooks as unknown as Record<string, unknown>)[k] = partial[k];
  }
  return () => Object.assign(editorHooks, previous);
}
