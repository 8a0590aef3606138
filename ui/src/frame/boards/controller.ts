// The boards controller: the one place the page opens, saves, creates, renames and deletes boards.
// Every board write goes through one queue, so no two writes of the page overlap; the automatic
// save of the open board is a save run on top of it that repeats at most once for the requests it
// collects while a save is in flight.
import type { StoreApi } from "zustand/vanilla";
import { boardStore, type BoardStore } from "../../board/boardStore";
import { runRemoteBoardPull } from "../../board/history";
import type { BoardElement } from "../../board/schema";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import type { Board, BoardData, Element } from "../../platform/schemas";
import { Storage } from "../../platform/storage";
import { ToastService } from "../../platform/toasts";
import { showDataNotices } from "../dataNotices";
import { appStore, type AppState } from "../stores/appStore";
import { settingsStore, type SettingsState } from "../stores/settingsStore";
import { boardLoadFailure, type BoardLoadFailureState } from "./loadFailure";
import { localChanges, type LocalChangesState } from "./localChanges";
import { boardNavigationHistory, type BoardNavigationState } from "./navigationHistory";
import { patchDiff, saveBaseOf, type SaveBase } from "./saveBase";

const log = createLogger("Boards");

// What one save of the open board came to: written, refused because the file on disk is newer
// (the back end answered false), or not attempted because another board is open now.
export type SaveOutcome = "saved" | "stale" | "skipped";

// A write of a board record (rename, collapse, template) that the back end skipped because the
// file on disk is newer: nothing was written.
export class BoardNotWrittenError extends Error {
  constructor(readonly boardId: string) {
    super("The board changed on disk before this change could be written. Please try again.");
    this.name = "BoardNotWrittenError";
  }
}

export type AutoOpenState = "idle" | "loading" | "loaded";

export interface CreateBoardOptions {
  isSampleBoard?: boolean;
  isTemplate?: boolean;
}

export interface BoardsControllerEnv {
  board: StoreApi<BoardStore>;
  app: StoreApi<AppState>;
  settings: StoreApi<SettingsState>;
  navigation: StoreApi<BoardNavigationState>;
  changes: StoreApi<LocalChangesState>;
  // The board that could not be opened, for the screen that says so.
  failure: StoreApi<BoardLoadFailureState>;
  // In-page events and the onboarding's sample board; unless given here, they go to the feature
  // connected with `follow`.
  publish: (event: "board.created", detail: { boardId: string }) => void;
  onSampleBoard: (boardId: string) => void;
}

// A feature that follows what the controller does (the onboarding).
export type BoardsFollower = Pick<BoardsControllerEnv, "publish" | "onSampleBoard">;

export interface BoardsController {
  // Asks for the board list before the page's first render and puts it in the store when it
  // comes, so the list's rows are in the first frame; the first appearance then uses that reply
  // instead of asking again. Answers when the list is in the store (or could not be read).
  askBoardList(): Promise<void>;
  // Lists the boards; the first call per page also opens the last active board.
  firstAppearance(): Promise<void>;
  loadBoardData(boardId: string, pushHistory?: boolean): Promise<boolean>;
  saveBoardData(expectedBoardId?: string): Promise<SaveOutcome>;
  createNewBoard(name: string, options?: CreateBoardOptions): Promise<Board>;
  deleteBoardById(boardId: string): Promise<void>;
  renameBoard(boardId: string, name: string): Promise<void>;
  setBoardCollapsed(boardId: string, isCollapsed: boolean): Promise<void>;
  // A whole document written through the write queue (template copies); false replies raise.
  saveBoardDocument(doc: BoardData): Promise<void>;
  reloadBoardList(reason: string): Promise<void>;
  isNewerThanLoaded(boardId: string, syncVersion: number | null | undefined): boolean;
  // A document a cloud pull wrote, loaded over the open board (no undo step) when it is that board
  // and newer than the version loaded; its version and elements are then taken as opening records
  // them. Answers whether it was loaded.
  loadPulledDocument(doc: BoardData): boolean;
  adoptIntoSaveBase(boardId: string, elementIds: readonly string[]): void;
  // The record the save base holds for an element of the open board, if any.
  savedElement(boardId: string, elementId: string): BoardElement | undefined;
  flushPendingSave(): Promise<void>;
  // The automatic save's flush; a later registration replaces an earlier one. Answers the removal.
  setFlushHook(flush: () => Promise<void>): () => void;
  // In-place editors that hold text not yet in the board store; they commit before a board is
  // switched, reloaded or the window closes. Answers the removal.
  registerEditorCommit(commit: () => void | Promise<void>): () => void;
  // Connects the follower; the latest one connected hears the events. Answers the removal.
  follow(follower: BoardsFollower): () => void;
  hasSaveBase(boardId: string): boolean;
  autoOpenState(): AutoOpenState;
}

function viewportOf(s: BoardStore) {
  return { zoom: s.viewport.zoom, panX: s.viewport.panX, panY: s.viewport.panY };
}

// The write queue: each write starts when the one before it has ended.
function createWriteQueue() {
  let writes: Promise<unknown> = Promise.resolve();
  return function exclusive<T>(fn: () => Promise<T>): Promise<T> {
    const run = writes.then(fn, fn);
    writes = run.catch(() => {});
    return run;
  };
}

// The followers connected with `follow`; the latest one connected hears the events.
function createFollowers() {
  const followers: BoardsFollower[] = [];
  const latest = () => followers[followers.length - 1];
  return {
    publish: ((event, detail) => latest()?.publish(event, detail)) as BoardsFollower["publish"],
    onSampleBoard: (id: string) => latest()?.onSampleBoard(id),
    follow(f: BoardsFollower): () => void {
      followers.push(f);
      return () => {
        const at = followers.lastIndexOf(f);
        if (at >= 0) followers.splice(at, 1);
      };
    },
  };
}

// The board that could not be opened, said on the screen for it and forgotten when it opens,
// goes or another board opens.
function createLoadFailureNotice(env: BoardsControllerEnv) {
  const app = () => env.app.getState();
  return {
    failed(boardId: string, e: unknown) {
      env.failure.setState({
        failure: {
          boardId,
          name:
            app()
              .boards.concat(app().templates)
              .find((b) => b.id === boardId)?.name ?? null,
          message: errorMessageOf(e, "") || "Failed to load board",
        },
      });
    },
    forgetFailure(boardId?: string) {
      const f = env.failure.getState().failure;
      if (f && (boardId === undefined || f.boardId === boardId)) env.failure.setState({ failure: null });
    },
  };
}

// What the page last read or wrote of each board: the save bases a patch is made against and the
// sync versions loaded.
function createSaveBases() {
  const bases = new Map<string, SaveBase<BoardElement>>();
  // Advances whenever the bases are cleared, so a reply that arrives after a board switch cannot
  // put back a base for a board that is no longer open.
  let epoch = 0;
  const loadedVersions = new Map<string, number>();
  return {
    bases,
    loadedVersions,
    epoch: () => epoch,
    reset(boardId: string, elements: readonly BoardElement[]) {
      bases.clear();
      epoch++;
      bases.set(boardId, saveBaseOf(elements));
    },
    noteVersion(boardId: string, version: number | null | undefined) {
      if (typeof version === "number") loadedVersions.set(boardId, version);
      else loadedVersions.delete(boardId);
    },
  };
}

type SaveBases = ReturnType<typeof createSaveBases>;

// One save of the open board: a patch against its save base when there is one, else the whole
// board.
async function saveOpenBoardOnce(board: () => BoardStore, saved: SaveBases, expectedBoardId: string | undefined): Promise<SaveOutcome> {
  const s = board();
  const current = s.currentBoard;
  if (!current) throw new Error("No board to save");
  if (expectedBoardId !== undefined && expectedBoardId !== current.id) {
    log.warn("Skipping save: the active board changed before the save ran", { expectedBoardId, activeBoardId: current.id });
    return "skipped";
  }
  const elements = s.elements;
  const viewport = viewportOf(s);
  const base = saved.bases.get(current.id);
  const epoch = saved.epoch();
  try {
    let reply: boolean;
    if (base) {
      const { changed, removedIds } = patchDiff(base, elements);
      reply = await Storage.saveElementsPatch({ board: current, changed: changed as Element[], removedIds, viewport });
    } else {
      reply = await Storage.saveBoard({ board: current, elements: elements as Element[], viewport });
    }
    if (reply !== true) return "stale";
    if (epoch === saved.epoch()) saved.bases.set(current.id, saveBaseOf(elements));
    return "saved";
  } catch (e) {
    log.error("Failed to save board", { error: errorMessageOf(e) });
    throw e;
  }
}

// The automatic save's run: a save asked for while one is in flight joins it, and the run repeats
// once for all such requests.
function createSaveRun(saveOnce: (expectedBoardId: string | undefined) => Promise<SaveOutcome>) {
  let run: Promise<SaveOutcome> | null = null;
  let again = false;
  return function saveBoardData(expectedBoardId?: string): Promise<SaveOutcome> {
    if (run) {
      again = true;
      return run;
    }
    const started = (async () => {
      try {
        for (;;) {
          again = false;
          try {
            const outcome = await saveOnce(expectedBoardId);
            if (!again) return outcome;
          } catch (e) {
            if (!again) throw e;
          }
        }
      } finally {
        run = null;
      }
    })();
    run = started;
    return started;
  };
}

// The in-place editors' commits and the automatic save's flush, run before a board is switched,
// reloaded or the window closes.
function createPendingSaveFlush() {
  let flushHook: (() => Promise<void>) | null = null;
  const editorCommits = new Set<() => void | Promise<void>>();

  async function commitEditors(): Promise<void> {
    for (const commit of Array.from(editorCommits)) {
      try {
        await commit();
      } catch (e) {
        log.warn("An editor could not commit its text", { error: errorMessageOf(e) });
      }
    }
  }

  return {
    async flushPendingSave(): Promise<void> {
      await commitEditors();
      const hook = flushHook;
      if (hook) await hook();
    },
    setFlushHook(flush: () => Promise<void>): () => void {
      flushHook = flush;
      return () => {
        if (flushHook === flush) flushHook = null;
      };
    },
    registerEditorCommit(commit: () => void | Promise<void>): () => void {
      editorCommits.add(commit);
      return () => {
        editorCommits.delete(commit);
      };
    },
  };
}

// An opened board holding elements a newer version made: the page says they are not shown.
function sayNotShown(doc: BoardData) {
  const n = doc.elementsNotShown ?? 0;
  if (n <= 0) return;
  ToastService.info(
    n === 1 ? "1 element of this board is not shown." : `${n} elements of this board are not shown.`,
    n === 1
      ? "It was made by a newer version of Tobrel and is kept in the board unchanged."
      : "They were made by a newer version of Tobrel and are kept in the board unchanged.",
    12_000,
  );
}

// What the controller's operations share: the stores, the write queue, the save bases and the
// notice for a board that could not be opened.
interface ControllerCore {
  env: BoardsControllerEnv;
  board: () => BoardStore;
  app: () => AppState;
  saved: SaveBases;
  exclusive: ReturnType<typeof createWriteQueue>;
  notice: ReturnType<typeof createLoadFailureNotice>;
}

// Opening boards: the list and the last active board on the first appearance, a board asked for,
// and a document a cloud pull wrote over the open one.
function createBoardOpening(core: ControllerCore, flushPendingSave: () => Promise<void>) {
  const { env, board, app, saved } = core;
  const { failed, forgetFailure } = core.notice;
  const isListed = (id: string) => app().boards.some((b) => b.id === id) || app().templates.some((b) => b.id === id);
  let autoOpen: AutoOpenState = "idle";
  let loadSeq = 0;
  // The list asked for before the first render, until the first appearance takes it.
  let askedList: Promise<Board[]> | null = null;

  function isNewerThanLoaded(boardId: string, syncVersion: number | null | undefined): boolean {
    if (syncVersion === null || syncVersion === undefined) return true;
    const loaded = saved.loadedVersions.get(boardId);
    return loaded === undefined || syncVersion > loaded;
  }

  return {
    isListed,
    isNewerThanLoaded,
    autoOpenState: () => autoOpen,

    askBoardList() {
      askedList ??= Storage.listBoards();
      return askedList.then(
        (list) => app().setBoards(list),
        () => {}, // said by the first appearance, which awaits the same reply
      );
    },

    async firstAppearance() {
      let list: Board[];
      const asked = askedList;
      askedList = null;
      try {
        list = await (asked ?? Storage.listBoards());
        app().setBoards(list);
      } catch (e) {
        log.error("Failed to load boards", { error: errorMessageOf(e) });
        app().setBoardListError(errorMessageOf(e, "The board list could not be read."));
        return;
      } finally {
        // The list may just have been mended, or start-up found something to tell.
        void showDataNotices();
      }
      if (autoOpen !== "idle" || list.length === 0) return;
      const boardId = app().lastActiveBoardId;
      if (!boardId || !list.some((b) => b.id === boardId)) return;
      autoOpen = "loading";
      board().setLoading(true);
      try {
        const doc = await Storage.getBoard(boardId);
        board().loadBoard(doc);
        sayNotShown(doc);
        saved.reset(boardId, board().elements);
        autoOpen = "loaded";
        forgetFailure();
        log.info("Auto-loaded last active board", { boardId });
      } catch (e) {
        autoOpen = "idle";
        // Said on screen as well: otherwise the window opens on no board with no word why.
        failed(boardId, e);
        log.error("Failed to auto-load last active board", { error: errorMessageOf(e) });
      } finally {
        board().setLoading(false);
      }
    },

    async loadBoardData(boardId: string, pushHistory = true): Promise<boolean> {
      const mine = ++loadSeq;
      board().setLoading(true);
      board().setError(null);
      try {
        const doc = await Storage.getBoard(boardId);
        if (mine !== loadSeq) return false;
        const open = board().currentBoard;
        // Editors commit and pending edits are saved before the document replaces them, for a
        // reload of the same board as much as for a switch.
        if (open && isListed(open.id)) await flushPendingSave();
        if (mine !== loadSeq) return false;
        if (pushHistory && open && open.id !== boardId) env.navigation.getState().push(open.id);
        board().loadBoard(doc);
        sayNotShown(doc);
        saved.noteVersion(boardId, doc.board.syncVersion);
        saved.reset(boardId, board().elements);
        app().setLastActiveBoardId(boardId);
        forgetFailure();
        return true;
      } catch (e) {
        if (mine === loadSeq) {
          board().setError(errorMessageOf(e, "") || "Failed to load board");
          failed(boardId, e);
        }
        log.error("Failed to load board", { boardId, error: errorMessageOf(e) });
        return false;
      } finally {
        if (mine === loadSeq) board().setLoading(false);
      }
    },

    loadPulledDocument(doc: BoardData): boolean {
      const id = doc.board.id;
      if (board().currentBoard?.id !== id || !isNewerThanLoaded(id, doc.board.syncVersion)) return false;
      runRemoteBoardPull(() => board().loadBoard(doc));
      saved.noteVersion(id, doc.board.syncVersion);
      saved.reset(id, board().elements);
      return true;
    },
  };
}

// The board records: creating, deleting, renaming and collapsing boards, whole documents written
// and the list read again.
function createBoardRecords(core: ControllerCore, isListed: (id: string) => boolean) {
  const { env, board, app, saved, exclusive } = core;
  const { forgetFailure } = core.notice;

  // The record of a board as it is now: the open one from the board store, any other freshly read.
  async function writeRecord(boardId: string, changes: Partial<Board>): Promise<Board> {
    return exclusive(async () => {
      const s = board();
      let record: Board;
      let reply: boolean;
      if (s.currentBoard?.id === boardId) {
        record = { ...s.currentBoard, ...changes };
        reply = await Storage.saveBoard({ board: record, elements: s.elements as Element[], viewport: viewportOf(s) });
      } else {
        const doc = await Storage.getBoard(boardId);
        record = { ...doc.board, ...changes };
        reply = await Storage.saveBoard({ board: record, elements: doc.elements, viewport: doc.viewport ?? null });
      }
      if (reply !== true) throw new BoardNotWrittenError(boardId);
      const open = board().currentBoard;
      if (open?.id === boardId) board().setCurrentBoard({ ...open, ...changes });
      saved.bases.delete(boardId);
      env.changes.getState().increment();
      return record;
    });
  }

  return {
    async createNewBoard(name: string, options: CreateBoardOptions = {}): Promise<Board> {
      try {
        const created = await Storage.createBoard(name, undefined, { isTemplate: options.isTemplate === true });
        app().addBoard(created);
        if (options.isSampleBoard) env.onSampleBoard(created.id);
        env.publish("board.created", { boardId: created.id });
        env.changes.getState().increment();
        log.info("Created new board", { boardId: created.id, name: created.name });
        return created;
      } catch (e) {
        log.error("Failed to create board", { error: errorMessageOf(e) });
        throw e;
      }
    },

    async deleteBoardById(boardId: string): Promise<void> {
      try {
        await exclusive(() => Storage.deleteBoard(boardId));
        app().deleteBoard(boardId);
        forgetFailure(boardId);
        saved.bases.delete(boardId);
        saved.loadedVersions.delete(boardId);
        env.changes.getState().increment();
        log.info("Deleted board", { boardId });
        if (app().lastActiveBoardId === boardId) app().setLastActiveBoardId(null);
        if (env.settings.getState().settings.homeBoardId === boardId) env.settings.getState().clearHomeBoardId();
        env.navigation.getState().removeBoard(boardId);
      } catch (e) {
        log.error("Failed to delete board", { boardId, error: errorMessageOf(e) });
        throw e;
      }
    },

    async renameBoard(boardId: string, name: string): Promise<void> {
      if (!isListed(boardId)) throw new Error("Board not found");
      try {
        await writeRecord(boardId, { name });
      } catch (e) {
        log.error("Failed to rename board", { boardId, error: errorMessageOf(e) });
        throw e;
      }
      app().updateBoard(boardId, { name });
    },

    async setBoardCollapsed(boardId: string, isCollapsed: boolean): Promise<void> {
      await writeRecord(boardId, { isCollapsed });
    },

    async saveBoardDocument(doc: BoardData): Promise<void> {
      await exclusive(async () => {
        const reply = await Storage.saveBoard(doc);
        if (reply !== true) throw new BoardNotWrittenError(doc.board.id);
        saved.bases.delete(doc.board.id);
        env.changes.getState().increment();
      });
    },

    async reloadBoardList(reason: string): Promise<void> {
      try {
        const list = await Storage.listBoards();
        app().setBoards(list);
        const gone = env.failure.getState().failure;
        if (gone && !list.some((b) => b.id === gone.boardId)) forgetFailure(gone.boardId);
        const open = board().currentBoard;
        const listed = open ? list.find((b) => b.id === open.id) : undefined;
        if (open && listed && (listed.name !== open.name || (listed.parentId ?? null) !== (open.parentId ?? null))) {
          const next: Board = { ...open, name: listed.name, updatedAt: listed.updatedAt };
          if ((listed.parentId ?? null) !== (open.parentId ?? null)) next.parentId = listed.parentId ?? null;
          board().setCurrentBoard(next);
        }
      } catch (e) {
        console.error(`[${reason}] Failed to reload boards:`, e);
        app().setBoardListError(errorMessageOf(e, "The board list could not be read."));
      } finally {
        void showDataNotices();
      }
    },
  };
}

export function createBoardsController(overrides: Partial<BoardsControllerEnv> = {}): BoardsController {
  const followers = createFollowers();
  const env: BoardsControllerEnv = {
    board: boardStore,
    app: appStore,
    settings: settingsStore,
    navigation: boardNavigationHistory,
    changes: localChanges,
    failure: boardLoadFailure,
    publish: followers.publish,
    onSampleBoard: followers.onSampleBoard,
    ...overrides,
  };
  const board = () => env.board.getState();
  const core: ControllerCore = {
    env,
    board,
    app: () => env.app.getState(),
    saved: createSaveBases(),
    exclusive: createWriteQueue(),
    notice: createLoadFailureNotice(env),
  };
  const { saved, exclusive } = core;
  const pending = createPendingSaveFlush();
  const { isListed, ...opening } = createBoardOpening(core, pending.flushPendingSave);

  return {
    ...opening,
    ...createBoardRecords(core, isListed),
    saveBoardData: createSaveRun((expectedBoardId) => exclusive(() => saveOpenBoardOnce(board, saved, expectedBoardId))),

    adoptIntoSaveBase(boardId, elementIds) {
      const base = saved.bases.get(boardId);
      if (!base || elementIds.length === 0 || board().currentBoard?.id !== boardId) return;
      const wanted = new Set(elementIds);
      for (const e of board().elements) if (wanted.has(e.id)) base.set(e.id, e);
    },

    savedElement: (boardId, elementId) => saved.bases.get(boardId)?.get(elementId),
    hasSaveBase: (boardId) => saved.bases.has(boardId),

    flushPendingSave: pending.flushPendingSave,
    setFlushHook: pending.setFlushHook,
    registerEditorCommit: pending.registerEditorCommit,
    follow: followers.follow,
  };
}

export const boardsController = createBoardsController();
