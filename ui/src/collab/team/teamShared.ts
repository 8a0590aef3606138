// The frame's own view of the team, polled every 30 s: what the board menu's team entries read,
// and the team board ids the realtime list subscription follows.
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

// The cloud ids of the team's boards (not those in its trash).
export function teamBoardIds(): string[] {
  return teamShared.getState().teamBoards.map((b) => b.boardId);
}
