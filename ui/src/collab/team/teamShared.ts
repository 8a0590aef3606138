// The frame's own view of the team, polled every 30 s, which the board menu's team entries read.
import { create } from "zustand";
import type { TeamBoard } from "./teamClient";

export interface TeamShared {
  teamId: string | null;
  teamName: string | null;
  isAdmin: boolean;
  teamBoards: TeamBoard[];
  reload: () => void;
}

export const teamShared = create<TeamShared>()(() => ({ teamId: null, teamName: null, isAdmin: false, teamBoards: [], reload: () => {} }));
