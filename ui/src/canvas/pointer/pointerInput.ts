// What a press, move or release on an editable canvas means: which element is under the pointer
// and whether the gesture selects, drags, resizes, rotates, draws a marquee, toggles a to-do item
// or hands over to an editor. Panning, pinching and the wheel stay with the canvas, which calls
// these handlers with the world point of each event.
import type { StoreApi } from "zustand";
import { canEdit, type BoardStore } from "../../board/boardStore";
import type { BoardElement, TodoElement } from "../../board/schema";
import { elementAt, hitOrder } from "../picking";
import { DragController, MarqueeController, ResizeController, RotateController, type Handle } from "../controllers/controllers";
import { insideElement, worldToLocal } from "../../board/geometry";
import { contextMeasurer, fallbackMeasurer, todoCheckboxHit, TODO_FONT, type Measurer } from "../text";
import type { OverlayState } from "../overlays";
import { isPathKind } from "../../board/kinds";

export interface PointerLike {
  button: number;
  shiftKey: boolean;
  altKey?: boolean;
  clientX: number;
  clientY: number;
  pointerType?: string;
  pointerId?: number;
  preventDefault?(): void;
  stopPropagation?(): void;
}
// What the canvas passes with each event.
export interface PointerContext {
  world: { x: number; y: number };
  zoom: number;
  openContextMenu(clientX: number, clientY: number): void;
  requestFrame(): void;
}

// The sorted index for one element list, rebuilt only when the list object changes.
export class HitIndex {
  private list: readonly BoardElement[] | null = null;
  order: BoardElement[] = [];
  byId = new Map<string, BoardElement>();
  of(elements: readonly BoardElement[]): this {
    if (elements !== this.list) {
      this.list = elements;
      this.order = hitOrder(elements);
      this.byId = new Map(elements.map((e) => [e.id, e] as const));
    }
    return this;
  }
  at(elements: readonly BoardElement[], x: number, y: number, zoom: number): BoardElement | null {
    this.of(elements);
    return elementAt(x, y, zoom, this.order, elements, this.byId);
  }
}

// Distance from a point to an element's rotated rectangle (0 inside).
function distanceToBox(x: number, y: number, e: BoardElement): number {
  const p = worldToLocal(x, y, e);
  const dx = Math.max(e.x - p.x, 0, p.x - (e.x + e.width));
  const dy = Math.max(e.y - p.y, 0, p.y - (e.y + e.height));
  return Math.hypot(dx, dy);
}

const LONG_PRESS_MS = 500;
const LONG_PRESS_TOLERANCE = 8;
const SHIFT_HOLD_PX = 4;

export interface PointerInputOptions {
  readOnly(): boolean;
  isSpaceHeld?(): boolean;
  colorPickingTarget?(): string | null;
  onColorPick?(clientX: number, clientY: number): void;
  measure?(): Measurer;
  coarse?(): boolean;
  // Connector drawing and end editing, when the host offers it.
  connectors?: ConnectorGestures;
  columns?: ColumnPointer;
  todoItems?: TodoItemGestures;
  // In-place editing's click-to-edit, when the host offers it.
  clickToEdit?(element: BoardElement, world: Point): boolean;
  cancelClickToEdit?(): void;
}

type Point = { x: number; y: number };

// The column features: the pointer's column, plus button, detach handle, drop on drag end.
export interface ColumnPointer {
  track(p: Point, zoom: number, keep: boolean): void;
  clearPointer(): void;
  plusAt(p: Point, zoom: number): string | null;
  detachAt(e: BoardElement, p: Point, zoom: number): boolean;
  hover(under: BoardElement | null, p: Point, zoom: number): void;
  hoversControl(p: Point, zoom: number): boolean;
  dragOver(p: Point): void;
  dragEnd(moved: boolean, cancelled: boolean): void;
  openAddMenu(columnId: string, clientX: number, clientY: number): void;
  overlay(): Pick<OverlayState, "columnHighlightId" | "detachBadgeId" | "pointerColumnId" | "hoveredPlusColumnId">;
}

// Dragging a to-do item by its grip.
export interface TodoItemGestures {
  press(e: BoardElement, p: Point): boolean;
  move(p: Point): void;
  release(cancelled: boolean): void;
  isDragging(): boolean;
  overlay(): Pick<OverlayState, "todoItemDrag" | "todoActiveIds">;
}

export interface ConnectorGestures {
  isDrawingMode(): boolean;
  isDraggingHandle(): boolean;
  click(p: { x: number; y: number }, zoom: number): unknown;
  releaseDrawing(p: { x: number; y: number }, zoom: number): unknown;
  preview(p: { x: number; y: number }, zoom: number): void;
  press(p: { x: number; y: number }, zoom: number): boolean;
  dragTo(p: { x: number; y: number }, zoom: number): void;
  release(zoom: number): void;
  cancel(): void;
  overlay(): OverlayState["connectors"];
}

export class PointerInput {
  readonly hits = new HitIndex();
  readonly drag: DragController;
  readonly resize: ResizeController;
  readonly rotate: RotateController;
  readonly marquee: MarqueeController;
  private pendingShift: { x: number; y: number; id: string | null } | null = null;
  private moved = false;
  private longPress: { timer: ReturnType<typeof setTimeout>; x: number; y: number } | null = null;
  private hoverHandle: Handle | null = null;
  private hoverRotation = false;
  private pendingAddMenu: { columnId: string; x: number; y: number } | null = null;
  private lastPoint: Point = { x: 0, y: 0 };
  private lastZoom = 1;

  constructor(
    private store: StoreApi<BoardStore>,
    private options: PointerInputOptions,
    controllers?: { drag?: DragController; resize?: ResizeController; rotate?: RotateController; marquee?: MarqueeController },
  ) {
    this.drag = controllers?.drag ?? new DragController(store);
    this.resize = controllers?.resize ?? new ResizeController(store, { coarse: options.coarse });
    this.rotate = controllers?.rotate ?? new RotateController(store, options.coarse);
    this.marquee = controllers?.marquee ?? new MarqueeController(store);
  }

  private readOnly(): boolean {
    return this.options.readOnly() || !canEdit(this.store.getState());
  }

  // The resize handle under the point: from the top down to the element under it (when that one
  // is selected), each selected, unlocked element with a handle within 24 / zoom of its box.
  findResizeHandle(x: number, y: number, zoom: number): { element: BoardElement; handle: Handle } | null {
    const s = this.store.getState();
    const selected = s.selection.selectedIds;
    if (selected.size === 0) return null;
    const { order } = this.hits.of(s.elements);
    const reach = 24 / zoom;
    let underFound = false;
    for (const e of order) {
      if (isPathKind(e)) continue;
      if (selected.has(e.id) && !e.locked && distanceToBox(x, y, e) <= reach) {
        const handle = this.resize.getResizeHandle(e, x, y);
        if (handle) return { element: e, handle };
      }
      // The element under the point ends the search when it is selected itself.
      if (!underFound && insideElement(x, y, e)) {
        underFound = true;
        if (selected.has(e.id)) break;
      }
    }
    return null;
  }

  private singleSelectedImage(): BoardElement | null {
    const s = this.store.getState();
    if (s.selection.selectedIds.size !== 1) return null;
    const [id] = s.selection.selectedIds;
    const e = this.hits.of(s.elements).byId.get(id);
    return e && e.type === "image" ? e : null;
  }

  cancelLongPress(): void {
    if (this.longPress) clearTimeout(this.longPress.timer);
    this.longPress = null;
  }

  down(e: PointerLike, c: PointerContext): void {
    this.pendingShift = null;
    this.pendingAddMenu = null;
    this.moved = false;
    this.cancelLongPress();
    if (e.pointerType === "touch" || e.pointerType === "pen") {
      const { clientX: x, clientY: y } = e;
      this.longPress = {
        x,
        y,
        timer: setTimeout(() => {
          this.longPress = null;
          this.drag.endDrag();
          this.pendingShift = null;
          this.options.cancelClickToEdit?.();
          if (this.hits.at(this.store.getState().elements, c.world.x, c.world.y, c.zoom)) c.openContextMenu(x, y);
        }, LONG_PRESS_MS),
      };
    }
    if (e.button !== 0) {
      this.cancelLongPress();
      return;
    }
    const ro = this.readOnly();
    const s = this.store.getState();
    const { x, y } = c.world;
    if (!ro && this.options.colorPickingTarget?.()) {
      e.preventDefault?.();
      e.stopPropagation?.();
      this.options.onColorPick?.(e.clientX, e.clientY);
      return;
    }
    const connectors = !ro ? this.options.connectors : undefined;
    if (connectors?.isDrawingMode()) {
      connectors.click(c.world, c.zoom);
      c.requestFrame();
      return;
    }
    if (connectors?.press(c.world, c.zoom)) {
      c.requestFrame();
      return;
    }
    const image = !ro ? this.singleSelectedImage() : null;
    if (image && this.rotate.getRotationHandle(image, x, y, c.zoom)) {
      this.rotate.startRotate(image, x, y);
      return;
    }
    const columns = !ro ? this.options.columns : undefined;
    if (columns) {
      columns.track(c.world, c.zoom, e.pointerType === "touch");
      const plus = columns.plusAt(c.world, c.zoom);
      if (plus) {
        // The menu opens on the release, so that release does not choose in it.
        this.pendingAddMenu = { columnId: plus, x: e.clientX, y: e.clientY };
        if (e.pointerType && e.pointerType !== "mouse") e.preventDefault?.();
        this.cancelLongPress();
        return;
      }
    }
    const el = this.hits.at(s.elements, x, y, c.zoom);
    if (!ro) {
      const found = this.findResizeHandle(x, y, c.zoom);
      if (found) {
        this.resize.startResize(found.element.id, x, y, found.handle);
        return;
      }
    }
    if (!el) {
      if (!e.shiftKey) s.deselectAll();
      this.marquee.startDragSelect(x, y);
      return;
    }
    if (!ro && el.type === "todo" && !el.locked) {
      const index = todoCheckboxHit(el, x, y, this.options.measure?.() ?? fallbackMeasurer);
      if (index !== null) {
        toggleTodoItem(this.store, el, index);
        return;
      }
      if (this.options.todoItems?.press(el, c.world)) {
        this.cancelLongPress();
        c.requestFrame();
        return;
      }
    }
    if (columns?.detachAt(el, c.world, c.zoom)) {
      c.requestFrame();
      return;
    }
    const selected = s.selection.selectedIds.has(el.id);
    const draggable = !ro && !isPathKind(el);
    if (e.shiftKey) {
      if (!(selected && draggable)) s.toggleSelection(el.id);
      if (draggable) {
        this.pendingShift = { x: e.clientX, y: e.clientY, id: selected ? el.id : null };
        this.drag.startDrag(x, y, el.id, [...this.store.getState().selection.selectedIds, el.id]);
      }
      return;
    }
    if (selected && !ro) {
      this.cancelLongPress();
      this.options.clickToEdit?.(el, { x, y });
    } else if (!selected) s.selectElements([el.id]);
    if (draggable) this.drag.startDrag(x, y, el.id);
  }

  move(e: PointerLike, c: PointerContext): void {
    if (this.longPress && Math.hypot(e.clientX - this.longPress.x, e.clientY - this.longPress.y) > LONG_PRESS_TOLERANCE) this.cancelLongPress();
    const { x, y } = c.world;
    if (this.pendingShift) {
      if (Math.hypot(e.clientX - this.pendingShift.x, e.clientY - this.pendingShift.y) < SHIFT_HOLD_PX) return;
      this.pendingShift = null;
    }
    const connectors = this.options.connectors;
    if (connectors?.isDraggingHandle()) {
      connectors.dragTo(c.world, c.zoom);
      c.requestFrame();
      return;
    }
    if (connectors?.isDrawingMode() && !this.readOnly()) {
      connectors.preview(c.world, c.zoom);
      c.requestFrame();
      return;
    }
    if (this.resize.isResizing()) {
      this.resize.updateResize(x, y, !e.shiftKey, e.shiftKey);
      c.requestFrame();
      return;
    }
    if (this.rotate.isRotating()) {
      this.rotate.updateRotate(x, y, e.shiftKey);
      c.requestFrame();
      return;
    }
    if (this.drag.isDragging()) {
      this.options.cancelClickToEdit?.();
      this.drag.updateDrag(x, y, e.shiftKey);
      this.moved = true;
      this.options.columns?.dragOver(c.world);
      c.requestFrame();
      return;
    }
    if (this.options.todoItems?.isDragging()) {
      this.options.todoItems.move(c.world);
      c.requestFrame();
      return;
    }
    if (this.marquee.isDragSelecting()) {
      this.marquee.updateDragSelect(x, y);
      c.requestFrame();
      return;
    }
    // Hovering draws nothing unless the column controls it shows changed.
    const before = this.columnHoverKey();
    this.refreshHover(x, y, c.zoom);
    if (this.columnHoverKey() !== before) c.requestFrame();
  }

  private columnHoverKey(): string {
    const o = this.options.columns?.overlay();
    return o ? `${o.pointerColumnId}|${o.hoveredPlusColumnId}|${o.detachBadgeId}` : "";
  }

  private refreshHover(x: number, y: number, zoom: number): void {
    this.hoverHandle = null;
    this.hoverRotation = false;
    this.lastPoint = { x, y };
    this.lastZoom = zoom;
    const columns = this.options.columns;
    if (this.readOnly()) {
      columns?.clearPointer();
      return;
    }
    const image = this.singleSelectedImage();
    if (image && this.rotate.getRotationHandle(image, x, y, zoom)) this.hoverRotation = true;
    else this.hoverHandle = this.findResizeHandle(x, y, zoom)?.handle ?? null;
    if (columns) {
      columns.track({ x, y }, zoom, false);
      columns.hover(this.hits.at(this.store.getState().elements, x, y, zoom), { x, y }, zoom);
    }
  }

  up(e: PointerLike, c: PointerContext, cancelled = false): void {
    this.cancelLongPress();
    const columns = this.options.columns;
    const menu = this.pendingAddMenu;
    this.pendingAddMenu = null;
    if (menu && !cancelled) columns?.openAddMenu(menu.columnId, menu.x, menu.y);
    const connectors = this.options.connectors;
    if (connectors?.isDraggingHandle()) {
      if (cancelled) connectors.cancel();
      else connectors.release(c.zoom);
    }
    if (connectors?.isDrawingMode() && !cancelled && !this.readOnly()) connectors.releaseDrawing(c.world, c.zoom);
    if (this.drag.isDragging()) {
      columns?.dragEnd(this.moved, cancelled);
      this.drag.endDrag();
    }
    if (this.options.todoItems?.isDragging()) this.options.todoItems.release(cancelled);
    this.resize.endResize();
    this.rotate.endRotate();
    if (this.marquee.isDragSelecting()) {
      if (cancelled) this.marquee.cancelDragSelect();
      else this.marquee.endDragSelect(e.shiftKey);
    }
    if (!cancelled && this.pendingShift?.id) this.store.getState().deselectElement(this.pendingShift.id);
    this.pendingShift = null;
    if (columns && e.pointerType !== "touch" && !this.readOnly()) columns.track(c.world, c.zoom, false);
    c.requestFrame();
  }

  leave(): void {
    this.hoverHandle = null;
    this.hoverRotation = false;
    this.options.columns?.clearPointer();
  }

  isBusy(): boolean {
    return (
      !!this.options.connectors?.isDraggingHandle() ||
      !!this.options.todoItems?.isDragging() ||
      this.drag.isDragging() ||
      this.resize.isResizing() ||
      this.rotate.isRotating() ||
      this.marquee.isDragSelecting()
    );
  }

  cursor(): string {
    if (this.options.colorPickingTarget?.() || this.store.getState().canvasMode === "connector-drawing") return "crosshair";
    if (this.rotate.isRotating() || this.hoverRotation) return "alias";
    const h = this.resize.activeHandle() ?? this.hoverHandle;
    if (h) return this.resize.getResizeCursor(h);
    if (this.drag.isDragging() && this.moved) return "move";
    if (!this.isBusy() && this.options.columns?.hoversControl(this.lastPoint, this.lastZoom)) return "pointer";
    return "default";
  }

  overlayState(): OverlayState {
    const ro = this.readOnly();
    const items = this.options.todoItems?.overlay();
    const editing = this.store.getState().editingTodo?.id;
    const active = new Set(items?.todoActiveIds ?? []);
    if (editing) active.add(editing);
    return {
      marquee: this.marquee.getSelectionRect(),
      coarsePointer: this.options.coarse?.() ?? false,
      readOnly: ro,
      connectors: ro ? null : (this.options.connectors?.overlay() ?? null),
      ...(ro ? {} : this.options.columns?.overlay()),
      todoItemDrag: items?.todoItemDrag ?? null,
      todoActiveIds: active,
    };
  }
}

export function toggleTodoItem(store: StoreApi<BoardStore>, todo: TodoElement, index: number): void {
  const items = todo.items.map((item, i) => (i === index ? { ...item, completed: !item.completed } : item));
  store.getState().updateElement(todo.id, { items });
}

// A measurer for to-do hit tests in the editor's font.
export function canvasMeasurer(): Measurer {
  if (typeof document === "undefined") return fallbackMeasurer;
  const ctx = document.createElement("canvas").getContext("2d");
  return ctx ? contextMeasurer(ctx, TODO_FONT) : fallbackMeasurer;
}

// The canvas pixel under a client point, "#rrggbb"; null when the canvas cannot be read.
export function sampleCanvasColor(canvas: HTMLCanvasElement, clientX: number, clientY: number): string | null {
  const r = canvas.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  const px = Math.floor(((clientX - r.left) * canvas.width) / r.width);
  const py = Math.floor(((clientY - r.top) * canvas.height) / r.height);
  try {
    const d = canvas.getContext("2d")?.getImageData(px, py, 1, 1).data;
    if (!d) return null;
    return "#" + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, "0")).join("");
  } catch {
    return null;
  }
}
