// The board that could not be opened and why, kept until a board opens, the failed board is
// deleted or it leaves the list; the canvas shows it where the board would be.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

export interface BoardLoadFailure {
  boardId: string;
  name: string | null;
  message: string;
}

export interface BoardLoadFailureState {
  failure: BoardLoadFailure | null;
}

export const createBoardLoadFailureStore = (): StoreApi<BoardLoadFailureState> => createStore<BoardLoadFailureState>(() => ({ failure: null }));

export const boardLoadFailure = createBoardLoadFailureStore();

export function useBoardLoadFailure(): BoardLoadFailure | null {
  return useStore(boardLoadFailure, (s) => s.failure);
}
