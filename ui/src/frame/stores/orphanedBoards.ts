// Boards the cloud deleted while this computer kept them: the last full sync says which, and the
// sidebar marks them.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface OrphanedBoardsState {
  orphanedBoardIds: ReadonlySet<string>;
  setOrphanedBoardIds(ids: Iterable<string>): void;
  removeOrphanedBoardId(id: string): void;
  isOrphaned(id: string): boolean;
  clear(): void;
}

export const orphanedBoardsStore = createStore<OrphanedBoardsState>()((set, get) => ({
  orphanedBoardIds: new Set<string>(),
  setOrphanedBoardIds: (ids) => set({ orphanedBoardIds: new Set(ids) }),
  removeOrphanedBoardId(id) {
    if (!get().orphanedBoardIds.has(id)) return;
    const next = new Set(get().orphanedBoardIds);
    next.delete(id);
    set({ orphanedBoardIds: next });
  },
  isOrphaned: (id) => get().orphanedBoardIds.has(id),
  clear: () => set({ orphanedBoardIds: new Set() }),
}));

export function useIsOrphaned(id: string): boolean {
  return useStore(orphanedBoardsStore, (s) => s.orphanedBoardIds.has(id));
}
