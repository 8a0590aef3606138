// Keeps the board store's grid equal to the settings: shown or not, and its size.
import type { StoreApi } from "zustand/vanilla";
import { boardStore, type BoardStore } from "../../board/boardStore";
import { settingsStore, type SettingsState } from "../stores/settingsStore";

export function watchGridSettings(
  settings: StoreApi<SettingsState> = settingsStore,
  board: StoreApi<BoardStore> = boardStore,
): () => void {
  const apply = (s: SettingsState) => {
    const { showGrid, gridSize } = s.settings;
    const grid = board.getState().grid;
    if (grid.enabled !== showGrid) board.getState().setGridEnabled(showGrid);
    if (grid.size !== gridSize) board.getState().setGridSize(gridSize);
  };
  apply(settings.getState());
  return settings.subscribe((s, prev) => {
    if (s.settings.showGrid !== prev.settings.showGrid || s.settings.gridSize !== prev.settings.gridSize) apply(s);
  });
}
