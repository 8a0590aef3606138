// One open board view's editor: its store and the registry the features plug into. A feature
// registers the slots it fills (`editor.register({ copy, paste })`) and gets back its dispose; a
// call through the editor goes to the latest registration of that slot still in place, else to the
// slot's default below.
import type { StoreApi } from "zustand/vanilla";
import type { BoardStore } from "./boardStore";
import type { BoardElement, ColumnElement, ImageElement, LinkElement, NoteElement, TodoElement } from "./schema";
import { isPathKind } from "./kinds";

// Document events other features drive the toolbar with.
export const TOOLBAR_TOOL = "tobrel:toolbar-tool";
export const TRIGGER_IMAGE_UPLOAD = "tobrel:trigger-image-upload";

export interface UploadBatch {
  count: number;
  failed: number;
  data?: unknown;
}
export interface ArrangeRequest {
  action: "auto-arrange" | "spread" | "align" | "distribute";
  scope: "selection" | "board";
  shuffle?: boolean;
  mode?: string;
}

export interface PastedFile {
  name: string;
  type: string;
  bytes: Uint8Array;
}
export interface BoardFilePath {
  path: string;
  name?: string | null;
}

export interface EditorSlots {
  // Uploads one chosen file as an image element aimed at the point: centred there, or at the nearest
  // spot around it that covers nothing, with the view brought to it.
  uploadImageAt(file: File, at: { x: number; y: number }, batch: UploadBatch): Promise<ImageElement | null>;
  // Uploads chosen files in their order, each aimed (as above) at the point `at` answers when its
  // upload starts;
  // answers how many were added. Unless an intake registers its own, one after another through
  // `uploadImageAt`.
  uploadImagesAt(files: readonly File[], at: () => { x: number; y: number }, batch: UploadBatch): Promise<number>;
  startUploadBatch(count: number): UploadBatch;
  finishUploadBatch(batch: UploadBatch, skipped: number, skippedExtensions: string[], uploaded: number): void;
  // The system file dialog (a double-click on empty board, a column's add menu): every chosen
  // picture goes to the point, or where the function says at each upload.
  openFileDialogAt(at: { x: number; y: number } | (() => { x: number; y: number })): Promise<unknown> | void;
  openExportDialog(): void;
  // The image tool's chooser: the toolbar's file input while one is mounted.
  openImageChooser(): void;
  startNoteEditing(note: NoteElement): void;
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
  // Pasted text becoming an element at the point (the clipboard offers it to the intake's paste).
  elementFromText(text: string, x: number, y: number): Promise<void> | void;
  // A pasted picture uploaded with room found at the aim (the intake offers it to the clipboard,
  // which reads the system clipboard's picture only while some feature offers this).
  uploadPicture(file: PastedFile, at: { x: number; y: number }): Promise<unknown>;
  // Files another program copied (a file manager's copy) pasted as pictures; false when the
  // clipboard holds no such files.
  pasteCopiedFiles(): Promise<boolean>;
  // The empty board's "Choose files": the intake's image picker.
  chooseFiles(): void;
  // Dropped board files of the other application, imported one after another when the import
  // is built in.
  importBoardFiles(paths: BoardFilePath[]): Promise<void>;
}

export type EditorFeature = Partial<EditorSlots>;

export interface Editor extends EditorSlots {
  readonly store: StoreApi<BoardStore>;
  // Fills the feature's slots; answers the function that takes them out again.
  register(feature: EditorFeature): () => void;
  // Whether some feature fills the slot (a call would not fall through to the default).
  offers(slot: keyof EditorSlots): boolean;
}

const nothing = () => {};

// What a slot does while no feature fills it: nothing, or the answer that means "not taken".
function defaultSlots(editor: Editor): EditorSlots {
  return {
    uploadImageAt: async () => null,
    uploadImagesAt: async (files, at, batch) => {
      let uploaded = 0;
      for (let i = 0; i < files.length; i++) {
        try {
          if (await editor.uploadImageAt(files[i], at(), batch)) uploaded++;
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
    openImageChooser: nothing,
    startNoteEditing: nothing,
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
      if (editor.copy()) editor.paste();
    },
    hasClipboard: () => false,
    arrange: nothing,
    // Connectors never take part in arranging; columns' children move with their column.
    isArrangeable: (e) => !isPathKind(e) && !e.locked && !(e.type === "image" && e.parentColumn),
    openBoard: async () => null,
    openUrl: async () => null,
    renameBoard: nothing,
    elementFromText: nothing,
    uploadPicture: async () => undefined,
    pasteCopiedFiles: async () => false,
    chooseFiles: nothing,
    importBoardFiles: () => Promise.resolve(),
  };
}

type AnySlot = (...args: unknown[]) => unknown;

export function createEditor(store: StoreApi<BoardStore>): Editor {
  // Per slot, the registrations in the order they came; the last one answers.
  const filled = new Map<string, AnySlot[]>();
  const editor = {
    store,
    register(feature: EditorFeature) {
      const entries = Object.entries(feature).filter((e): e is [string, AnySlot] => typeof e[1] === "function");
      for (const [slot, fn] of entries) {
        const list = filled.get(slot) ?? [];
        list.push(fn);
        filled.set(slot, list);
      }
      return () => {
        for (const [slot, fn] of entries) {
          const list = filled.get(slot);
          const at = list ? list.lastIndexOf(fn) : -1;
          if (at >= 0) list!.splice(at, 1);
        }
      };
    },
    offers: (slot: keyof EditorSlots) => (filled.get(slot)?.length ?? 0) > 0,
  } as unknown as Editor;
  const defaults = defaultSlots(editor) as unknown as Record<string, AnySlot>;
  for (const slot of Object.keys(defaults)) {
    (editor as unknown as Record<string, AnySlot>)[slot] = (...args) => {
      const list = filled.get(slot);
      const fn = list && list.length > 0 ? list[list.length - 1] : defaults[slot];
      return fn(...args);
    };
  }
  return editor;
}
