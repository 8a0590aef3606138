// Application-wide state: theme, the board list split into boards and templates, the sidebar and
// compact mode, the last opened board, and the board-tree actions. Every action is one synchronous
// change; observers are notified afterwards.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { createLogger } from "../../platform/logger";
import type { Board } from "../../platform/schemas";
import { planMove } from "../boardList/order";
import { matches, NARROW_QUERY, pageStorage, type KeyValueStorage } from "./pageStorage";

const log = createLogger("AppStore");

export type Theme = "light" | "dark";
export const THEME_KEY = "tobrel-theme";
export const SIDEBAR_KEY = "tobrel-sidebar-open";
export const LAST_BOARD_KEY = "tobrel-last-active-board";

export interface BoardMove {
  boardId: string;
  parentId: string | null;
  afterId: string | null;
  beforeId: string | null;
}
export interface SortKeyWrite {
  boardId: string;
  sortKey: string;
}
// Plans the sort-key writes of a move; throws when it cannot.
export type MovePlanner = (boards: Board[], move: BoardMove, viewer: string | null) => SortKeyWrite[];

export interface AppEnv {
  storage: () => KeyValueStorage;
  isNarrow: () => boolean;
  planMove: MovePlanner;
}

export interface AppState {
  theme: Theme;
  boards: Board[];
  templates: Board[];
  sidebarOpen: boolean;
  compactMode: boolean;
  lastActiveBoardId: string | null;
  // Why the board list could not be read (a data folder that went away), until it is read again.
  boardListError: string | null;

  setTheme(theme: Theme): void;
  toggleTheme(): void;
  setBoards(list: Board[]): void;
  setBoardListError(text: string): void;
  addBoard(board: Board): void;
  updateBoard(id: string, changes: Partial<Board>): void;
  deleteBoard(id: string): void;
  moveBoard(move: BoardMove, viewer: string | null): SortKeyWrite[] | null;
  setBoardParent(boardId: string, parentId: string | null): boolean;
  toggleBoardCollapse(id: string): void;
  getChildBoards(id: string): Board[];
  getTopLevelBoards(): Board[];
  hasChildren(id: string): boolean;
  getBoardDepth(id: string): number;
  getBoardAncestors(id: string): Board[];
  getFlattenedBoardList(): { board: Board; depth: number }[];
  setCompactMode(on: boolean): void;
  toggleCompactMode(): void;
  toggleSidebar(): void;
  setSidebarOpen(open: boolean): void;
  setLastActiveBoardId(id: string | null): void;
}

const defaultEnv: AppEnv = {
  storage: pageStorage,
  isNarrow: () => matches(NARROW_QUERY),
  planMove: (boards, move, viewer) => planMove(boards, move, viewer).map((w) => ({ boardId: w.id, sortKey: w.sortKey })),
};

function ownerOf(b: Board): string | null | undefined {
  return b.ownerId ?? b.userId;
}

// Whether `candidate` lies below `ancestor` in the parent chain (a loop ends the walk).
export function isBelow(boards: Board[], candidate: string, ancestor: string): boolean {
  const byId = new Map(boards.map((b) => [b.id, b]));
  const seen = new Set<string>();
  let current = byId.get(candidate)?.parentId ?? null;
  while (current && !seen.has(current)) {
    if (current === ancestor) return true;
    seen.add(current);
    current = byId.get(current)?.parentId ?? null;
  }
  return false;
}

export function createAppStore(env: Partial<AppEnv> = {}): StoreApi<AppState> {
  const e: AppEnv = { ...defaultEnv, ...env };

  function read<T>(key: string, failure: string, parse: (v: string | null) => T): T {
    try {
      return parse(e.storage().getItem(key));
    } catch (err) {
      log.warn(failure, err);
      return parse(null);
    }
  }
  function write(failure: string, run: (s: KeyValueStorage) => void): void {
    try {
      run(e.storage());
    } catch (err) {
      log.warn(failure, err);
    }
  }
  const storedSidebar = () => read(SIDEBAR_KEY, "Failed to load sidebar state from localStorage", (v) => (v === null ? true : v !== "false"));
  const persistSidebar = (open: boolean) => {
    if (e.isNarrow()) return;
    write("Failed to save sidebar state to localStorage", (s) => s.setItem(SIDEBAR_KEY, JSON.stringify(open)));
  };

  return createStore<AppState>()((set, get) => ({
    theme: read(THEME_KEY, "Failed to load theme from localStorage", (v) => (v === "light" || v === "dark" ? v : "dark")),
    boards: [],
    templates: [],
    sidebarOpen: e.isNarrow() ? false : storedSidebar(),
    compactMode: false,
    lastActiveBoardId: read(LAST_BOARD_KEY, "Failed to load last active board ID from localStorage", (v) => v || null),
    boardListError: null,

    setTheme(theme) {
      set({ theme });
      write("Failed to save theme to localStorage", (s) => s.setItem(THEME_KEY, theme));
    },
    toggleTheme() {
      get().setTheme(get().theme === "light" ? "dark" : "light");
    },
    setBoards(list) {
      set({ boards: list.filter((b) => b.isTemplate !== true), templates: list.filter((b) => b.isTemplate === true), boardListError: null });
    },
    setBoardListError(text) {
      set({ boardListError: text });
    },
    addBoard(board) {
      const key = board.isTemplate === true ? "templates" : "boards";
      const list = get()[key];
      if (list.some((b) => b.id === board.id)) return;
      set({ [key]: [...list, board] } as Partial<AppState>);
    },
    updateBoard(id, changes) {
      set({ boards: get().boards.map((b) => (b.id === id ? { ...b, ...changes } : b)) });
    },
    deleteBoard(id) {
      set({
        boards: get()
          .boards.filter((b) => b.id !== id)
          .map((b) => (b.parentId === id ? { ...b, parentId: null } : b)),
        templates: get().templates.filter((b) => b.id !== id),
      });
    },
    moveBoard(move, viewer) {
      const { boards } = get();
      const board = boards.find((b) => b.id === move.boardId);
      if (!board) return null;
      const owner = ownerOf(board);
      if (owner && owner !== viewer) {
        log.warn("Boards shared with you keep their owner\u2019s order; not moving", { boardId: move.boardId });
        return null;
      }
      if (move.parentId && isBelow(boards, move.parentId, move.boardId)) {
        log.warn("Cannot move a board inside its own descendant", { boardId: move.boardId });
        return null;
      }
      let writes: SortKeyWrite[];
      try {
        writes = e.planMove(boards, move, viewer);
      } catch (err) {
        log.warn("Could not plan the board move; leaving the list as it was", { error: String(err instanceof Error ? err.message : err) });
        return null;
      }
      const keys = new Map(writes.map((w) => [w.boardId, w.sortKey]));
      set({
        boards: boards.map((b) => {
          const sortKey = keys.get(b.id);
          if (b.id === move.boardId) return { ...b, sortKey: sortKey ?? b.sortKey, parentId: move.parentId ?? null };
          return sortKey === undefined ? b : { ...b, sortKey };
        }),
      });
      return writes;
    },
    setBoardParent(boardId, parentId) {
      if (boardId === parentId) return false;
      const { boards } = get();
      if (parentId && isBelow(boards, parentId, boardId)) {
        log.warn("Cannot nest a board inside its own descendant", { boardId, parentId });
        return false;
      }
      set({ boards: boards.map((b) => (b.id === boardId ? { ...b, parentId: parentId ?? null } : b)) });
      return true;
    },
    toggleBoardCollapse(id) {
      set({ boards: get().boards.map((b) => (b.id === id ? { ...b, isCollapsed: !b.isCollapsed } : b)) });
    },
    getChildBoards(id) {
      return get().boards.filter((b) => b.parentId === id);
    },
    getTopLevelBoards() {
      return get().boards.filter((b) => !b.parentId);
    },
    hasChildren(id) {
      return get().boards.some((b) => b.parentId === id);
    },
    getBoardDepth(id) {
      return get().getBoardAncestors(id).length;
    },
    getBoardAncestors(id) {
      const byId = new Map(get().boards.map((b) => [b.id, b]));
      const out: Board[] = [];
      const seen = new Set<string>([id]);
      let parent = byId.get(id)?.parentId ?? null;
      while (parent && !seen.has(parent)) {
        const b = byId.get(parent);
        if (!b) break;
        out.unshift(b);
        seen.add(parent);
        parent = b.parentId ?? null;
      }
      return out;
    },
    getFlattenedBoardList() {
      const { boards } = get();
      const out: { board: Board; depth: number }[] = [];
      const seen = new Set<string>();
      const walk = (parent: string | null, depth: number) => {
        for (const b of boards) {
          if ((b.parentId ?? null) !== parent || seen.has(b.id)) continue;
          seen.add(b.id);
          out.push({ board: b, depth });
          if (!b.isCollapsed) walk(b.id, depth + 1);
        }
      };
      walk(null, 0);
      return out;
    },
    setCompactMode(on) {
      if (get().compactMode === on) return;
      if (on) set({ compactMode: true, sidebarOpen: false });
      else set({ compactMode: false, sidebarOpen: !e.isNarrow() && storedSidebar() ? true : get().sidebarOpen });
    },
    toggleCompactMode() {
      get().setCompactMode(!get().compactMode);
    },
    toggleSidebar() {
      if (get().compactMode) return;
      const open = !get().sidebarOpen;
      set({ sidebarOpen: open });
      persistSidebar(open);
    },
    setSidebarOpen(open) {
      set({ sidebarOpen: open });
      persistSidebar(open);
    },
    setLastActiveBoardId(id) {
      set({ lastActiveBoardId: id });
      write("Failed to save last active board ID to localStorage", (s) => (id === null ? s.removeItem(LAST_BOARD_KEY) : s.setItem(LAST_BOARD_KEY, id)));
    },
  }));
}

export const appStore = createAppStore();

export function useAppStore<T>(selector: (s: AppState) => T): T {
  return useStore(appStore, selector);
}

// The sidebar follows the window width: narrow closes it (not persisted), wide again restores the
// stored preference.
export function followWindowWidth(store: StoreApi<AppState>, narrow: boolean, storage: () => KeyValueStorage = pageStorage): void {
  const s = store.getState();
  if (narrow) {
    if (s.sidebarOpen) store.setState({ sidebarOpen: false });
    return;
  }
  let preferred = true;
  try {
    preferred = storage().getItem(SIDEBAR_KEY) !== "false";
  } catch {
    // The start value stands.
  }
  if (!s.compactMode && s.sidebarOpen !== preferred) store.setState({ sidebarOpen: preferred });
}
