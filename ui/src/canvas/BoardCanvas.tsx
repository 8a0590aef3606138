// The board canvas: everything on the board painted into one 2D canvas, once per animation frame
// when something changed. Wheel, gesture, pinch and pointer panning move a local copy of the view
// that reaches the store at most once per frame.
import {
  forwardRef,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type Dispatch,
  type MutableRefObject,
  type ReactNode,
  type RefObject,
  type SetStateAction,
} from "react";
import type { BoardElement } from "../board/schema";
import { devicePixelsPerCssPixel } from "../platform/rawBridge";
import type { Board } from "../platform/schemas";
import { drawFrame, backgroundOf, type FrameInput } from "./paint";
import { clampRatio, FrameScheduler, KeptThroughEdits, QualityWindow, watchDeviceRatio } from "./frameLoop";
import { elementAt, hitOrder } from "./picking";
import type { OverlayState } from "./overlays";
import type { ImageMap, RenderOptions } from "./render/context";
import type { PaletteSlot, ThemeName } from "./render/colors";
import { CANVAS_THEMES } from "./render/theme";
import { ShadowSpriteCache } from "./shadows";
import { ElementSpriteCache } from "./elementSprites";
import { FramedPictures } from "./images/FramedPictures";
import { overlapSet } from "./spatialGrid";
import { loadCanvasFonts } from "./fontLoading";
import { onFontEpoch } from "./text";
import { setPreviewLoadListener } from "./render/link";
import { applyChange, type View, type ViewChange } from "./viewport/viewport";
import { canvasToScreen, screenToCanvas } from "../frame/kit/canvasCoords";
import { isOpen } from "../frame/kit/counters";
import { rotatedBounds } from "../board/geometry";
import { wheelToChange, type WheelMode } from "./viewport/wheel";
import { GestureScale, TouchPinch } from "./viewport/pinch";
import { PointerPan } from "./viewport/pan";
import { ViewportBuffer } from "./viewport/ViewportBuffer";
import type { PointerContext, PointerLike } from "./pointer/pointerInput";

// What `useCanvasStore` returns; read on every render.
export interface CanvasStoreView {
  theme: ThemeName;
  elements: BoardElement[];
  currentBoard: Pick<Board, "id" | "name" | "settings"> | null;
  viewport: View;
  grid: { visible: boolean; size: number; snapEnabled: boolean };
  selection: { selectedIds: ReadonlySet<string> };
  uploadingImages: ReadonlyMap<string, { x: number; y: number; width: number; height: number }>;
  canvasBackground: string;
  noteColorPalette: readonly PaletteSlot[];
  todoColorPalette: readonly PaletteSlot[];
  setZoom(zoom: number): void;
  setPan(x: number, y: number): void;
  setCanvasSize(width: number, height: number): void;
  setMousePosition(x: number, y: number, inside: boolean): void;
  selectElement(id: string): void;
  selectElements(ids: Iterable<string>): void;
  toggleSelection(id: string): void;
  deselectAll(): void;
  updateElement(id: string, patch: Record<string, unknown>): void;
  deleteElements(ids: Iterable<string>): void;
}

// The store as the canvas can read and watch it without a render of the tree: a change is
// requested from the change itself, so that one made in an input handler or an animation-frame
// callback is drawn in the frame that follows it (or in that same frame).
export interface CanvasStoreSource {
  read(): CanvasStoreView;
  subscribe(onChange: () => void): () => void;
}

export interface CanvasConfig {
  rotationHandles: boolean;
  uploadPlaceholders: boolean;
  contextMenu: boolean;
  gridSnapping: boolean;
  keyboardShortcuts: boolean;
  inlineEditing: boolean;
  dragSelect: boolean;
  columnFeatures: boolean;
  todoItemReorder: boolean;
  colorPicking: boolean;
  connectorDrawing: boolean;
}
export const DEFAULT_CANVAS_CONFIG: CanvasConfig = {
  rotationHandles: true,
  uploadPlaceholders: true,
  contextMenu: true,
  gridSnapping: true,
  keyboardShortcuts: true,
  inlineEditing: true,
  dragSelect: true,
  columnFeatures: true,
  todoItemReorder: true,
  colorPicking: true,
  connectorDrawing: true,
};

const KEY_MENU_EVENT_MS = 1000;
const menuKey = (e: KeyboardEvent) => e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);

export interface ContextMenuState {
  x: number;
  y: number;
  element: BoardElement | null;
  canvasPosition: { x: number; y: number };
}

export interface PlatformCallbacks {
  onPanStart?(): void;
  onPanMove?(): void;
  onPanEnd?(): void;
  isSpaceKeyHeld?(): boolean;
  onRenderRequest?(): void;
  readOnly?: boolean;
}

// What the editable hosts hand in later (drag, resize, rotate and marquee controllers and the
// overlay state they feed); their presence makes the canvas editable.
export interface InteractionHooks {
  overlayState?(): OverlayState;
  // The editor's press ladder; the canvas keeps panning, pinching and the wheel and hands every
  // other press, move and release here with its world point.
  pointer?: {
    down(e: PointerLike, c: PointerContext): void;
    move(e: PointerLike, c: PointerContext): void;
    up(e: PointerLike, c: PointerContext, cancelled: boolean): void;
    leave(): void;
    cursor(): string;
    doubleClick?(e: PointerLike, c: PointerContext): void;
  };
}

export interface BoardCanvasProps {
  useCanvasStore: () => CanvasStoreView;
  storeSource?: CanvasStoreSource;
  config?: Partial<CanvasConfig>;
  imageCache?: ImageMap;
  chooseBitmap?: RenderOptions["chooseBitmap"];
  editingTodoId?: string | null;
  editingColumnId?: string | null;
  enableShadows?: boolean;
  wheelMode?: WheelMode;
  interactionHooks?: InteractionHooks;
  platformCallbacks?: PlatformCallbacks;
  emptyCanvasContextMenu?(): boolean;
  renderContextMenu?(menu: ContextMenuState | null, close: () => void): ReactNode;
  renderEditingOverlays?(canvas: HTMLCanvasElement | null, view: View): ReactNode;
  renderZoomControls?(zoom: number): ReactNode;
  renderAdditionalOverlays?(): ReactNode;
}

export interface BoardCanvasHandle {
  forceRender(): void;
  getCanvasElement(): HTMLCanvasElement | null;
}

const EMPTY_IMAGES: ImageMap = new Map();

// What a frame draws from the store and the props, by identity: a render or a store change that
// leaves all of it as last drawn (the canvas's own view reaching the store, a pointer position)
// asks no frame.
type DrawnKey = readonly unknown[];
function drawnKey(s: CanvasStoreView, p: BoardCanvasProps): DrawnKey {
  return [
    s.elements,
    s.selection.selectedIds,
    s.grid.visible,
    s.grid.size,
    s.uploadingImages,
    s.currentBoard,
    s.theme,
    s.canvasBackground,
    s.noteColorPalette,
    s.todoColorPalette,
    p.imageCache,
    p.chooseBitmap,
    p.editingTodoId,
    p.editingColumnId,
    p.enableShadows,
    p.interactionHooks,
    p.config?.connectorDrawing,
  ];
}
const sameKey = (a: DrawnKey | null, b: DrawnKey) => a !== null && a.length === b.length && a.every((v, i) => Object.is(v, b[i]));

// Figures the end-to-end tests and benchmarks read: frames drawn, time spent drawing each, the
// last frame's element count.
export const canvasCounters = { frames: 0, lastDrawMs: 0, drawMs: [] as number[], lastDrawn: 0, errors: 0, framedMade: 0, spritesMade: 0, glancesMade: 0 };

// What a canvas keeps between renders: the view it draws, its frame scheduling and caches, and the
// state of the gestures in progress.
interface CanvasParts {
  buffer: ViewportBuffer;
  scheduler: FrameScheduler;
  interaction: QualityWindow;
  viewportWindow: QualityWindow;
  sprites: ShadowSpriteCache;
  elementSprites: ElementSpriteCache;
  framed: FramedPictures;
  overlap: KeptThroughEdits<readonly BoardElement[], ReadonlySet<string>>;
  ratio: () => number;
  key: DrawnKey | null;
  pinch: TouchPinch;
  gesture: GestureScale;
  pan: PointerPan;
  space: boolean;
  panBySpace: boolean;
  pressed: boolean;
}

// One frame of the board: what the store and the props say now, drawn on the canvas, counted in
// the canvas counters.
function drawCanvasFrame(canvas: HTMLCanvasElement | null, p: CanvasParts | null, pr: BoardCanvasProps, s: CanvasStoreView) {
  if (!canvas || !p) return;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  p.key = drawnKey(s, pr);
  const started = performance.now();
  const theme = s.theme;
  const interacting = p.interaction.open;
  let overlap: ReadonlySet<string> = new Set();
  if (pr.enableShadows !== false && !interacting) {
    // Edits in quick succession keep the set of the first of them until they rest for 150 ms;
    // while a press is held (a drag) the set from before it.
    overlap = p.overlap.get(s.elements, p.pressed);
  }
  const rect = canvas.getBoundingClientRect();
  const input: FrameInput = {
    cssWidth: rect.width,
    cssHeight: rect.height,
    ratio: p.viewportWindow.open ? 1 : p.ratio(),
    view: p.buffer.drawn,
    theme,
    colors: CANVAS_THEMES[theme],
    background: backgroundOf(s.currentBoard?.settings, theme, s.canvasBackground),
    grid: s.grid,
    elements: s.elements,
    selectedIds: s.selection.selectedIds,
    images: pr.imageCache ?? EMPTY_IMAGES,
    palettes: { note: s.noteColorPalette, todo: s.todoColorPalette },
    uploading: s.uploadingImages,
    editingTodoId: pr.editingTodoId,
    editingColumnId: pr.editingColumnId,
    chooseBitmap: pr.chooseBitmap,
    shadows: pr.enableShadows !== false ? { overlap, sprites: p.sprites } : null,
    sprites: p.elementSprites,
    framed: p.framed,
    overlays: pr.interactionHooks ? (pr.interactionHooks.overlayState?.() ?? {}) : null,
    connectorDrawing: { ...DEFAULT_CANVAS_CONFIG, ...pr.config }.connectorDrawing,
    nowMs: Date.now(),
  };
  try {
    const stats = drawFrame(canvas, ctx, input);
    canvasCounters.lastDrawn = stats.drawn;
    canvasCounters.framedMade = p.framed.madeCount;
    canvasCounters.spritesMade = p.elementSprites.made;
    canvasCounters.glancesMade = p.elementSprites.glancesMade;
  } catch (e) {
    canvasCounters.errors++;
    throw e;
  } finally {
    const ms = performance.now() - started;
    canvasCounters.frames++;
    canvasCounters.lastDrawMs = ms;
    if (canvasCounters.drawMs.length < 10_000) canvasCounters.drawMs.push(ms);
  }
}

// The middle of the selection's rotated boxes, where the menu key opens its menu.
function selectionCentre(selected: readonly BoardElement[]) {
  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity;
  for (const e of selected) {
    const b = rotatedBounds(e);
    minX = Math.min(minX, b.x);
    minY = Math.min(minY, b.y);
    maxX = Math.max(maxX, b.x + b.width);
    maxY = Math.max(maxY, b.y + b.height);
  }
  return { x: (minX + maxX) / 2, y: (minY + maxY) / 2 };
}

// Sizing, the device ratio, fonts, and the wheel and gesture listeners that must not be passive;
// set up once per canvas and taken down with it.
function useCanvasSizingAndGestures(
  containerRef: RefObject<HTMLDivElement | null>,
  canvasRef: RefObject<HTMLCanvasElement | null>,
  cssSize: MutableRefObject<{ width: number; height: number }>,
  P: CanvasParts,
  current: () => CanvasStoreView,
  draw: () => void,
  applyViewChange: (change: ViewChange) => boolean,
  latest: MutableRefObject<{ props: BoardCanvasProps }>,
) {
  useEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    if (!container || !canvas) return;
    const resized = () => {
      const r = container.getBoundingClientRect();
      cssSize.current = { width: r.width, height: r.height };
      canvas.style.width = `${r.width}px`;
      canvas.style.height = `${r.height}px`;
      current().setCanvasSize(r.width, r.height);
      draw();
    };
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(resized);
      try {
        observer.observe(container, { box: "device-pixel-content-box" });
      } catch {
        // Engines that refuse that box (WebKitGTK throws a TypeError) watch the default one.
        observer.observe(container);
      }
    }
    resized();
    const ratio = watchDeviceRatio(() => P.scheduler.request());
    P.ratio = ratio.ratio;
    let live = true;
    void loadCanvasFonts().then(() => live && P.scheduler.request());
    const stopEpoch = onFontEpoch(() => P.scheduler.request());
    setPreviewLoadListener(() => P.scheduler.request());

    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const change = wheelToChange(e, latest.current.props.wheelMode ?? "pan");
      if (!change) return;
      P.interaction.signal();
      applyViewChange(change);
    };
    const onGestureStart = (e: Event) => {
      e.preventDefault();
      P.gesture.start();
    };
    const onGestureChange = (e: Event) => {
      e.preventDefault();
      if (P.pinch.count >= 2) return;
      const g = e as Event & { scale?: number; clientX?: number; clientY?: number };
      const r = canvas.getBoundingClientRect();
      const change = P.gesture.change(Number(g.scale), g.clientX ?? r.left + r.width / 2, g.clientY ?? r.top + r.height / 2);
      if (!change) return;
      P.interaction.signal();
      applyViewChange(change);
    };
    const prevent = (e: Event) => e.preventDefault();
    canvas.addEventListener("wheel", onWheel, { passive: false });
    canvas.addEventListener("gesturestart", onGestureStart, { passive: false });
    canvas.addEventListener("gesturechange", onGestureChange, { passive: false });
    canvas.addEventListener("gestureend", prevent, { passive: false });
    return () => {
      live = false;
      stopEpoch();
      setPreviewLoadListener(null);
      observer?.disconnect();
      ratio.stop();
      canvas.removeEventListener("wheel", onWheel);
      canvas.removeEventListener("gesturestart", onGestureStart);
      canvas.removeEventListener("gesturechange", onGestureChange);
      canvas.removeEventListener("gestureend", prevent);
      P.scheduler.cancel();
      P.framed.dispose();
      P.interaction.stop();
      P.viewportWindow.stop();
      P.overlap.stop();
      P.buffer.commit();
    };
  }, []);
}

type CursorState = "default" | "grab" | "grabbing";

// Space holds pan mode while the canvas handles keys itself.
function useSpaceHoldsPan(
  enabled: boolean,
  P: CanvasParts,
  setCursorState: Dispatch<SetStateAction<CursorState>>,
  setMenu: (menu: ContextMenuState | null) => void,
) {
  useEffect(() => {
    if (!enabled) return;
    const inField = (t: EventTarget | null) => {
      const el = t as HTMLElement | null;
      return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
    };
    const down = (e: KeyboardEvent) => {
      if (inField(e.target)) return;
      if (e.key === " " && e.code === "Space" && !(e.target as HTMLElement | null)?.closest?.("[data-space-activates]")) {
        P.space = true;
        setCursorState((c) => (c === "grabbing" ? c : "grab"));
      }
      if (e.key === "Escape") setMenu(null);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === "Space") {
        P.space = false;
        setCursorState((c) => (c === "grab" ? "default" : c));
      }
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [enabled, P, setCursorState, setMenu]);
}

// The menu key works with the board's other keys, whoever handles those.
function useMenuKey(
  enabled: boolean,
  canvasRef: RefObject<HTMLCanvasElement | null>,
  menuKeyAt: MutableRefObject<number>,
  openMenuFromKeysRef: MutableRefObject<() => void>,
) {
  useEffect(() => {
    if (!enabled) return;
    const down = (e: KeyboardEvent) => {
      if (!menuKey(e) || !(e.target === canvasRef.current || e.target === document.body) || isOpen("dialog") || isOpen("menu")) return;
      e.preventDefault();
      menuKeyAt.current = performance.now();
      openMenuFromKeysRef.current();
    };
    window.addEventListener("keydown", down);
    return () => window.removeEventListener("keydown", down);
  }, [enabled, canvasRef, menuKeyAt, openMenuFromKeysRef]);
}

export const BoardCanvas = forwardRef<BoardCanvasHandle, BoardCanvasProps>(function BoardCanvas(props, ref) {
  const store = props.useCanvasStore();
  const latest = useRef({ store, props });
  latest.current = { store, props };
  // The store as it is now: read straight from the source when there is one (its change may not
  // have rendered yet).
  const current = (): CanvasStoreView => latest.current.props.storeSource?.read() ?? latest.current.store;
  const config = { ...DEFAULT_CANVAS_CONFIG, ...props.config };

  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const cssSize = useRef({ width: 0, height: 0 });
  const [menu, setMenu] = useState<ContextMenuState | null>(null);
  // When the menu key last opened a menu.
  const menuKeyAt = useRef(-Infinity);
  const openMenuFromKeysRef = useRef<() => void>(() => {});
  const [cursorState, setCursorState] = useState<CursorState>("default");
  const [, setZoomShown] = useState(store.viewport.zoom);

  const parts = useRef<CanvasParts | null>(null);

  const draw = () => drawCanvasFrame(canvasRef.current, parts.current, latest.current.props, current());

  if (parts.current === null) {
    const requestFrame = () => parts.current?.scheduler.request();
    const v = store.viewport;
    parts.current = {
      buffer: new ViewportBuffer({ zoom: v.zoom, panX: v.panX, panY: v.panY }, () => latest.current.store),
      scheduler: new FrameScheduler(() => draw()),
      interaction: new QualityWindow(requestFrame),
      viewportWindow: new QualityWindow(requestFrame),
      sprites: new ShadowSpriteCache(),
      elementSprites: new ElementSpriteCache(),
      framed: new FramedPictures(requestFrame),
      overlap: new KeptThroughEdits((list: readonly BoardElement[]) => overlapSet(list), requestFrame),
      ratio: () => clampRatio(devicePixelsPerCssPixel()),
      key: null,
      pinch: new TouchPinch(),
      gesture: new GestureScale(),
      pan: new PointerPan(),
      space: false,
      panBySpace: false,
      pressed: false,
    };
  }
  const P = parts.current;

  useImperativeHandle(ref, () => ({
    forceRender: () => P.scheduler.request(),
    getCanvasElement: () => canvasRef.current,
  }));

  // Applies one input change to the local view; false when it was refused.
  const applyViewChange = (change: ViewChange): boolean => {
    const canvas = canvasRef.current;
    if (!canvas) return false;
    const r = canvas.getBoundingClientRect();
    const next = applyChange(P.buffer.drawn, change, { left: r.left, top: r.top, width: r.width, height: r.height });
    if (!next) return false;
    setMenu(null);
    P.interaction.signal();
    P.viewportWindow.signal();
    P.buffer.hand(next);
    P.scheduler.request();
    if (latest.current.props.renderZoomControls) setZoomShown(next.zoom);
    return true;
  };

  // A change of what is drawn asks a frame, once.
  const changed = () => {
    const key = drawnKey(current(), latest.current.props);
    if (sameKey(P.key, key)) return;
    P.key = key;
    P.scheduler.request();
  };

  // The first update draws at once; later ones request a frame when what is drawn changed.
  const mounted = useRef(false);
  useLayoutEffect(() => {
    if (!mounted.current) {
      mounted.current = true;
      draw();
      return;
    }
    changed();
  });

  // The store's changes, straight from the store: no render of the tree between a change and its
  // frame request.
  const source = props.storeSource;
  const shownBoard = useRef<string | null>(store.currentBoard?.id ?? null);
  useEffect(() => {
    if (!source) return;
    return source.subscribe(() => {
      const s = source.read();
      const id = s.currentBoard?.id ?? null;
      if (id !== shownBoard.current) {
        shownBoard.current = id;
        P.buffer.reset({ zoom: s.viewport.zoom, panX: s.viewport.panX, panY: s.viewport.panY });
        P.scheduler.request();
      } else if (P.buffer.storeChanged(s.viewport)) {
        P.scheduler.request();
      }
      changed();
    });
  }, [source]);

  // The store's view moved by someone else (fit, reset, zoom buttons), or another board opened.
  const boardId = store.currentBoard?.id ?? null;
  const { zoom, panX, panY } = store.viewport;
  useEffect(() => {
    // A source is read as it is now: the store may have moved on since this render.
    const v = latest.current.props.storeSource ? current().viewport : { zoom, panX, panY };
    if (P.buffer.storeChanged(v)) {
      setZoomShown(zoom);
      P.scheduler.request();
    }
  }, [zoom, panX, panY]);
  useEffect(() => {
    if (shownBoard.current === boardId && latest.current.props.storeSource) return;
    shownBoard.current = boardId;
    const v = current().viewport;
    P.buffer.reset({ zoom: v.zoom, panX: v.panX, panY: v.panY });
    P.scheduler.request();
  }, [boardId]);

  useCanvasSizingAndGestures(containerRef, canvasRef, cssSize, P, current, draw, applyViewChange, latest);

  useSpaceHoldsPan(config.keyboardShortcuts, P, setCursorState, setMenu);
  useMenuKey(config.contextMenu, canvasRef, menuKeyAt, openMenuFromKeysRef);

  const spaceHeld = () => P.space || !!latest.current.props.platformCallbacks?.isSpaceKeyHeld?.();
  const worldAt = (clientX: number, clientY: number) => {
    const r = canvasRef.current!.getBoundingClientRect();
    return screenToCanvas(clientX, clientY, r, P.buffer.drawn);
  };
  const hit = (clientX: number, clientY: number) => {
    const s = current();
    const w = worldAt(clientX, clientY);
    return elementAt(w.x, w.y, P.buffer.drawn.zoom, hitOrder(s.elements), s.elements);
  };

  const pointerHooks = () => latest.current.props.interactionHooks?.pointer;
  const pointerContext = (e: { clientX: number; clientY: number }): PointerContext => ({
    world: worldAt(e.clientX, e.clientY),
    zoom: P.buffer.drawn.zoom,
    openContextMenu: (x, y) => openMenuAt(x, y),
    requestFrame: () => P.scheduler.request(),
  });
  // The editor's cursor is written straight to the element so that hovering renders nothing.
  const updateCursor = () => {
    const hooks = pointerHooks();
    const canvas = canvasRef.current;
    if (!hooks || !canvas) return;
    const cursor = P.pan.active ? "grabbing" : spaceHeld() ? "grab" : hooks.cursor();
    if (canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
  };

  const startPan = (e: React.PointerEvent) => {
    P.panBySpace = e.button === 0 && spaceHeld();
    P.pan.start(e.clientX, e.clientY);
    setCursorState("grabbing");
    latest.current.props.platformCallbacks?.onPanStart?.();
    e.preventDefault();
  };
  const endPan = () => {
    if (!P.pan.active) return;
    P.pan.end();
    setCursorState(spaceHeld() ? "grab" : "default");
    latest.current.props.platformCallbacks?.onPanEnd?.();
    updateCursor();
  };

  // The reduced input set of a display-only canvas (the editable hosts bring their own).
  const onPointerDown = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const canvas = e.currentTarget;
    // A press's own menu event is the pointer's, whenever the menu key was last pressed.
    menuKeyAt.current = -Infinity;
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured.
    }
    if (P.pinch.down(e.pointerId, e.clientX, e.clientY, e.pointerType === "touch")) {
      endPan();
      return;
    }
    if (P.pinch.count >= 2) return;
    const hooks = pointerHooks();
    if (e.button === 1 || (e.button === 0 && (spaceHeld() || (!!hooks && e.shiftKey && e.altKey)))) {
      startPan(e);
      updateCursor();
      return;
    }
    if (hooks) {
      P.pressed = true;
      hooks.down(e, pointerContext(e));
      updateCursor();
      return;
    }
    if (e.button !== 0) return;
    const s = current();
    const el = hit(e.clientX, e.clientY);
    if (el) {
      if (e.shiftKey) s.toggleSelection(el.id);
      else if (!s.selection.selectedIds.has(el.id)) s.selectElements([el.id]);
    } else if (!e.shiftKey) s.deselectAll();
  };
  const onPointerMove = (e: React.PointerEvent<HTMLCanvasElement>) => {
    const pinch = P.pinch.move(e.pointerId, e.clientX, e.clientY);
    if (pinch.started) endPan();
    if (pinch.change) {
      P.interaction.signal();
      applyViewChange(pinch.change);
      return;
    }
    if (P.pinch.active) return;
    const w = worldAt(e.clientX, e.clientY);
    current().setMousePosition(w.x, w.y, true);
    // A pan that Space started ends when Space is let go.
    if (P.pan.active && P.panBySpace && !spaceHeld()) endPan();
    if (P.pan.active) {
      const change = P.pan.move(e.clientX, e.clientY);
      P.interaction.signal();
      if (change && applyViewChange(change)) {
        P.pan.applied(e.clientX, e.clientY);
        latest.current.props.platformCallbacks?.onPanMove?.();
      }
      return;
    }
    const hooks = pointerHooks();
    if (hooks) {
      hooks.move(e, pointerContext(e));
      updateCursor();
    }
  };
  const onPointerEnd = (e: React.PointerEvent<HTMLCanvasElement>) => {
    P.pressed = false;
    P.buffer.commit();
    P.pinch.up(e.pointerId);
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // Not captured.
    }
    const wasPanning = P.pan.active;
    endPan();
    const hooks = pointerHooks();
    if (hooks && !wasPanning) {
      hooks.up(e, pointerContext(e), e.type === "pointercancel");
      updateCursor();
    }
    P.scheduler.request();
  };
  const openMenuAt = (clientX: number, clientY: number) => {
    if (!config.contextMenu) return;
    const s = current();
    const el = hit(clientX, clientY);
    const at = worldAt(clientX, clientY);
    if (el) {
      // A menu for an element outside the selection acts on that element alone.
      if (!s.selection.selectedIds.has(el.id)) s.selectElements([el.id]);
      setMenu({ x: clientX, y: clientY, element: el, canvasPosition: at });
    } else if (s.currentBoard && latest.current.props.emptyCanvasContextMenu?.()) {
      setMenu({ x: clientX, y: clientY, element: null, canvasPosition: at });
    }
  };
  // Shift+F10 or the Menu key: the selection's menu at its box (the canvas menu without one), so
  // that everything a right click offers is there without a pointer.
  const openMenuFromKeys = () => {
    const canvas = canvasRef.current;
    const s = current();
    if (!config.contextMenu || !canvas || !s.currentBoard) return;
    const r = canvas.getBoundingClientRect();
    const selected = s.elements.filter((e) => s.selection.selectedIds.has(e.id));
    const clampX = (x: number) => Math.min(Math.max(x, r.left + 8), r.right - 8);
    const clampY = (y: number) => Math.min(Math.max(y, r.top + 8), r.bottom - 8);
    if (selected.length === 0) {
      if (!latest.current.props.emptyCanvasContextMenu?.()) return;
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      setMenu({ x, y, element: null, canvasPosition: worldAt(x, y) });
      return;
    }
    const centre = selectionCentre(selected);
    const at = canvasToScreen(centre.x, centre.y, r, P.buffer.drawn);
    const top = selected.reduce((a, b) => (b.zIndex > a.zIndex ? b : a));
    setMenu({ x: clampX(at.x), y: clampY(at.y), element: top, canvasPosition: centre });
  };
  openMenuFromKeysRef.current = openMenuFromKeys;
  const onContextMenu = (e: React.MouseEvent<HTMLCanvasElement>) => {
    e.preventDefault();
    // The web view still sends its own menu event for the key (no press before it), at the
    // canvas's corner, after the key's release; the menu the key opened stands.
    if (performance.now() - menuKeyAt.current < KEY_MENU_EVENT_MS) {
      menuKeyAt.current = -Infinity;
      return;
    }
    openMenuAt(e.clientX, e.clientY);
  };

  const background = backgroundOf(store.currentBoard?.settings, store.theme, store.canvasBackground);
  return (
    <div
      ref={containerRef}
      data-testid="board-canvas"
      style={{ position: "relative", width: "100%", height: "100%", overflow: "hidden", background: background || undefined }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <canvas
        ref={canvasRef}
        role="application"
        aria-roledescription="canvas workspace"
        aria-label="Mood board canvas for visual organization"
        tabIndex={0}
        data-focus-home=""
        style={{ touchAction: "none", display: "block", cursor: props.interactionHooks?.pointer ? undefined : cursorState }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onPointerLeave={() => {
          current().setMousePosition(0, 0, false);
          pointerHooks()?.leave();
        }}
        onDoubleClick={(e) => pointerHooks()?.doubleClick?.(e, pointerContext(e))}
        onContextMenu={onContextMenu}
      />
      {props.renderContextMenu?.(menu, () => setMenu(null))}
      {props.renderEditingOverlays?.(canvasRef.current, P.buffer.drawn)}
      {props.renderZoomControls?.(P.buffer.drawn.zoom)}
      {props.renderAdditionalOverlays?.()}
    </div>
  );
});
