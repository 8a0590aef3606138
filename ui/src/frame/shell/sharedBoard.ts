// Opening a board shared with the user: fetch it first, then save the open board's pending
// changes, then show it. A shared board is never saved by the automatic save and pushes no history.
import { boardStore } from "../../editing/boardStore";
import { invoke } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import type { BoardData } from "../../platform/schemas";
import { ToastService } from "../kit/toast";
import { frameBoards } from "./frameBoards";

export interface SharedEntry {
  boardId: string;
  accessLevel: string;
  ownerEmail?: string | null;
}

function showLoadFailure(e: unknown): void {
  const text = errorMessageOf(e, "");
  if (text.includes("not found") || text.includes("access revoked")) ToastService.error("Board unavailable", "This board is no longer available.");
  else ToastService.error("Failed to load board", "Could not load the shared board. Please try again.");
}

export async function openSharedBoard(entry: SharedEntry): Promise<boolean> {
  let doc: BoardData;
  try {
    doc = await invoke("load_shared_board", { boardId: entry.boardId });
  } catch (e) {
    showLoadFailure(e);
    return false;
  }
  try {
    await frameBoards().flushPendingSave();
  } catch (e) {
    const m = errorMessageOf(e, "");
    ToastService.error("Unsaved changes not saved", m ? "Could not save the open board, so it stayed open: " + m : "Could not save the open board, so it stayed open.");
    return false;
  }
  try {
    boardStore.getState().loadBoard(doc as never);
    boardStore.getState().setSharedBoardAccess({ accessLevel: entry.accessLevel === "edit" ? "edit" : "view", ownerEmail: entry.ownerEmail ?? "" });
    return true;
  } catch (e) {
    showLoadFailure(e);
    return false;
  }
}
