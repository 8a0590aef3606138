// Undo and redo over the open board's element list. A snapshot is a list of the board store's
// own records (never changed in place), so an entry costs one list of references.
import { createStore } from "zustand/vanilla";
import { boardStore, boardStoreHooks, type BoardStore } from "./boardStore";
import type { BoardElement } from "./schema";
import type { StoreApi } from "zustand/vanilla";

export interface HistoryEntry { elements: readonly BoardElement[]; timestamp: number }
export interface HistoryState {
  history: HistoryEntry[];
  currentIndex: number;
  isUndoRedoing: boolean;
  maxHistorySize: number;
  pushState(elements: readonly BoardElement[]): void;
  undo(apply: (elements: BoardElement[]) => void): boolean;
  redo(apply: (elements: BoardElement[]) => void): boolean;
  canUndo(): boolean;
  canRedo(): boolean;
  clearHistory(): void;
  rebaseHistory(before: readonly BoardElement[], after: readonly BoardElement[]): void;
}

export const RECORD_DELAY_MS = 500;
export const UNDO_BLOCK_MS = 600;

export const sameList = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((e, i) => e === b[i]);

// Page-wide markers; counters so that they nest.
let silentDepth = 0;
let remotePullDepth = 0;
const derivedFrom = new WeakMap<object, object>();

export const isSilentChange = () => silentDepth > 0;
export const isRemoteBoardPull = () => remotePullDepth > 0;

export function runSilentChange<T>(fn: () => T): T {
  silentDepth++;
  try {
    return fn();
  } finally {
    silentDepth--;
  }
}

export function runRemoteBoardPull<T>(fn: () => T): T {
  remotePullDepth++;
  try {
    return fn();
  } finally {
    remotePullDepth--;
  }
}

boardStoreHooks.onDerived = (next, previous) => {
  if (silentDepth > 0) derivedFrom.set(next, previous);
};

// Whether `record` is `later` or a record that `later` replaced through silent changes.
export function isSilentAncestor(record: object, later: object): boolean {
  for (let r: object | undefined = later; r; r = derivedFrom.get(r)) if (r === record) return true;
  return false;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

function rebaseList(
  entry: readonly BoardElement[],
  before: Map<string, BoardElement>,
  after: readonly BoardElement[],
  afterById: Map<string, BoardElement>,
  decided: Map<BoardElement, boolean>,
) {
  const out: BoardElement[] = [];
  const seen = new Set<string>();
  for (const e of entry) {
    seen.add(e.id);
    const a = afterById.get(e.id);
    const b = before.get(e.id);
    if (a) {
      // Entries share most records; each record is judged once per rebase.
      let userVersion = decided.get(e);
      if (userVersion === undefined) {
        userVersion = b !== undefined && !isSilentAncestor(e, b) && !deepEqual(e, a);
        decided.set(e, userVersion);
      }
      out.push(userVersion ? e : a);
    } else if (!b) out.push(e); // deleted by the user: undo can bring it back
    // else deleted in the cloud: gone from every entry
  }
  for (const a of after) if (!before.has(a.id) && !seen.has(a.id)) out.push(a);
  return out;
}

export function createHistoryStore(options: { maxHistorySize?: number } = {}): StoreApi<HistoryState> {
  let unblock: ReturnType<typeof setTimeout> | undefined;
  return createStore<HistoryState>()((set, get) => {
    const step = (delta: -1 | 1, apply: (elements: BoardElement[]) => void) => {
      const { currentIndex, history } = get();
      const target = currentIndex + delta;
      if (target < 0 || target >= history.length || (delta === -1 && currentIndex <= 0)) return false;
      clearTimeout(unblock);
      set({ isUndoRedoing: true, currentIndex: target });
      unblock = setTimeout(() => set({ isUndoRedoing: false }), UNDO_BLOCK_MS);
      apply(history[target].elements.slice());
      return true;
    };
    return {
      history: [],
      currentIndex: -1,
      isUndoRedoing: false,
      maxHistorySize: options.maxHistorySize ?? 50,
      pushState(elements) {
        const s = get();
        if (s.isUndoRedoing) return;
        const current = s.history[s.currentIndex];
        if (current && sameList(current.elements, elements)) return;
        const history = s.history.slice(0, s.currentIndex + 1);
        history.push({ elements, timestamp: Date.now() });
        let currentIndex = history.length - 1;
        if (history.length > s.maxHistorySize) {
          history.shift();
          currentIndex = Math.max(0, currentIndex - 1);
        }
        set({ history, currentIndex });
      },
      undo: (apply) => step(-1, apply),
      redo: (apply) => step(1, apply),
      canUndo: () => get().currentIndex > 0,
      canRedo: () => get().currentIndex < get().history.length - 1,
      clearHistory() {
        clearTimeout(unblock);
        set({ history: [], currentIndex: -1, isUndoRedoing: false });
      },
      rebaseHistory(before, after) {
        const s = get();
        if (s.history.length === 0) {
          set({ history: [{ elements: after.slice(), timestamp: Date.now() }], currentIndex: 0 });
          return;
        }
        const beforeById = new Map(before.map((e) => [e.id, e] as const));
        const afterById = new Map(after.map((e) => [e.id, e] as const));
        const history: HistoryEntry[] = [];
        const decided = new Map<BoardElement, boolean>();
        let currentIndex = s.currentIndex;
        s.history.forEach((entry, i) => {
          const elements = rebaseList(entry.elements, beforeById, after, afterById, decided);
          const previous = history[history.length - 1];
          if (previous && sameList(previous.elements, elements)) {
            if (i <= s.currentIndex) currentIndex--;
            return;
          }
          history.push({ elements, timestamp: entry.timestamp });
        });
        currentIndex = Math.min(Math.max(currentIndex, 0), history.length - 1);
        set({ history, currentIndex });
      },
    };
  });
}

export const historyStore = createHistoryStore();

// Watches the board store and records a snapshot 500 ms after the elements last changed.
// Answers the function that stops it.
export function startHistoryRecorder(
  history: StoreApi<HistoryState> = historyStore,
  board: StoreApi<BoardStore> = boardStore,
): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const start = board.getState();
  let lastElements = start.elements;
  let lastBoardId = start.currentBoard?.id ?? null;
  let lastGeneration = start.boardLoadGeneration;
  history.getState().clearHistory();
  history.getState().pushState(lastElements.slice());

  const unsubscribe = board.subscribe((s) => {
    const id = s.currentBoard?.id ?? null;
    if (id !== lastBoardId || s.boardLoadGeneration !== lastGeneration) {
      if (id !== null && id === lastBoardId && isRemoteBoardPull()) {
        history.getState().rebaseHistory(lastElements, s.elements);
      } else {
        cancel();
        history.getState().clearHistory();
        history.getState().pushState(s.elements.slice());
      }
      lastElements = s.elements;
      lastBoardId = id;
      lastGeneration = s.boardLoadGeneration;
      return;
    }
    if (s.elements === lastElements) return;
    lastElements = s.elements;
    if (isSilentChange()) return;
    cancel();
    timer = setTimeout(() => {
      timer = undefined;
      history.getState().pushState(board.getState().elements.slice());
    }, RECORD_DELAY_MS);
  });
  return () => {
    cancel();
    unsubscribe();
  };
}

// The editor's binding, with apply bound to the board store's setElements.
export function historyBinding(history: StoreApi<HistoryState> = historyStore, board: StoreApi<BoardStore> = boardStore) {
  const apply = (elements: BoardElement[]) => board.getState().setElements(elements);
  return {
    undo: () => history.getState().undo(apply),
    redo: () => history.getState().redo(apply),
    canUndo: () => history.getState().canUndo(),
    canRedo: () => history.getState().canRedo(),
    clearHistory: () => history.getState().clearHistory(),
    pushState: (elements: readonly BoardElement[]) => history.getState().pushState(elements),
    recordSnapshot: () => history.getState().pushState(board.getState().elements.slice()),
  };
}
