// Whether the footer's conflict list is open and which entry the resolver shows.
import { createStore } from "zustand/vanilla";

export interface ConflictPanelState {
  open: boolean;
  chosenBoardId: string | null;
  resolving: boolean;
  toggle(): void;
  setOpen(open: boolean): void;
  choose(boardId: string | null): void;
  setResolving(flag: boolean): void;
}

export const conflictPanel = createStore<ConflictPanelState>()((set, get) => ({
  open: false,
  chosenBoardId: null,
  resolving: false,
  toggle: () => set({ open: !get().open }),
  setOpen: (open) => set({ open }),
  choose: (chosenBoardId) => set({ chosenBoardId }),
  setResolving: (resolving) => set({ resolving }),
}));
