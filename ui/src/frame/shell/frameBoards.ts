// What the frame asks of the boards controller (open, create, rename, delete, collapse, whole
// saves, list reloads, flush) and of the navigation history, behind one seam so tests can put
// their own in place.
import type { StoreApi } from "zustand/vanilla";
import { boardsController, type BoardsController } from "../boards/controller";
import { boardNavigationHistory, type BoardNavigationState } from "../boards/navigationHistory";

export type FrameBoards = Pick<
  BoardsController,
  "loadBoardData" | "createNewBoard" | "deleteBoardById" | "renameBoard" | "setBoardCollapsed" | "saveBoardDocument" | "reloadBoardList" | "flushPendingSave"
>;

let boards: FrameBoards = boardsController;
let history: StoreApi<BoardNavigationState> = boardNavigationHistory;

export function frameBoards(): FrameBoards {
  return boards;
}
export function navigationHistory(): StoreApi<BoardNavigationState> {
  return history;
}
export function installFrameBoards(next: FrameBoards, nextHistory?: StoreApi<BoardNavigationState>): void {
  boards = next;
  if (nextHistory) history = nextHistory;
}
