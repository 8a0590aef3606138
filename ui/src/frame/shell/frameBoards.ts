// What the frame asks of the boards controller (open, create, rename, delete, collapse, whole
// saves, list reloads, flush) and of the navigation history. The controller plugs itself in at
// start-up; until then a plain form over the validated storage module stands in.
import { createStore, type StoreApi } from "zustand/vanilla";
import { boardStore } from "../../editing/boardStore";
import type { Board, BoardData } from "../../platform/schemas";
import { Storage } from "../../platform/storage";
import { appStore } from "../stores/appStore";

export interface FrameBoards {
  loadBoardData(boardId: string, pushHistory?: boolean): Promise<boolean>;
  createNewBoard(name: string, options?: { isTemplate?: boolean }): Promise<Board>;
  deleteBoardById(boardId: string): Promise<void>;
  renameBoard(boardId: string, name: string): Promise<void>;
  setBoardCollapsed(boardId: string, isCollapsed: boolean): Promise<void>;
  saveBoardDocument(doc: BoardData): Promise<void>;
  reloadBoardList(reason: string): Promise<void>;
  flushPendingSave(): Promise<void>;
}

export interface NavigationHistory {
  history: string[];
  push(id: string): void;
  pop(): string | null;
  canGoBack(): boolean;
  removeBoard(id: string): void;
}

function plainHistory(): StoreApi<NavigationHistory> {
  return createStore<NavigationHistory>()((set, get) => ({
    history: [],
    push(id) {
      const h = get().history;
      if (h[h.length - 1] !== id) set({ history: [...h, id].slice(-50) });
    },
    pop() {
      const h = get().history;
      if (!h.length) return null;
      set({ history: h.slice(0, -1) });
      return h[h.length - 1];
    },
    canGoBack: () => get().history.length > 0,
    removeBoard: (id) => set({ history: get().history.filter((h) => h !== id) }),
  }));
}

let history: StoreApi<NavigationHistory> = plainHistory();

const plain: FrameBoards = {
  async loadBoardData(boardId, pushHistory = true) {
    const current = boardStore.getState().currentBoard?.id;
    const doc = await Storage.getBoard(boardId);
    boardStore.getState().loadBoard(doc as never);
    appStore.getState().setLastActiveBoardId(boardId);
    if (pushHistory && current && current !== boardId) history.getState().push(current);
    return true;
  },
  async createNewBoard(name, options) {
    const board = await Storage.createBoard(name, undefined, options);
    appStore.getState().addBoard(board);
    return board;
  },
  async deleteBoardById(boardId) {
    await Storage.deleteBoard(boardId);
    appStore.getState().deleteBoard(boardId);
    history.getState().removeBoard(boardId);
    if (boardStore.getState().currentBoard?.id === boardId) boardStore.getState().clearBoard();
  },
  async renameBoard(boardId, name) {
    const doc = await Storage.getBoard(boardId);
    const ok = await Storage.saveBoard({ ...doc, board: { ...doc.board, name } });
    if (!ok) throw new Error("The board changed on disk before this change could be written. Please try again.");
    appStore.getState().updateBoard(boardId, { name });
    const open = boardStore.getState().currentBoard;
    if (open?.id === boardId) boardStore.getState().setCurrentBoard({ ...open, name });
  },
  async setBoardCollapsed(boardId, isCollapsed) {
    const doc = await Storage.getBoard(boardId);
    const ok = await Storage.saveBoard({ ...doc, board: { ...doc.board, isCollapsed } });
    if (!ok) throw new Error("The board changed on disk before this change could be written. Please try again.");
  },
  async saveBoardDocument(doc) {
    const ok = await Storage.saveBoard(doc);
    if (!ok) throw new Error("The board changed on disk before this change could be written. Please try again.");
  },
  async reloadBoardList() {
    appStore.getState().setBoards(await Storage.listBoards());
  },
  async flushPendingSave() {},
};

let boards: FrameBoards = plain;

export function frameBoards(): FrameBoards {
  return boards;
}
export function navigationHistory(): StoreApi<NavigationHistory> {
  return history;
}
// The boards controller and its history take over here.
export function installFrameBoards(next: FrameBoards, nextHistory?: StoreApi<NavigationHistory>): void {
  boards = next;
  if (nextHistory) history = nextHistory;
}
