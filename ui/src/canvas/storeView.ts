// The canvas's store view over the open board's store, the theme and the settings, for hosts that
// show the board as it is (the shell's canvas slot).
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { boardStore } from "../board/boardStore";
import { appStore } from "../frame/stores/appStore";
import { settingsStore } from "../frame/stores/settingsStore";
import type { CanvasStoreView } from "./BoardCanvas";

export function useBoardCanvasStore(): CanvasStoreView {
  const theme = useStore(appStore, (s) => s.theme);
  const settings = useStore(settingsStore, useShallow((s) => ({ bg: s.settings.canvasBackground, note: s.settings.noteColorPalette, todo: s.settings.todoColorPalette })));
  const b = useStore(
    boardStore,
    useShallow((s) => ({
      elements: s.elements,
      currentBoard: s.currentBoard,
      viewport: s.viewport,
      grid: s.grid,
      selection: s.selection,
      uploadingImages: s.uploadingImages,
    })),
  );
  const actions = boardStore.getState();
  return {
    theme,
    elements: b.elements,
    currentBoard: b.currentBoard,
    viewport: b.viewport,
    grid: { visible: b.grid.enabled, size: b.grid.size, snapEnabled: b.grid.enabled },
    selection: b.selection,
    uploadingImages: b.uploadingImages,
    canvasBackground: settings.bg[theme],
    noteColorPalette: settings.note,
    todoColorPalette: settings.todo,
    setZoom: actions.setZoom,
    setPan: actions.setPan,
    setCanvasSize: actions.setCanvasSize,
    setMousePosition: actions.setMousePosition,
    selectElement: actions.selectElement,
    selectElements: actions.selectElements,
    toggleSelection: actions.toggleSelection,
    deselectAll: actions.deselectAll,
    updateElement: actions.updateElement,
    deleteElements: actions.deleteElements,
  };
}
