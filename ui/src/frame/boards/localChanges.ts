// The local-change signal: every board write the page makes counts one pending change, which the
// sync scheduler reads (and resets) to know that a sync is due.
import { createStore, type StoreApi } from "zustand/vanilla";

export interface LocalChangesState {
  pendingChanges: number;
  increment(): void;
  reset(): void;
}

export function createLocalChanges(): StoreApi<LocalChangesState> {
  return createStore<LocalChangesState>()((set, get) => ({
    pendingChanges: 0,
    increment: () => set({ pendingChanges: get().pendingChanges + 1 }),
    reset: () => set({ pendingChanges: 0 }),
  }));
}

export const localChanges = createLocalChanges();
