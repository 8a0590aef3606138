// The one open board: its record, its elements, the view onto it and the editing state. Every
// change is one synchronous state change that builds new records for what changed; unchanged
// elements keep their identity, which the undo history and the save diff rely on.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { Board } from "../platform/schemas";
import { ToastService } from "../platform/toasts";
import { BOARD_LIMITS, BoardFullError, gateElement, TOO_MANY_ELEMENTS_TITLE } from "./limits";
import {
  ElementValidationError,
  validateElement,
  type BoardElement,
  type ConnectorElement,
  type ConnectorEndpoint,
  type LinkElement,
  type TodoElement,
  type ColumnElement,
} from "./schema";
import { loadedElement, reconstructElement } from "./kinds/stored";
import { anchorPoint } from "./geometry";
import { fitToContent, MAX_ZOOM, MIN_ZOOM, ZOOM_STEP } from "./viewport";
import { isPathKind } from "./kinds";
import { rememberDerived } from "./silentChanges";
import { dataSrcPolicy, type SourceBudget, type SourcePolicy } from "./svg/dataSrcPolicy";
import { recordReplaced } from "./listChanges";

export interface ViewportState {
  zoom: number;
  panX: number;
  panY: number;
  canvasWidth: number;
  canvasHeight: number;
}
export interface UploadingImage {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface SharedBoardAccess {
  accessLevel: "view" | "edit";
  ownerEmail: string;
}
export type CanvasMode = "default" | "connector-drawing";
export interface BoardDocument {
  board: Board;
  elements: unknown[];
  viewport?: { zoom: number; panX: number; panY: number } | null;
}
export type ElementPatch = Partial<Record<string, unknown>>;

export interface BoardState {
  currentBoard: Board | null;
  elements: BoardElement[];
  boardLoadGeneration: number;
  viewport: ViewportState;
  boardViewports: Map<string, ViewportState>;
  mouse: { canvasX: number; canvasY: number; isInViewport: boolean };
  selection: { selectedIds: Set<string> };
  grid: { enabled: boolean; size: number };
  uploadingImages: Map<string, UploadingImage>;
  isLoading: boolean;
  error: string | null;
  editingLink: LinkElement | null;
  editingTitle: BoardElement | null;
  editingTodo: TodoElement | null;
  focusedTodoItemIndex: number;
  editingColumn: ColumnElement | null;
  editColumnTitle: string;
  sharedBoardAccess: SharedBoardAccess | null;
  canvasMode: CanvasMode;
}

export interface BoardActions {
  setCurrentBoard(board: Board | null): void;
  setElements(list: unknown[]): void;
  addElement(element: unknown): void;
  addElements(elements: readonly unknown[]): void;
  upsertElement(element: unknown): void;
  updateElement(id: string, patch: ElementPatch): void;
  updateElements(patches: Map<string, ElementPatch> | Record<string, ElementPatch>): void;
  deleteElement(id: string): void;
  deleteElements(ids: Iterable<string>): void;
  setZoom(zoom: number): void;
  setPan(x: number, y: number): void;
  setCanvasSize(width: number, height: number): void;
  zoomIn(): void;
  zoomOut(): void;
  resetViewport(): void;
  resetToOrigin(): void;
  getFitToContentViewport(): { zoom: number; panX: number; panY: number } | null;
  setMousePosition(x: number, y: number, isInViewport: boolean): void;
  selectElement(id: string): void;
  selectElements(ids: Iterable<string>): void;
  deselectElement(id: string): void;
  deselectAll(): void;
  toggleSelection(id: string): void;
  setGridEnabled(flag: boolean): void;
  setGridSize(size: number): void;
  loadBoard(doc: BoardDocument): void;
  clearBoard(): void;
  addUploadingImage(p: UploadingImage): void;
  removeUploadingImage(id: string): void;
  clearUploadingImages(): void;
  setError(error: string | null): void;
  setLoading(flag: boolean): void;
  setEditingLink(v: LinkElement | null): void;
  setEditingTitle(v: BoardElement | null): void;
  setEditingTodo(v: TodoElement | null): void;
  setFocusedTodoItemIndex(i: number): void;
  setEditingColumn(v: ColumnElement | null): void;
  setEditColumnTitle(t: string): void;
  setSharedBoardAccess(v: SharedBoardAccess | null): void;
  setCanvasMode(m: CanvasMode): void;
  toggleCanvasMode(): void;
}

export type BoardStore = BoardState & BoardActions;

// What a store is made with: the stored-SVG policy for image sources (with an optional per-load
// budget) and where a refused oversize change is told (a warning toast unless given).
export interface BoardStoreOptions {
  sourcePolicy?: SourcePolicy | null;
  onBoardFull?: (error: BoardFullError) => void;
}

const warnBoardFull = (error: BoardFullError) => void ToastService.warning(TOO_MANY_ELEMENTS_TITLE, error.message);

const SOURCE_FIELDS = ["src", "thumbnailSrc", "previewImageSrc", "originalSrc"] as const;
const FAST_KEYS = new Set(["x", "y", "width", "height", "rotation"]);

// Records that passed validation (or the geometry fast path), by identity.
const validated = new WeakSet<object>();
export const isValidatedRecord = (e: unknown) => typeof e === "object" && e !== null && validated.has(e);

function accept(input: unknown): BoardElement {
  if (isValidatedRecord(input)) return input as BoardElement;
  let v: BoardElement;
  try {
    v = gateElement(validateElement(input));
  } catch (e) {
    if (e instanceof ElementValidationError) console.error("[boardStore] Element validation failed:", e.message);
    throw e;
  }
  validated.add(v);
  return v;
}

function withSourcePolicy<T>(policy: SourcePolicy | null, input: T, budget?: SourceBudget): T {
  if (!policy || typeof input !== "object" || input === null) return input;
  let out = input as Record<string, unknown>;
  for (const f of SOURCE_FIELDS) {
    const v = out[f];
    if (typeof v !== "string") continue;
    const next = policy.apply(v, budget);
    if (next === v) continue;
    if (out === (input as object)) out = { ...out };
    out[f] = next;
  }
  return out as T;
}

function refuseWhenFull(onBoardFull: (error: BoardFullError) => void, count: number) {
  if (count <= BOARD_LIMITS.maxElementsPerBoard) return;
  const error = new BoardFullError();
  onBoardFull(error);
  throw error;
}

const START_VIEWPORT: ViewportState = { zoom: 1, panX: 0, panY: 0, canvasWidth: 800, canvasHeight: 600 };

export function initialBoardState(): BoardState {
  return {
    currentBoard: null,
    elements: [],
    boardLoadGeneration: 0,
    viewport: { ...START_VIEWPORT },
    boardViewports: new Map(),
    mouse: { canvasX: 0, canvasY: 0, isInViewport: false },
    selection: { selectedIds: new Set() },
    grid: { enabled: false, size: 20 },
    uploadingImages: new Map(),
    isLoading: false,
    error: null,
    editingLink: null,
    editingTitle: null,
    editingTodo: null,
    focusedTodoItemIndex: 0,
    editingColumn: null,
    editColumnTitle: "",
    sharedBoardAccess: null,
    canvasMode: "default",
  };
}

export const canEdit = (s: Pick<BoardState, "sharedBoardAccess">) => s.sharedBoardAccess === null || s.sharedBoardAccess.accessLevel === "edit";

function patched(policy: SourcePolicy | null, current: BoardElement, patch: ElementPatch): BoardElement {
  const keys = Object.keys(patch);
  const fast = isValidatedRecord(current) && keys.every((k) => FAST_KEYS.has(k) && Number.isFinite(patch[k])) && !(isPathKind(current) && "rotation" in patch);
  if (fast) {
    const next = { ...current, ...patch } as Record<string, unknown>;
    if (next.locked === null) delete next.locked;
    const gated = gateElement(next as BoardElement);
    validated.add(gated);
    return gated;
  }
  const merged = { ...current, ...withSourcePolicy(policy, patch) };
  return accept(reconstructElement(merged));
}

function freeAt(p: { x: number; y: number }): ConnectorEndpoint {
  return { kind: "free", x: p.x, y: p.y };
}

function detachedEnd(
  end: ConnectorEndpoint,
  which: "start" | "end",
  connector: ConnectorElement,
  removed: Set<string>,
  byId: Map<string, BoardElement>,
): ConnectorEndpoint | null {
  if (end.kind !== "attached" || !removed.has(end.elementId)) return null;
  const target = byId.get(end.elementId);
  const p = target ? anchorPoint(target, end.anchor) : null;
  if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) return freeAt(p);
  return which === "start" ? freeAt({ x: connector.x, y: connector.y }) : freeAt({ x: connector.x + connector.width, y: connector.y + connector.height });
}

export function createBoardStore(options: BoardStoreOptions = {}) {
  const policy = options.sourcePolicy ?? null;
  const onBoardFull = options.onBoardFull ?? warnBoardFull;
  return createStore<BoardStore>()((set, get) => {
    const replaceAt = (list: BoardElement[], idx: number, next: BoardElement) => {
      const out = list.slice();
      out[idx] = next;
      recordReplaced(list, out, [list[idx]], [next]);
      return out;
    };
    const recordDerived = (next: BoardElement, prev: BoardElement) => {
      if (next !== prev) rememberDerived(next, prev);
    };
    const setViewport = (v: Partial<ViewportState>) => set({ viewport: { ...get().viewport, ...v } });

    return {
      ...initialBoardState(),

      setCurrentBoard: (board) => set({ currentBoard: board }),

      setElements(list) {
        refuseWhenFull(onBoardFull, list.length);
        set({ elements: list.map(accept) });
      },

      addElement(element) {
        const el = accept(withSourcePolicy(policy, element));
        const list = get().elements;
        refuseWhenFull(onBoardFull, list.length + 1);
        set({ elements: [...list, el] });
      },

      // Several new elements in one change. As with one add after another, those before the first
      // refused one (a bad record, or one past the element cap) are kept and the refusal raised.
      addElements(elements) {
        const list = get().elements;
        const room = BOARD_LIMITS.maxElementsPerBoard - list.length;
        const fit: BoardElement[] = [];
        let failure: unknown = null;
        let full = false;
        for (const e of elements) {
          if (fit.length >= room) {
            full = true;
            break;
          }
          try {
            fit.push(accept(withSourcePolicy(policy, e)));
          } catch (err) {
            failure = err;
            break;
          }
        }
        if (fit.length > 0) set({ elements: [...list, ...fit] });
        if (full) refuseWhenFull(onBoardFull, BOARD_LIMITS.maxElementsPerBoard + 1);
        if (failure) throw failure;
      },

      upsertElement(element) {
        const el = accept(reconstructElement(withSourcePolicy(policy, element)));
        const list = get().elements;
        const idx = list.findIndex((e) => e.id === el.id);
        if (idx >= 0) set({ elements: replaceAt(list, idx, el) });
        else {
          refuseWhenFull(onBoardFull, list.length + 1);
          set({ elements: [...list, el] });
        }
      },

      updateElement(id, patch) {
        const list = get().elements;
        const idx = list.findIndex((e) => e.id === id);
        if (idx < 0) return;
        const next = patched(policy, list[idx], patch);
        recordDerived(next, list[idx]);
        set({ elements: replaceAt(list, idx, next) });
      },

      updateElements(patches) {
        const map = patches instanceof Map ? patches : new Map(Object.entries(patches));
        if (map.size === 0) return;
        const list = get().elements;
        let out: BoardElement[] | null = null;
        const before: BoardElement[] = [];
        const after: BoardElement[] = [];
        for (let i = 0; i < list.length; i++) {
          const p = map.get(list[i].id);
          if (!p) continue;
          const next = patched(policy, list[i], p);
          recordDerived(next, list[i]);
          out ??= list.slice();
          out[i] = next;
          before.push(list[i]);
          after.push(next);
        }
        if (!out) return;
        recordReplaced(list, out, before, after);
        set({ elements: out });
      },

      deleteElement(id) {
        get().deleteElements([id]);
      },

      deleteElements(ids) {
        const removed = new Set(ids);
        const { elements, selection } = get();
        const selectedIds = new Set([...selection.selectedIds].filter((s) => !removed.has(s)));
        if (!elements.some((e) => removed.has(e.id))) {
          if (selectedIds.size !== selection.selectedIds.size) set({ selection: { selectedIds } });
          return;
        }
        const byId = new Map(elements.map((e) => [e.id, e] as const));
        const out: BoardElement[] = [];
        for (const e of elements) {
          if (removed.has(e.id)) continue;
          if (e.type !== "connector") {
            out.push(e);
            continue;
          }
          const start = detachedEnd(e.startEndpoint, "start", e, removed, byId);
          const end = detachedEnd(e.endEndpoint, "end", e, removed, byId);
          if (!start && !end) {
            out.push(e);
            continue;
          }
          const next = { ...e, startEndpoint: start ?? e.startEndpoint, endEndpoint: end ?? e.endEndpoint };
          validated.add(next);
          out.push(next);
        }
        set({ elements: out, selection: { selectedIds } });
      },

      setZoom: (zoom) => setViewport({ zoom }),
      setPan: (panX, panY) => setViewport({ panX, panY }),
      setCanvasSize: (canvasWidth, canvasHeight) => setViewport({ canvasWidth, canvasHeight }),
      zoomIn: () => setViewport({ zoom: Math.min(MAX_ZOOM, get().viewport.zoom * ZOOM_STEP) }),
      zoomOut: () => setViewport({ zoom: Math.max(MIN_ZOOM, get().viewport.zoom / ZOOM_STEP) }),
      resetViewport() {
        setViewport(get().getFitToContentViewport() ?? { zoom: 1, panX: 0, panY: 0 });
      },
      resetToOrigin: () => setViewport({ zoom: 1, panX: 0, panY: 0 }),
      getFitToContentViewport: () => fitToContent(get().elements, get().viewport),

      setMousePosition: (canvasX, canvasY, isInViewport) => set({ mouse: { canvasX, canvasY, isInViewport } }),
      selectElement(id) {
        const ids = new Set(get().selection.selectedIds);
        ids.add(id);
        set({ selection: { selectedIds: ids } });
      },
      selectElements: (ids) => set({ selection: { selectedIds: new Set(ids) } }),
      deselectElement(id) {
        const ids = new Set(get().selection.selectedIds);
        ids.delete(id);
        set({ selection: { selectedIds: ids } });
      },
      deselectAll: () => set({ selection: { selectedIds: new Set() } }),
      toggleSelection(id) {
        const ids = new Set(get().selection.selectedIds);
        if (!ids.delete(id)) ids.add(id);
        set({ selection: { selectedIds: ids } });
      },
      setGridEnabled: (enabled) => set({ grid: { ...get().grid, enabled } }),
      setGridSize: (size) => set({ grid: { ...get().grid, size } }),

      loadBoard(doc) {
        const s = get();
        const boardViewports = new Map(s.boardViewports);
        if (s.currentBoard) boardViewports.set(s.currentBoard.id, { ...s.viewport, canvasWidth: 0, canvasHeight: 0 });
        const remembered = boardViewports.get(doc.board.id);
        const base = remembered ?? doc.viewport ?? { zoom: 1, panX: 0, panY: 0 };
        const viewport: ViewportState = {
          zoom: base.zoom,
          panX: base.panX,
          panY: base.panY,
          canvasWidth: s.viewport.canvasWidth,
          canvasHeight: s.viewport.canvasHeight,
        };
        const budget = policy?.newBudget();
        const stored = Array.isArray(doc.elements) ? doc.elements : [];
        const elements: BoardElement[] = [];
        let dropped = 0;
        for (const raw of stored) {
          try {
            const el = gateElement(validateElement(loadedElement(withSourcePolicy(policy, raw, budget))));
            validated.add(el);
            elements.push(el);
          } catch {
            dropped++;
          }
        }
        if (policy && budget) policy.report(budget);
        // Past the element limit the board could never be saved again; the tail is dropped and told.
        if (elements.length > BOARD_LIMITS.maxElementsPerBoard) {
          dropped += elements.length - BOARD_LIMITS.maxElementsPerBoard;
          elements.length = BOARD_LIMITS.maxElementsPerBoard;
        }
        if (dropped > 0) {
          const text = `[boardStore] loadBoard dropped ${dropped} invalid element(s) of ${stored.length}. They failed schema validation and were not loaded. See #2256.`;
          if (elements.length === 0) {
            console.error(
              text + " Every element was dropped, so the board will render empty. That points at a schema or reconstruction defect rather than hostile input.",
            );
          } else console.warn(text);
        }
        set({
          currentBoard: doc.board,
          boardLoadGeneration: s.boardLoadGeneration + 1,
          elements,
          selection: { selectedIds: new Set() },
          viewport,
          boardViewports,
          uploadingImages: new Map(),
          error: null,
          sharedBoardAccess: null,
          canvasMode: "default",
        });
      },

      clearBoard() {
        const s = get();
        set({
          currentBoard: null,
          elements: [],
          boardLoadGeneration: s.boardLoadGeneration + 1,
          selection: { selectedIds: new Set() },
          viewport: { ...s.viewport, zoom: 1, panX: 0, panY: 0 },
          boardViewports: new Map(),
          uploadingImages: new Map(),
          sharedBoardAccess: null,
          canvasMode: "default",
        });
      },

      addUploadingImage(p) {
        const m = new Map(get().uploadingImages);
        m.set(p.id, p);
        set({ uploadingImages: m });
      },
      removeUploadingImage(id) {
        const m = new Map(get().uploadingImages);
        m.delete(id);
        set({ uploadingImages: m });
      },
      clearUploadingImages: () => set({ uploadingImages: new Map() }),
      setError: (error) => set({ error }),
      setLoading: (isLoading) => set({ isLoading }),
      setEditingLink: (editingLink) => set({ editingLink }),
      setEditingTitle: (editingTitle) => set({ editingTitle }),
      setEditingTodo: (editingTodo) => set({ editingTodo }),
      setFocusedTodoItemIndex: (focusedTodoItemIndex) => set({ focusedTodoItemIndex }),
      setEditingColumn: (editingColumn) => set({ editingColumn }),
      setEditColumnTitle: (editColumnTitle) => set({ editColumnTitle }),
      setSharedBoardAccess: (sharedBoardAccess) => set({ sharedBoardAccess }),
      setCanvasMode: (canvasMode) => set({ canvasMode }),
      toggleCanvasMode: () => set({ canvasMode: get().canvasMode === "default" ? "connector-drawing" : "default" }),
    };
  });
}

// The page's board store: stored SVG addresses are sanitised before it keeps them.
export const boardStore = createBoardStore({ sourcePolicy: dataSrcPolicy });
export function useBoardStore<T>(selector: (s: BoardStore) => T): T {
  return useStore(boardStore, selector);
}
