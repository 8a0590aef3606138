// AutoSave: saves the open board 500 ms after its last change, and while changes keep coming (a
// batch of pictures placed one after another) at least once a second, so what the user has seen
// placed is on disk should the application end. Its view (zoom and pan) is kept too: saved once
// it has rested for a second, when the board is left and at quit, without counting as an edit (it
// travels with the board's next sync). A save the back end answered false
// is not a save: the board stays dirty and the user is told once per board. A failed save marks
// the board not saved at once, says why, and is tried again on a timer until one succeeds or the
// board is left (leaving still flushes).
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import { boardStore, type BoardStore } from "../../board/boardStore";
import type { BoardElement } from "../../board/schema";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import type { Board } from "../../platform/schemas";
import { ToastService } from "../../platform/toasts";
import { boardsController, type BoardsController } from "./controller";
import { localChanges, type LocalChangesState } from "./localChanges";

const log = createLogger("AutoSave");

export const AUTO_SAVE_DELAY_MS = 500;
export const VIEW_REST_MS = 1000;
// The longest a change waits for its save while further changes keep putting the save off.
export const AUTO_SAVE_LONGEST_WAIT_MS = 1000;
export const STALE_TITLE = "Latest edits not saved yet";
export const STALE_MESSAGE = "The board file is newer than this window\u2019s copy. Your next change tries again.";
export const NOT_SAVED_TITLE = "Changes not saved";
// The first retry after a failed save, doubled after each further failure up to the longest.
export const RETRY_FIRST_MS = 2000;
export const RETRY_LONGEST_MS = 30000;

export interface SavePair {
  boardId: string;
  board: Board;
  elements: readonly BoardElement[];
}

export interface AutoSaveState {
  dirty: boolean;
  saving: boolean;
  // Counts successful automatic saves; re-publishing uses it as its edit token.
  savedGeneration: number;
  // The board's last save failed (with `notSavedReason`); cleared by the next successful save.
  notSaved: boolean;
  notSavedReason: string | null;
  baseline: { boardId: string; elements: readonly BoardElement[] } | null;
}

export function createAutoSaveStore(): StoreApi<AutoSaveState> {
  return createStore<AutoSaveState>()(() => ({ dirty: false, saving: false, savedGeneration: 0, notSaved: false, notSavedReason: null, baseline: null }));
}

export const autoSaveStore = createAutoSaveStore();

export function useAutoSave<T>(selector: (s: AutoSaveState) => T): T {
  return useStore(autoSaveStore, selector);
}

export interface AutoSaveOptions {
  delay?: number;
  viewDelay?: number;
  longestWait?: number;
  retryFirst?: number;
  retryLongest?: number;
  enabled?: boolean;
  controller?: BoardsController;
  board?: StoreApi<BoardStore>;
  state?: StoreApi<AutoSaveState>;
  changes?: StoreApi<LocalChangesState>;
}

export interface AutoSaveHandle {
  stop(): void;
  flush(): Promise<void>;
  forceSave(): Promise<void>;
}

function pairOf(s: BoardStore): SavePair | null {
  return s.currentBoard ? { boardId: s.currentBoard.id, board: s.currentBoard, elements: s.elements } : null;
}
type View = { zoom: number; panX: number; panY: number };
const viewOf = (s: BoardStore): View | null => (s.currentBoard ? { zoom: s.viewport.zoom, panX: s.viewport.panX, panY: s.viewport.panY } : null);
const sameView = (a: View | null, b: View | null) => a === b || (a !== null && b !== null && a.zoom === b.zoom && a.panX === b.panX && a.panY === b.panY);
const samePair = (a: SavePair | null, b: SavePair | null) => a === b || (a !== null && b !== null && a.board === b.board && a.elements === b.elements);

// The running AutoSave's way to take the open board, as it is now, as saved.
let takeAsSaved: (() => void) | null = null;

// The open board now holds what its file holds (a sync rewrote values on disk and the window took
// the same ones): it becomes the baseline, so no save and no counted local change follow. Only for
// a board that had nothing waiting to be saved before that change.
export function takeOpenBoardAsSaved(): void {
  takeAsSaved?.();
}

// Starts watching the open board; the answer stops it and removes its flush hook.
export function startAutoSave(options: AutoSaveOptions = {}): AutoSaveHandle {
  const delay = options.delay ?? AUTO_SAVE_DELAY_MS;
  const viewDelay = options.viewDelay ?? VIEW_REST_MS;
  const longestWait = options.longestWait ?? AUTO_SAVE_LONGEST_WAIT_MS;
  const retryFirst = options.retryFirst ?? RETRY_FIRST_MS;
  const retryLongest = options.retryLongest ?? RETRY_LONGEST_MS;
  const enabled = options.enabled ?? true;
  const controller = options.controller ?? boardsController;
  const store = options.board ?? boardStore;
  const state = options.state ?? autoSaveStore;
  const changes = options.changes ?? localChanges;

  let timer: ReturnType<typeof setTimeout> | undefined;
  // Started by the first change after a save and not put off by later ones.
  let longestTimer: ReturnType<typeof setTimeout> | undefined;
  let inFlight: Promise<void> | null = null;
  const staleWarned = new Set<string>();
  let failure: { text: string; count: number } | null = null;
  // The toast that says why the board is not saved; taken away once a save succeeds.
  let failureToast: { id: string; boardId: string } | null = null;
  const endFailureToast = () => {
    if (failureToast) ToastService.dismiss(failureToast.id);
    failureToast = null;
  };
  let retryTimer: ReturnType<typeof setTimeout> | undefined;

  const initial = store.getState();
  let generation = initial.boardLoadGeneration;
  let baseline = pairOf(initial);
  let observed = baseline;
  // The view as the board's file holds it, and as last seen.
  let savedView = viewOf(initial);
  let observedView = savedView;
  let viewTimer: ReturnType<typeof setTimeout> | undefined;
  state.setState({ dirty: false, baseline: baseline && { boardId: baseline.boardId, elements: baseline.elements } });

  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
    clearTimeout(longestTimer);
    longestTimer = undefined;
  };
  const cancelView = () => {
    clearTimeout(viewTimer);
    viewTimer = undefined;
  };
  const cancelRetry = () => {
    clearTimeout(retryTimer);
    retryTimer = undefined;
  };
  const savingAllowed = (s: BoardStore) => enabled && s.currentBoard !== null && s.sharedBoardAccess === null;

  function setBaseline(pair: SavePair | null) {
    baseline = pair;
    state.setState({ baseline: pair && { boardId: pair.boardId, elements: pair.elements } });
  }

  // Marks the board not saved at the first failure (a new text is shown again) and tries again
  // later, however long it takes; a new edit or a flush saves sooner.
  function recordFailure(text: string) {
    const repeated = failure !== null && failure.text === text;
    failure = { text, count: repeated ? failure!.count + 1 : 1 };
    state.setState({ notSaved: true, notSavedReason: text });
    if (!repeated) {
      endFailureToast();
      const boardId = store.getState().currentBoard?.id;
      if (boardId) failureToast = { id: ToastService.error(NOT_SAVED_TITLE, text), boardId };
    }
    cancelRetry();
    const wait = Math.min(retryLongest, retryFirst * 2 ** Math.min(failure.count - 1, 10));
    const retryIn = generation;
    retryTimer = setTimeout(() => {
      retryTimer = undefined;
      if (retryIn !== generation || timer !== undefined || inFlight) return;
      if (state.getState().dirty && savingAllowed(store.getState())) void save();
    }, wait);
  }

  async function saveNow(): Promise<void> {
    const pair = pairOf(store.getState());
    if (!pair) return;
    const view = viewOf(store.getState());
    const startedIn = generation;
    state.setState({ saving: true });
    try {
      const outcome = await controller.saveBoardData(pair.boardId);
      // The board the toast is about is written: the toast goes, even when the view was opened
      // again meanwhile (a reload of the board does not make its failure any less over).
      if (outcome === "saved" && failureToast?.boardId === pair.boardId) endFailureToast();
      if (startedIn !== generation || outcome === "skipped") return;
      if (outcome === "stale") {
        log.warn("The board file is newer; the latest edits are not saved yet", { boardId: pair.boardId });
        if (!staleWarned.has(pair.boardId)) {
          staleWarned.add(pair.boardId);
          ToastService.warning(STALE_TITLE, STALE_MESSAGE);
        }
        return;
      }
      changes.getState().increment();
      log.debug("Auto-saved board", { boardId: pair.boardId });
      setBaseline(pair);
      savedView = view;
      failure = null;
      cancelRetry();
      endFailureToast();
      staleWarned.delete(pair.boardId);
      const now = pairOf(store.getState());
      state.setState({
        dirty: !samePair(now, pair),
        notSaved: false,
        notSavedReason: null,
        savedGeneration: state.getState().savedGeneration + 1,
      });
    } catch (e) {
      const text = errorMessageOf(e);
      log.error("Auto-save failed", { error: text });
      if (startedIn === generation) recordFailure(text);
    } finally {
      state.setState({ saving: false });
    }
  }

  function save(): Promise<void> {
    return track(saveNow());
  }

  function track(run: Promise<void>): Promise<void> {
    const p = run.finally(() => {
      if (inFlight === p) inFlight = null;
    });
    inFlight = p;
    return p;
  }

  // A save for a moved view alone; one for pending edits carries the view with it. A failure
  // only logs: the next rest, the board's leaving or the next edit tries again.
  async function saveViewNow(): Promise<void> {
    const s = store.getState();
    const view = viewOf(s);
    if (!s.currentBoard || !savingAllowed(s) || state.getState().dirty || sameView(view, savedView)) return;
    const startedIn = generation;
    try {
      const outcome = await controller.saveBoardData(s.currentBoard.id);
      if (startedIn === generation && outcome === "saved") savedView = view;
    } catch (e) {
      log.warn("The board's view was not saved", { error: errorMessageOf(e) });
    }
  }

  async function saveView(): Promise<void> {
    if (inFlight) await inFlight;
    if (timer !== undefined || inFlight) return;
    await track(saveViewNow());
  }

  const unsubscribe = store.subscribe((s) => {
    if (s.boardLoadGeneration !== generation) {
      generation = s.boardLoadGeneration;
      cancel();
      cancelRetry();
      cancelView();
      failure = null;
      state.setState({ notSaved: false, notSavedReason: null });
      setBaseline(pairOf(s));
      observed = baseline;
      savedView = viewOf(s);
      observedView = savedView;
      state.setState({ dirty: false });
      return;
    }
    const view = viewOf(s);
    if (!sameView(view, observedView)) {
      observedView = view;
      cancelView();
      if (savingAllowed(s) && !sameView(view, savedView)) {
        viewTimer = setTimeout(() => {
          viewTimer = undefined;
          void saveView();
        }, viewDelay);
      }
    }
    const pair = pairOf(s);
    if (samePair(pair, observed)) return;
    observed = pair;
    if (!savingAllowed(s) || samePair(pair, baseline)) return;
    state.setState({ dirty: true });
    clearTimeout(timer);
    const saveNowAsked = () => {
      cancel();
      void save();
    };
    timer = setTimeout(saveNowAsked, delay);
    if (longestTimer === undefined) longestTimer = setTimeout(saveNowAsked, longestWait);
  });

  async function flush(): Promise<void> {
    cancel();
    cancelView();
    if (inFlight) await inFlight;
    if (state.getState().dirty && savingAllowed(store.getState())) await save();
    else await saveView();
  }

  const removeHook = controller.setFlushHook(flush);
  const take = () => {
    cancel();
    const pair = pairOf(store.getState());
    setBaseline(pair);
    observed = pair;
    state.setState({ dirty: false });
  };
  takeAsSaved = take;
  return {
    stop() {
      cancel();
      cancelRetry();
      cancelView();
      unsubscribe();
      removeHook();
      if (takeAsSaved === take) takeAsSaved = null;
    },
    flush,
    forceSave: () => (store.getState().currentBoard ? flush() : Promise.resolve()),
  };
}

// Before the application restarts (an installed update): editors commit and pending edits are
// saved; while the open board still holds edits that were not written (a false reply, a failing
// save) the restart is refused, since it would drop them.
export async function flushBeforeRestart(
  controller: Pick<BoardsController, "flushPendingSave"> = boardsController,
  state: StoreApi<AutoSaveState> = autoSaveStore,
): Promise<void> {
  await controller.flushPendingSave();
  if (state.getState().dirty) throw new Error("The open board's latest edits are not saved");
}
