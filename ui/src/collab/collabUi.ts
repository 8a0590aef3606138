// Which collaboration dialog is open, and for which board. The board menu's entries close with
// their menu, so the dialogs live in the host and open from here.
import { create } from "zustand";

export interface BoardRef {
  boardId: string;
  name: string;
  // Whether the cloud has the board (it has a cloud id).
  synced?: boolean;
}

export interface CollabUiState {
  share: BoardRef | null;
  history: BoardRef | null;
  teamPanel: boolean;
  addToTeam: { cloudId: string; name: string } | null;
  removeFromTeam: { cloudId: string; name: string; isOwnBoard: boolean; canRestore: boolean } | null;
  set(patch: Partial<Omit<CollabUiState, "set">>): void;
}

export const collabUi = create<CollabUiState>()((set) => ({
  share: null,
  history: null,
  teamPanel: false,
  addToTeam: null,
  removeFromTeam: null,
  set: (patch) => set(patch),
}));
