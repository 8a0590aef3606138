// The canvas's store view over the open board's store, the theme and the settings, for hosts that
// show the board as it is (the shell's canvas slot).
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { boardStore } from "../board/boardStore";
import { appStore } from "../frame/stores/appStore";
import { settingsStore } from "../frame/stores/settingsStore";
import type { CanvasStoreSource, CanvasStoreView } from "./BoardCanvas";

function readView(): CanvasStoreView {
  const theme = appStore.getState().theme;
  const settings = settingsStore.getState().settings;
  const b = boardStore.getState();
  return {
    theme,
    elements: b.elements,
    currentBoard: b.currentBoard,
    viewport: b.viewport,
    grid: { visible: b.grid.enabled, size: b.grid.size, snapEnabled: b.grid.enabled },
    selection: b.selection,
    uploadingImages: b.uploadingImages,
    canvasBackground: settings.canvasBackground[theme],
    noteColorPalette: settings.noteColorPalette,
    todoColorPalette: settings.todoColorPalette,
    setZoom: b.setZoom,
    setPan: b.setPan,
    setCanvasSize: b.setCanvasSize,
    setMousePosition: b.setMousePosition,
    selectElement: b.selectElement,
    selectElements: b.selectElements,
    toggleSelection: b.toggleSelection,
    deselectAll: b.deselectAll,
    updateElement: b.updateElement,
    deleteElements: b.deleteElements,
  };
}

// The same stores watched directly: the canvas requests its frame from the change itself.
export const boardCanvasSource: CanvasStoreSource = {
  read: readView,
  subscribe(onChange) {
    const stops = [boardStore.subscribe(onChange), appStore.subscribe(onChange), settingsStore.subscribe(onChange)];
    return () => stops.forEach((stop) => stop());
  },
};

// What the canvas's own render shows (the background and the board): the elements, the selection,
// the uploads and the view are drawn through `boardCanvasSource`, so neither a drag's moves nor a
// zoom's or pan's steps render the canvas (the overlays over it follow the view themselves).
export function useBoardCanvasStore(): CanvasStoreView {
  useStore(appStore, (s) => s.theme);
  useStore(
    settingsStore,
    useShallow((s) => [s.settings.canvasBackground, s.settings.noteColorPalette, s.settings.todoColorPalette]),
  );
  useStore(
    boardStore,
    useShallow((s) => [s.currentBoard, s.grid]),
  );
  return readView();
}
