// Undo and redo over the open board's element list. A snapshot is a list of the board store's
// own records (never changed in place), so an entry costs one list of references.
import { createStore } from "zustand/vanilla";
import { boardStore, type BoardStore } from "./boardStore";
import { isRemoteBoardPull, isSilentAncestor, isSilentChange } from "./silentChanges";
import type { BoardElement } from "./schema";
import type { StoreApi } from "zustand/vanilla";

export interface HistoryEntry {
  elements: readonly BoardElement[];
  timestamp: number;
}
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

export const sameList = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((e, i) => e === b[i]);

export { runRemoteBoardPull, runSilentChange } from "./silentChanges";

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

// One walked list: its records; what they became, in order, with the cloud's deletions left out
// (`kept`, whose first list.length - gone.length places are never changed once made); the
// positions, ascending, of the records the cloud deleted; and the ids it holds that the cloud added.
interface Walked {
  list: readonly BoardElement[];
  kept: BoardElement[];
  gone: readonly number[];
  held: ReadonlySet<string>;
}

// What a record becomes (null: deleted in the cloud); `at` is its position, where its twins usually are.
type Judge = (e: BoardElement, at: number) => BoardElement | null;

// How many of the ascending positions `gone` lie before `i`.
function goneBefore(gone: readonly number[], i: number): number {
  let lo = 0;
  let hi = gone.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (gone[mid] < i) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// What the record at position i of a walked list became.
function outAt(w: Walked, i: number): BoardElement | null {
  if (w.gone.length === 0) return w.kept[i];
  const k = goneBefore(w.gone, i);
  return w.gone[k] === i ? null : w.kept[i - k];
}

// Finds a list's record by id, given the position where it is likely to be. A reload keeps the
// file's order, so a twin is usually there or a few places off (after deletions and insertions);
// the offset last found is tried first. The index by id is built only when that fails.
function twinFinder(list: readonly BoardElement[]) {
  let offset = 0;
  let byId: Map<string, number> | undefined;
  return (id: string, near: number): BoardElement | undefined => {
    const k = near + offset;
    if (list[k]?.id === id) return list[k];
    for (let i = Math.max(0, k - 4), end = Math.min(list.length, k + 5); i < end; i++) {
      if (list[i].id === id) {
        offset = i - near;
        return list[i];
      }
    }
    if (!byId) {
      byId = new Map();
      for (let i = 0; i < list.length; i++) byId.set(list[i].id, i);
    }
    const at = byId.get(id);
    if (at === undefined) return undefined;
    offset = at - near;
    return list[at];
  };
}

// Rebases every entry onto the reloaded list. The entries and the list before the reload share
// nearly all of their records at the same positions, so each entry is walked against the one
// before it (the first against the list before the reload): a position holding the same record
// keeps what it became there, and only the other positions are judged, each record once. An entry
// of the same length with few such positions is the previous result copied and patched.
function rebaseEntries(entries: readonly HistoryEntry[], before: readonly BoardElement[], after: readonly BoardElement[]) {
  const inBefore = twinFinder(before);
  const inAfter = twinFinder(after);
  const added = after.filter((a, i) => !inBefore(a.id, i));
  const addedIds = new Set(added.map((a) => a.id));
  const judged = new Map<BoardElement, BoardElement | null>();
  const judge: Judge = (e, at) => {
    let out = judged.get(e);
    if (out !== undefined) return out;
    const a = inAfter(e.id, at);
    const b = inBefore(e.id, at);
    if (a) out = b !== undefined && !isSilentAncestor(e, b) && !deepEqual(e, a) ? e : a;
    else out = b ? null : e; // deleted in the cloud: gone; deleted by the user: undo can bring it back
    judged.set(e, out);
    return out;
  };

  // The records of the list before the reload become the cloud's version, or go.
  const start: Walked = { list: [], kept: [], gone: [], held: new Set() };
  let prev = walkAligned(before, start, (b, i) => inAfter(b.id, i) ?? null, addedIds);
  return entries.map((entry) => {
    const walked = walkPatched(entry.elements, prev, judge, addedIds) ?? walkAligned(entry.elements, prev, judge, addedIds);
    prev = walked;
    // Elements the cloud added appear in every entry.
    const out = walked.kept;
    for (const a of added) if (!walked.held.has(a.id)) out.push(a);
    return out;
  });
}

// The same length, at most a quarter of the positions changed and none of them deleted in the
// cloud before or after: a copy of the previous result, patched. Answers undefined otherwise.
function walkPatched(list: readonly BoardElement[], prev: Walked, judge: Judge, addedIds: ReadonlySet<string>): Walked | undefined {
  const old = prev.list;
  if (list.length !== old.length) return undefined;
  const changed: number[] = [];
  const limit = list.length >> 2;
  for (let i = 0; i < list.length; i++) {
    if (list[i] !== old[i] && changed.push(i) > limit) return undefined;
  }
  const outs: BoardElement[] = [];
  for (const i of changed) {
    const out = judge(list[i], i);
    if (out === null || outAt(prev, i) === null) return undefined;
    outs.push(out);
  }
  const { gone } = prev;
  const kept = prev.kept.slice(0, list.length - gone.length);
  changed.forEach((i, k) => (kept[i - goneBefore(gone, i)] = outs[k]));
  let touched = false;
  for (const i of changed) touched ||= addedIds.has(old[i].id) || addedIds.has(list[i].id);
  // A record moved within the list leaves one place and takes another: all leaves before all arrivals.
  let held = prev.held;
  if (touched) {
    const next = new Set(held);
    for (const i of changed) next.delete(old[i].id);
    for (const i of changed) if (addedIds.has(list[i].id)) next.add(list[i].id);
    held = next;
  }
  return { list, kept, gone, held };
}

// Any list: position by position against the previous one, realigned by one after an insertion or
// a deletion.
function walkAligned(list: readonly BoardElement[], prev: Walked, judge: Judge, addedIds: ReadonlySet<string>): Walked {
  const old = prev.list;
  const kept: BoardElement[] = [];
  const gone: number[] = [];
  const held = new Set<string>();
  let shift = 0;
  for (let i = 0; i < list.length; i++) {
    const e = list[i];
    const j = i + shift;
    let out: BoardElement | null;
    if (old[j] === e) out = outAt(prev, j);
    else if (old[j + 1] === e) out = outAt(prev, ++shift + i);
    else if (j > 0 && old[j - 1] === e) out = outAt(prev, --shift + i);
    else out = judge(e, i);
    if (out === null) gone.push(i);
    else kept.push(out);
    if (addedIds.size > 0 && addedIds.has(e.id)) held.add(e.id);
  }
  return { list, kept, gone, held };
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
        const rebased = rebaseEntries(s.history, before, after);
        const history: HistoryEntry[] = [];
        let currentIndex = s.currentIndex;
        rebased.forEach((elements, i) => {
          const previous = history[history.length - 1];
          if (previous && sameList(previous.elements, elements)) {
            if (i <= s.currentIndex) currentIndex--;
            return;
          }
          history.push({ elements, timestamp: s.history[i].timestamp });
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
export function startHistoryRecorder(history: StoreApi<HistoryState> = historyStore, board: StoreApi<BoardStore> = boardStore): () => void {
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
