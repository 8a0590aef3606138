// Whether the back end reported that the stored session needs a refresh it could not make yet;
// the stale-session recovery runs while this holds.
import { createStore } from "zustand/vanilla";

export interface SessionRefreshState {
  needsRefresh: boolean;
  setNeedsRefresh(value: boolean): void;
}

export const sessionRefreshStore = createStore<SessionRefreshState>()((set) => ({
  needsRefresh: false,
  setNeedsRefresh: (needsRefresh) => set({ needsRefresh }),
}));
