// The boards the user came from, for the back button: oldest first, at most 50, never the same
// board twice in a row.
import { createStore, type StoreApi } from "zustand/vanilla";

export interface BoardNavigationState {
  history: string[];
  maxHistorySize: number;
  push(id: string): void;
  pop(): string | null;
  canGoBack(): boolean;
  clear(): void;
  removeBoard(id: string): void;
  getLastBoardId(): string | null;
}

export function createBoardNavigationHistory(maxHistorySize = 50): StoreApi<BoardNavigationState> {
  return createStore<BoardNavigationState>()((set, get) => ({
    history: [],
    maxHistorySize,
    push(id) {
      const { history } = get();
      if (history[history.length - 1] === id) return;
      set({ history: [...history, id].slice(-get().maxHistorySize) });
    },
    pop() {
      const { history } = get();
      if (history.length === 0) return null;
      const last = history[history.length - 1];
      set({ history: history.slice(0, -1) });
      return last;
    },
    canGoBack: () => get().history.length > 0,
    clear: () => set({ history: [] }),
    removeBoard(id) {
      const { history } = get();
      if (history.includes(id)) set({ history: history.filter((h) => h !== id) });
    },
    getLastBoardId() {
      const { history } = get();
      return history.length > 0 ? history[history.length - 1] : null;
    },
  }));
}

export const boardNavigationHistory = createBoardNavigationHistory();
