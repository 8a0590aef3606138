// The automatic re-publish's status per board, for the 32 boards most recently set.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type RepublishPhase = "pending" | "updating" | "updated" | "failed";
export interface RepublishStatus {
  phase: RepublishPhase;
  time: number;
  reason: string | null;
}

const KEPT = 32;

interface RepublishStatusState {
  byBoard: ReadonlyMap<string, RepublishStatus>;
  set(boardId: string, phase: RepublishPhase, reason?: string | null): void;
  clear(boardId: string): void;
  reset(): void;
}

export const RepublishStatusStore = createStore<RepublishStatusState>()((set, get) => ({
  byBoard: new Map(),
  set(boardId, phase, reason = null) {
    const next = new Map(get().byBoard);
    next.delete(boardId);
    next.set(boardId, { phase, time: Date.now(), reason });
    while (next.size > KEPT) next.delete(next.keys().next().value as string);
    set({ byBoard: next });
  },
  clear(boardId) {
    if (!get().byBoard.has(boardId)) return;
    const next = new Map(get().byBoard);
    next.delete(boardId);
    set({ byBoard: next });
  },
  reset: () => set({ byBoard: new Map() }),
}));

export function useRepublishStatus(boardId: string): RepublishStatus | null {
  return useStore(RepublishStatusStore, (s) => s.byBoard.get(boardId) ?? null);
}
