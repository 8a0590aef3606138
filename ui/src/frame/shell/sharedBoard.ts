// Opening a board shared with the user: fetch it first, then save the open board's pending
// changes, then show it. A shared board is never saved by the automatic save and pushes no history.
import { convertSharedBoard } from "./sharedBoardReply";
import { boardStore, type BoardDocument } from "../../board/boardStore";
import { invoke } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../stores/appStore";
import { frameBoards } from "./frameBoards";

export interface SharedEntry {
  boardId: string;
  accessLevel: string;
  ownerEmail?: string | null;
}

export const STILL_SYNCING =
  "This board is still syncing to this computer. You can edit it once it appears in your board list.";

function showLoadFailure(e: unknown): void {
  const text = errorMessageOf(e, "");
  if (text.includes("not found") || text.includes("access revoked")) ToastService.error("Board unavailable", "This board is no longer available.");
  else ToastService.error("Failed to load board", "Could not load the shared board. Please try again.");
}

export async function loadSharedBoardDocument(boardId: string): Promise<BoardDocument> {
  return convertSharedBoard(await invoke("load_shared_board", { boardId }));
}

// The list's own copy of a board with this cloud id, which the sync keeps up to date.
function listedCopy(cloudId: string) {
  return appStore.getState().boards.find((b) => (b.cloudId ?? b.id) === cloudId) ?? null;
}

export async function openSharedBoard(entry: SharedEntry, load: (boardId: string) => Promise<BoardDocument> = loadSharedBoardDocument): Promise<boolean> {
  let doc: BoardDocument;
  try {
    doc = await load(entry.boardId);
  } catch (e) {
    showLoadFailure(e);
    return false;
  }
  const edit = entry.accessLevel === "edit";
  // Edits to the cloud-only copy are never saved, so an edit share opens the listed copy when
  // this computer has one, and the cloud copy read-only until it does.
  const local = edit ? listedCopy(entry.boardId) : null;
  if (local) return frameBoards().loadBoardData(local.id);
  try {
    await frameBoards().flushPendingSave();
  } catch (e) {
    const m = errorMessageOf(e, "");
    ToastService.error("Unsaved changes not saved", m ? "Could not save the open board, so it stayed open: " + m : "Could not save the open board, so it stayed open.");
    return false;
  }
  try {
    boardStore.getState().loadBoard(doc);
    boardStore.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: entry.ownerEmail ?? "" });
    if (edit) ToastService.info(STILL_SYNCING);
    return true;
  } catch (e) {
    showLoadFailure(e);
    return false;
  }
}
