// The editor's operations over the application's stores, as the shortcut table and the menus use
// them; and the page-wide jobs of the editor (the undo recorder and the key binding), which the
// composition root lists among the page's jobs.
import type { StoreApi } from "zustand";
import { canEdit } from "../board/boardStore";
import { historyBinding, historyStore, startHistoryRecorder, type HistoryState } from "../board/history";
import * as cmd from "./commands";
import { runTool } from "./creation";
import { TRIGGER_IMAGE_UPLOAD, type Editor } from "../board/editor";
import { bindShortcuts, buildShortcuts, type ShortcutOps } from "./shortcuts";
import { settingsStore } from "../frame/stores/settingsStore";
import { appStore } from "../frame/stores/appStore";
import { toggleWindowPinFromUser } from "../frame/stores/windowPinStore";
import { ToastService } from "../platform/toasts";
import { boardsController } from "../frame/boards/controller";
import { autoSaveStore } from "../frame/boards/autoSave";
import { renameRequestStore } from "../frame/shell/renameRequest";
import type { AppJob } from "../frame/jobs";

export function editorOps(editor: Editor, history: StoreApi<HistoryState> = historyStore): ShortcutOps {
  const store = editor.store;
  const h = historyBinding(history, store);
  const s = () => store.getState();
  const selected = () => cmd.selectedElements(s());
  return {
    canEdit: () => canEdit(s()),
    hasSelection: () => s().selection.selectedIds.size > 0,
    singleImage: () => {
      const sel = selected();
      return sel.length === 1 && sel[0].type === "image";
    },
    arrangeable: () => selected().filter((e) => editor.isArrangeable(e)).length >= 2,
    hasClipboard: () => editor.hasClipboard(),
    canUndo: h.canUndo,
    canRedo: h.canRedo,
    deleteSelected: () => cmd.deleteSelectedUnlocked(store),
    deselectAll: () => {
      // Escape also leaves connector drawing, which drops a line in progress.
      if (s().canvasMode === "connector-drawing") s().setCanvasMode("default");
      s().deselectAll();
    },
    selectAll: () => {
      if (s().elements.length > 0) s().selectElements(s().elements.map((e) => e.id));
    },
    tool: (id) => runTool(editor, id),
    uploadImage: () => document.dispatchEvent(new CustomEvent(TRIGGER_IMAGE_UPLOAD)),
    save: async () => {
      const id = s().currentBoard?.id;
      if (!id) return;
      if (autoSaveStore.getState().dirty) await boardsController.flushPendingSave();
      else await boardsController.saveBoardData(id);
    },
    resetViewportOrImage: () => {
      const images = selected().filter((e) => e.type === "image");
      if (images.length > 0) cmd.resetImageSize(store, images);
      else s().resetViewport();
    },
    copy: () => void editor.copy(),
    cut: () => editor.cut(),
    duplicate: () => editor.duplicate(),
    paste: () => editor.paste(),
    undo: h.undo,
    redo: h.redo,
    rotate: (by) => cmd.rotateImages(store, by),
    resetRotation: () => cmd.resetRotation(store),
    mirror: (axis) => cmd.mirror(store, axis),
    bringToFront: () => cmd.bringToFront(store),
    sendToBack: () => cmd.sendToBack(store),
    bringForward: () => cmd.bringForward(store),
    sendBackward: () => cmd.sendBackward(store),
    toggleLock: () => cmd.toggleLock(store),
    toggleGrid: () => settingsStore.getState().setShowGrid(!settingsStore.getState().settings.showGrid),
    toggleSidebar: () => appStore.getState().toggleSidebar(),
    renameBoard: () => {
      const id = s().currentBoard?.id;
      if (id) renameRequestStore.getState().requestRename(id);
    },
    arrange: (action, shuffle) => editor.arrange({ action, scope: "selection", shuffle }),
    togglePinWindow: () => toggleWindowPinFromUser(ToastService),
    toggleCompactMode: () => appStore.getState().toggleCompactMode(),
  };
}

let bound = false;
export const EDITOR_JOBS = {
  history: {
    name: "editor-history",
    start: () => startHistoryRecorder(),
  },
  shortcuts: {
    name: "editor-shortcuts",
    start({ editor }) {
      // The development checks start jobs twice; one binding per page.
      if (bound) return;
      bound = true;
      const stop = bindShortcuts(buildShortcuts(editorOps(editor), true));
      return () => {
        bound = false;
        stop();
      };
    },
  },
} satisfies Record<string, AppJob>;
