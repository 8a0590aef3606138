// What the board list does to boards: moves by drag and drop, nesting, collapsing, creating,
// renaming and deleting, each with the failure texts the user sees.
import { boardStore } from "../../board/boardStore";
import { checkRename } from "../../board/schema";
import type { Board } from "../../platform/schemas";
import { Storage } from "../../platform/storage";
import { boardNameProblem, withoutControlCharacters } from "../../platform/validation";
import { ToastService } from "../../platform/toasts";
import { frameBoards } from "../shell/frameBoards";
import { appStore } from "../stores/appStore";
import { buildTree, isBelow, ownerOf } from "./order";

export type DropZone = "above" | "below" | "centre";

// The zone from the pointer's height within the row.
export function dropZoneAt(offsetY: number, rowHeight: number): DropZone {
  const band = Math.max(rowHeight * 0.25, 8);
  if (offsetY < band) return "above";
  if (offsetY > rowHeight - band) return "below";
  return "centre";
}

function sameScope(a: Board, b: Board, viewer: string | null): boolean {
  const owner = ownerOf(a) ?? viewer;
  const o = ownerOf(b);
  return (a.isTemplate === true) === (b.isTemplate === true) && (!o || o === owner);
}

// The folder's boards in display order, as the tree shows them.
function folderOf(boards: Board[], parent: string | null, viewer: string | null): Board[] {
  const tree = buildTree(boards, viewer);
  if (parent === null) return tree.map((n) => n.board);
  const stack = [...tree];
  while (stack.length) {
    const n = stack.pop()!;
    if (n.board.id === parent) return n.children.map((c) => c.board);
    stack.push(...n.children);
  }
  return [];
}

export interface PlannedDrop {
  kind: "nest" | "move";
  boardId: string;
  parentId: string | null;
  afterId: string | null;
  beforeId: string | null;
}

// What a drop of `draggedId` on `target` in `zone` asks for, or null when it changes nothing.
export function planDrop(
  boards: Board[],
  draggedId: string,
  targetId: string,
  zone: DropZone,
  collapsed: (b: Board) => boolean,
  viewer: string | null,
): PlannedDrop | null {
  if (draggedId === targetId) return null;
  const dragged = boards.find((b) => b.id === draggedId);
  const target = boards.find((b) => b.id === targetId);
  if (!dragged || !target) return null;
  if (zone === "centre") {
    if (isBelow(boards, targetId, draggedId)) return null;
    if ((dragged.parentId ?? null) === targetId) return null;
    return { kind: "nest", boardId: draggedId, parentId: targetId, afterId: null, beforeId: null };
  }
  const children = folderOf(boards, targetId, viewer).filter((b) => b.id !== draggedId);
  let parent: string | null;
  let afterId: string | null = null;
  let beforeId: string | null = null;
  if (zone === "below" && children.length > 0 && !collapsed(target)) {
    parent = targetId;
    beforeId = children.find((b) => sameScope(dragged, b, viewer))?.id ?? null;
  } else {
    parent = boards.some((b) => b.id === target.parentId) ? (target.parentId ?? null) : null;
    const folder = folderOf(boards, parent, viewer).filter((b) => b.id !== draggedId);
    const at = folder.findIndex((b) => b.id === targetId) + (zone === "below" ? 1 : 0);
    for (let i = at - 1; i >= 0; i--)
      if (sameScope(dragged, folder[i], viewer)) {
        afterId = folder[i].id;
        break;
      }
    for (let i = at; i < folder.length; i++)
      if (sameScope(dragged, folder[i], viewer)) {
        beforeId = folder[i].id;
        break;
      }
  }
  if (parent === draggedId || (parent && isBelow(boards, parent, draggedId))) return null;
  // The same folder between the same neighbours: nothing moves.
  if ((dragged.parentId ?? null) === parent) {
    const folder = folderOf(boards, parent, viewer).filter((b) => sameScope(dragged, b, viewer));
    const i = folder.findIndex((b) => b.id === draggedId);
    if ((folder[i - 1]?.id ?? null) === afterId && (folder[i + 1]?.id ?? null) === beforeId) return null;
  }
  return { kind: "move", boardId: draggedId, parentId: parent, afterId, beforeId };
}

// Puts a planned drop into the store and onto disk; failures stay in the console (the next
// reload shows the board where the back end keeps it).
export async function applyDrop(drop: PlannedDrop, viewer: string | null): Promise<void> {
  const app = appStore.getState();
  if (drop.kind === "nest") {
    if (!app.setBoardParent(drop.boardId, drop.parentId)) return;
    try {
      await Storage.updateBoardParent(drop.boardId, drop.parentId);
      await frameBoards().reloadBoardList("useBoardDrag nest");
    } catch (e) {
      console.error("Failed to persist board parent change:", e);
    }
    return;
  }
  const writes = app.moveBoard({ boardId: drop.boardId, parentId: drop.parentId, afterId: drop.afterId, beforeId: drop.beforeId }, viewer);
  if (!writes) return;
  const own = writes.find((w) => w.boardId === drop.boardId);
  if (!own) return;
  try {
    await Storage.setBoardPlacement({
      boardId: drop.boardId,
      parentId: drop.parentId,
      sortKey: own.sortKey,
      siblingKeys: writes.filter((w) => w.boardId !== drop.boardId).map((w) => ({ id: w.boardId, sortKey: w.sortKey })),
    });
    await frameBoards().reloadBoardList("useBoardDrag move");
  } catch (e) {
    console.error("Failed to persist board placement:", e);
  }
}

// The end of the list: after the last top-level board in the moved board's scope.
export function planDropAtEnd(boards: Board[], draggedId: string, viewer: string | null): PlannedDrop | null {
  const dragged = boards.find((b) => b.id === draggedId);
  if (!dragged) return null;
  const top = folderOf(boards, null, viewer).filter((b) => sameScope(dragged, b, viewer));
  if (top[top.length - 1]?.id === draggedId) return null;
  const last = top.filter((b) => b.id !== draggedId).pop()?.id ?? null;
  return { kind: "move", boardId: draggedId, parentId: null, afterId: last, beforeId: null };
}

export async function toggleCollapse(board: Board): Promise<void> {
  const next = !(board.isCollapsed === true);
  appStore.getState().toggleBoardCollapse(board.id);
  try {
    await frameBoards().setBoardCollapsed(board.id, next);
  } catch (e) {
    console.error("Failed to persist collapse state:", e);
    ToastService.error("Failed to save collapse state", "The change is visible but may not persist.");
  }
}

let creating = false;
// Answers true when the input can close.
export async function submitNewBoard(typed: string): Promise<boolean> {
  const name = withoutControlCharacters(typed).trim();
  if (!name) return true;
  const problem = boardNameProblem(name);
  if (problem) {
    ToastService.error("Invalid board name", problem);
    return false;
  }
  if (creating) return false;
  creating = true;
  try {
    const board = await frameBoards().createNewBoard(name);
    await frameBoards().loadBoardData(board.id);
    return true;
  } catch (e) {
    console.error("Failed to create board:", e);
    ToastService.error("Failed to create board", "Please try again.");
    return false;
  } finally {
    creating = false;
  }
}

// "done": editing ends; "keep": the input stays open.
export async function submitRename(board: Board, typed: string, source: "enter" | "blur"): Promise<"done" | "keep"> {
  const r = checkRename(typed, board.name);
  if (r.kind === "revert" || r.kind === "unchanged") return "done";
  if (r.kind === "invalid") {
    if (source === "blur") return "done";
    ToastService.error("Invalid board name", r.message);
    return "keep";
  }
  try {
    await frameBoards().renameBoard(board.id, r.name);
    return "done";
  } catch (e) {
    console.error("Failed to rename board:", e);
    ToastService.error("Failed to rename board", "Please try again.");
    return "keep";
  }
}

export async function confirmDelete(board: Board, viewer: string | null): Promise<boolean> {
  const wasOpen = boardStore.getState().currentBoard?.id === board.id;
  try {
    await frameBoards().deleteBoardById(board.id);
  } catch (e) {
    console.error("Failed to delete board:", e);
    ToastService.error("Failed to delete board", "Please try again.");
    return false;
  }
  if (wasOpen) {
    const first = buildTree(appStore.getState().boards, viewer)[0]?.board;
    if (first)
      await frameBoards()
        .loadBoardData(first.id, false)
        .catch((e) => console.error("Failed to open board:", e));
    else boardStore.getState().clearBoard();
  }
  return true;
}
