// What the team screens decide without a screen: the menu items' visibility, the error copy,
// storage figures and sizes.
import { createErrorCopyMapper } from "../../platform/errors";
import type { TeamBoard } from "./teamClient";

export const TRASH_DAYS = 30;

export interface AddItemState {
  visible: boolean;
  disabled: boolean;
  reason: string | null;
  cloudId: string | null;
}
export interface RemoveItemState {
  visible: boolean;
  isOwnBoard: boolean;
  cloudId: string | null;
}

const HIDDEN_ADD: AddItemState = { visible: false, disabled: false, reason: null, cloudId: null };
const HIDDEN_REMOVE: RemoveItemState = { visible: false, isOwnBoard: false, cloudId: null };

export interface LocalBoardLike {
  cloudId?: string | null;
  userId?: string | null;
}

export function addItemState(board: LocalBoardLike, teamId: string | null | undefined, userId: string | null, teamBoards: readonly TeamBoard[]): AddItemState {
  if (!teamId || !userId) return HIDDEN_ADD;
  if (board.userId && board.userId !== userId) return HIDDEN_ADD;
  const cloudId = board.cloudId ?? null;
  if (!cloudId) return { visible: true, disabled: true, reason: "Sync this board first", cloudId: null };
  if (teamBoards.some((t) => t.boardId === cloudId)) return HIDDEN_ADD;
  return { visible: true, disabled: false, reason: null, cloudId };
}

function removeFor(row: TeamBoard, userId: string | null, isAdmin: boolean): RemoveItemState {
  const isOwnBoard = !!userId && row.board?.ownerId === userId;
  return isOwnBoard || isAdmin ? { visible: true, isOwnBoard, cloudId: row.boardId } : HIDDEN_REMOVE;
}

export function removeItemStateForLocal(
  board: LocalBoardLike,
  teamId: string | null | undefined,
  userId: string | null,
  isAdmin: boolean,
  teamBoards: readonly TeamBoard[],
): RemoveItemState {
  const cloudId = board.cloudId ?? null;
  if (!teamId || !cloudId) return HIDDEN_REMOVE;
  const row = teamBoards.find((t) => t.boardId === cloudId && !t.deletedAt);
  return row ? removeFor(row, userId, isAdmin) : HIDDEN_REMOVE;
}

export function removeItemStateForRow(row: TeamBoard, userId: string | null, isAdmin: boolean): RemoveItemState {
  return row.deletedAt ? HIDDEN_REMOVE : removeFor(row, userId, isAdmin);
}

export const addErrorCopy = createErrorCopyMapper(
  [
    { code: "ALREADY_SHARED", serverMessage: "Board is already shared with this team", copy: "This board is already on your team." },
    { code: "NOT_BOARD_OWNER", serverMessage: "You can only share boards you own", copy: "You can only add boards you own to your team." },
    { code: "BOARD_NOT_FOUND", serverMessage: "Board not found", copy: "This board is not in the cloud yet. Sync it before adding it to your team." },
  ],
  "Could not add this board to your team. Please try again.",
);

export const removeErrorCopy = createErrorCopyMapper(
  [
    { code: "BOARD_NOT_FOUND", serverMessage: "Board not found in this team", copy: "This board is not on your team any more." },
    { code: "ALREADY_DELETED", serverMessage: "Board is already in trash", copy: "This board is already in your team\u2019s trash." },
    {
      code: "NOT_BOARD_OWNER",
      serverMessage: "You can only delete boards you own. Contact a team admin.",
      copy: "You can only remove boards you own. Ask a team admin to remove this one.",
    },
  ],
  "Could not remove this board from your team. Please try again.",
);

export interface StorageUsage {
  used: number;
  limit: number;
  fraction: number;
}

export function storageUsage(used: number, limit: number): StorageUsage {
  const fraction = limit > 0 ? Math.min(used / limit, 1) : used > 0 ? 1 : 0;
  return { used, limit, fraction };
}

export function storageColour(fraction: number): "error" | "warning" | "primary" {
  return fraction >= 0.9 ? "error" : fraction >= 0.7 ? "warning" : "primary";
}

export function sizeText(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${(bytes / 1024).toFixed(1)} KB`;
}

export function seatsLine(seats: { limit: number; active: number; pending: number }): string {
  return `${seats.active + seats.pending} of ${seats.limit} seats in use` + (seats.pending > 0 ? ` (${seats.pending} pending)` : "");
}

export function seatsFull(seats: { limit: number; active: number; pending: number } | null): boolean {
  return !!seats && seats.active + seats.pending >= seats.limit;
}
