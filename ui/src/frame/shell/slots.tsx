// Places in the frame that the onboarding, account, sync, realtime and collaboration screens fill.
// The composition root builds the table of what fills them and hands it down; a slot the table
// leaves out shows nothing, and a component in it decides from its own store whether it shows
// anything.
import { createContext, useContext, type ComponentType, type ReactNode } from "react";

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

export type SlotTable = Partial<Record<SlotName | BoardMenuSlot, ComponentType<SlotProps>>>;

const SlotContext = createContext<SlotTable | null>(null);

export function SlotProvider({ slots, children }: { slots: SlotTable; children?: ReactNode }) {
  return <SlotContext.Provider value={slots}>{children}</SlotContext.Provider>;
}

export function useSlots(): SlotTable {
  const slots = useContext(SlotContext);
  if (!slots) throw new Error("useSlots needs a SlotProvider above it");
  return slots;
}

export function Slot({ name, boardId }: { name: SlotName | BoardMenuSlot; boardId?: string }) {
  const C = useSlots()[name];
  return C ? <C boardId={boardId} /> : null;
}
