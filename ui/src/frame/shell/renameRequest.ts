// A request to start renaming a board's title (the F2 shortcut); the title editor of that board
// takes it up and clears it.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface RenameRequestState {
  renameRequestBoardId: string | null;
  requestRename(id: string): void;
  clearRenameRequest(): void;
}

export const renameRequestStore = createStore<RenameRequestState>()((set) => ({
  renameRequestBoardId: null,
  requestRename: (id) => set({ renameRequestBoardId: id }),
  clearRenameRequest: () => set({ renameRequestBoardId: null }),
}));

export function useRenameRequestStore<T>(selector: (s: RenameRequestState) => T): T {
  return useStore(renameRequestStore, selector);
}
