// Whether the back end reported that the stored session needs a refresh it could not make yet;
// the stale-session recovery runs while this holds.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export interface SessionRefreshState {
  needsRefresh: boolean;
  setNeedsRefresh(value: boolean): void;
}

export const sessionRefreshStore = createStore<SessionRefreshState>()((set) => ({
  needsRefresh: false,
  setNeedsRefresh: (needsRefresh) => set({ needsRefresh }),
}));

export function useSessionRefresh<T>(selector: (s: SessionRefreshState) => T): T {
  return useStore(sessionRefreshStore, selector);
}
