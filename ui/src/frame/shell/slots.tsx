// Places in the frame that the account, sync, realtime and collaboration screens fill. A slot is
// empty until its feature registers a component, and that component decides from its own store
// whether it shows anything.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { ComponentType } from "react";

export type SlotName =
  | "banner"
  | "accountMenu"
  | "helpMenu"
  | "syncStatus"
  | "realtimePill"
  | "conflicts"
  | "presence"
  | "sharedWithMe"
  | "teamBoards"
  | "initialSyncOverlay"
  | "settingsStorage"
  | "settingsAccount"
  | "settingsSync"
  | "settingsTeam"
  | "settingsImages"
  | "publishedBoards"
  | "elementToolbar"
  | "importDialog";

// Row menu entries take the board they act on.
export type BoardMenuSlot = "share" | "versionHistory" | "teamEntries";

export interface SlotProps {
  boardId?: string;
}

interface SlotState {
  slots: Partial<Record<SlotName | BoardMenuSlot, ComponentType<SlotProps>>>;
}
export const slotStore = createStore<SlotState>()(() => ({ slots: {} }));

export function registerSlot(name: SlotName | BoardMenuSlot, component: ComponentType<SlotProps>): () => void {
  slotStore.setState((s) => ({ slots: { ...s.slots, [name]: component } }));
  return () =>
    slotStore.setState((s) => {
      const next = { ...s.slots };
      if (next[name] === component) delete next[name];
      return { slots: next };
    });
}

export function hasSlot(name: SlotName | BoardMenuSlot): boolean {
  return !!slotStore.getState().slots[name];
}

export function Slot({ name, boardId }: { name: SlotName | BoardMenuSlot; boardId?: string }) {
  const C = useStore(slotStore, (s) => s.slots[name]);
  return C ? <C boardId={boardId} /> : null;
}
