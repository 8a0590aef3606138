// The interaction overlays, fed by the editable hosts' controllers through `OverlayState`, in
// drawing order: to-do grips, column drop highlight, detach badge, column plus buttons, to-do item
// drag indicator, marquee, selection handles, rotation handle, connector overlays. Sizes divided
// by zoom stay constant on screen.
import type { BoardElement, ColumnElement, ConnectorElement, TodoElement } from "../board/schema";
import { withRotation } from "./render/elements";
import type { CanvasThemeColors } from "./render/theme";
import { rgba } from "./render/colors";
import { connectorPoints, FACE_ANCHOR_MARGIN } from "./render/connectors/geometry";
import { anchorPoint, type Point } from "../board/geometry";
import { edgeAnchorsOf, FACE_ANCHORS, type ElementIndex } from "../board/anchors";
import { contextMeasurer, TODO_FONT, todoRows } from "./text";
import type { ThemeName } from "./render/colors";
import { isPathKind, kindOf } from "../board/kinds";

export interface OverlayState {
  marquee?: { x: number; y: number; width: number; height: number } | null;
  coarsePointer?: boolean;
  readOnly?: boolean;
  // To-do lists being edited or having an item dragged (selected ones show grips too).
  todoActiveIds?: ReadonlySet<string>;
  columnHighlightId?: string | null;
  detachBadgeId?: string | null;
  // Columns under the pointer; the hovered plus button.
  pointerColumnId?: string | null;
  hoveredPlusColumnId?: string | null;
  todoItemDrag?: { todoId: string; fromIndex: number; toIndex: number } | null;
  connectors?: {
    showAnchors: boolean;
    hovered?: { elementId: string; anchor: string } | null;
    pointer?: Point | null;
    preview?: { from: Point; to: Point } | null;
    controlDrag?: { id: string; x: number; y: number } | null;
  } | null;
}

type Ctx = CanvasRenderingContext2D;

function circle(ctx: Ctx, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
}

export function drawMarquee(ctx: Ctx, m: { x: number; y: number; width: number; height: number }, zoom: number, colors: CanvasThemeColors): void {
  ctx.save();
  ctx.fillStyle = colors.selectionBackground;
  ctx.fillRect(m.x, m.y, m.width, m.height);
  ctx.strokeStyle = colors.selection;
  ctx.lineWidth = 2 / zoom;
  ctx.setLineDash([5 / zoom, 3 / zoom]);
  ctx.strokeRect(m.x, m.y, m.width, m.height);
  ctx.restore();
}

export function drawSelectionHandles(ctx: Ctx, e: BoardElement, zoom: number, colors: CanvasThemeColors, coarse: boolean): void {
  if (isPathKind(e)) return;
  const side = (coarse ? 20 : 8) / zoom;
  const x0 = e.x - 2;
  const y0 = e.y - 2;
  const x1 = e.x + e.width + 2;
  const y1 = e.y + e.height + 2;
  const xm = (x0 + x1) / 2;
  const ym = (y0 + y1) / 2;
  withRotation(ctx, e, () => {
    ctx.fillStyle = "#FFFFFF";
    ctx.strokeStyle = colors.selection;
    ctx.lineWidth = 1 / zoom;
    for (const [hx, hy] of [
      [x0, y0],
      [xm, y0],
      [x1, y0],
      [x1, ym],
      [x1, y1],
      [xm, y1],
      [x0, y1],
      [x0, ym],
    ]) {
      ctx.fillRect(hx - side / 2, hy - side / 2, side, side);
      ctx.strokeRect(hx - side / 2, hy - side / 2, side, side);
    }
  });
}

export function drawRotationHandle(ctx: Ctx, e: BoardElement, zoom: number, colors: CanvasThemeColors, coarse: boolean): void {
  withRotation(ctx, e, () => {
    const cx = e.x + e.width / 2;
    const stem = 30 / zoom;
    ctx.strokeStyle = colors.selection;
    ctx.lineWidth = 1 / zoom;
    ctx.beginPath();
    ctx.moveTo(cx, e.y);
    ctx.lineTo(cx, e.y - stem);
    ctx.stroke();
    const r = (coarse ? 20 : 10) / zoom / 2;
    circle(ctx, cx, e.y - stem - r, r);
    ctx.fillStyle = colors.rotationHandle;
    ctx.fill();
    ctx.strokeStyle = "#FFFFFF";
    ctx.lineWidth = 2 / zoom;
    ctx.stroke();
  });
}

function drawTodoGrips(ctx: Ctx, t: TodoElement, zoom: number, colors: CanvasThemeColors): void {
  const cx = t.x + t.width - 20;
  ctx.fillStyle = colors.textSecondary;
  for (const row of todoRows(t, contextMeasurer(ctx, TODO_FONT))) {
    const cy = row.top + row.height / 2;
    for (const dx of [-2, 2])
      for (const dy of [-3, 0, 3]) {
        circle(ctx, cx + dx / zoom, cy + dy / zoom, 1.5 / zoom);
        ctx.fill();
      }
  }
}

function drawDetachBadge(ctx: Ctx, e: BoardElement, zoom: number, theme: ThemeName): void {
  const d = 20 / zoom;
  const cx = e.x + e.width - 12 / zoom;
  const cy = e.y + 12 / zoom;
  circle(ctx, cx, cy, d / 2);
  ctx.fillStyle = theme === "light" ? "rgba(255, 255, 255, 0.9)" : "rgba(0, 0, 0, 0.7)";
  ctx.fill();
  const g = d * 0.6;
  ctx.strokeStyle = theme === "light" ? "#374151" : "#FFFFFF";
  ctx.lineWidth = g * 0.15;
  ctx.beginPath();
  // Two facing brackets.
  ctx.moveTo(cx - g * 0.15, cy - g / 2);
  ctx.lineTo(cx - g / 2, cy - g / 2);
  ctx.lineTo(cx - g / 2, cy + g / 2);
  ctx.lineTo(cx - g * 0.15, cy + g / 2);
  ctx.moveTo(cx + g * 0.15, cy - g / 2);
  ctx.lineTo(cx + g / 2, cy - g / 2);
  ctx.lineTo(cx + g / 2, cy + g / 2);
  ctx.lineTo(cx + g * 0.15, cy + g / 2);
  ctx.stroke();
}

function drawPlusButton(ctx: Ctx, c: ColumnElement, hovered: boolean, zoom: number, theme: ThemeName, colors: CanvasThemeColors): void {
  const light = theme === "light";
  const cx = c.x + c.width / 2;
  const cy = c.y + c.height - c.padding - 12;
  circle(ctx, cx, cy, 16 / zoom);
  ctx.fillStyle = hovered ? colors.primary : light ? "#FFFFFF" : "#2A2A2A";
  ctx.fill();
  ctx.strokeStyle = light ? "#D4D4D4" : "#404040";
  ctx.lineWidth = 1 / zoom;
  ctx.stroke();
  const s = 12 / zoom;
  ctx.strokeStyle = hovered ? "#FFFFFF" : light ? "#737373" : "#A3A3A3";
  ctx.lineWidth = 0.2 * s;
  ctx.beginPath();
  ctx.moveTo(cx - s / 2, cy);
  ctx.lineTo(cx + s / 2, cy);
  ctx.moveTo(cx, cy - s / 2);
  ctx.lineTo(cx, cy + s / 2);
  ctx.stroke();
}

function drawItemDrag(ctx: Ctx, t: TodoElement, from: number, to: number, zoom: number, colors: CanvasThemeColors): void {
  const rows = todoRows(t, contextMeasurer(ctx, TODO_FONT));
  const dragged = rows[from];
  const target = rows[to];
  if (!dragged || !target) return;
  if (to !== from) {
    const y = to > from ? target.top + target.height + 4 : target.top - 4;
    ctx.strokeStyle = colors.primary;
    ctx.fillStyle = colors.primary;
    ctx.lineWidth = 2 / zoom;
    ctx.beginPath();
    ctx.moveTo(t.x + 12, y);
    ctx.lineTo(t.x + t.width - 12, y);
    ctx.stroke();
    for (const x of [t.x + 12, t.x + t.width - 12]) {
      circle(ctx, x, y, 4 / zoom);
      ctx.fill();
    }
  }
  ctx.fillStyle = colors.primary + "20";
  ctx.fillRect(t.x + 6, dragged.top, t.width - 12, dragged.height);
}

function drawConnectorOverlays(
  ctx: Ctx,
  state: NonNullable<OverlayState["connectors"]>,
  visible: readonly BoardElement[],
  all: readonly BoardElement[],
  selected: readonly BoardElement[],
  zoom: number,
  theme: ThemeName,
  colors: CanvasThemeColors,
): void {
  const primary = colors.primary;
  if (state.showAnchors) {
    for (const e of visible) {
      if (isPathKind(e)) continue;
      const hovered = state.hovered && state.hovered.elementId === e.id ? state.hovered.anchor : null;
      if (e.type === "image" && state.pointer) {
        const m = FACE_ANCHOR_MARGIN / zoom;
        const p = state.pointer;
        if (p.x >= e.x - m && p.x <= e.x + e.width + m && p.y >= e.y - m && p.y <= e.y + e.height + m) {
          for (const a of FACE_ANCHORS) {
            const q = anchorPoint(e, a);
            circle(ctx, q.x, q.y, 2 / zoom);
            ctx.fillStyle = a === hovered ? primary : rgba(primary, 0.3);
            ctx.fill();
            ctx.strokeStyle = a === hovered ? primary : rgba(primary, 0.4);
            ctx.lineWidth = 0.5 / zoom;
            ctx.stroke();
          }
        }
      }
      for (const a of edgeAnchorsOf(e)) {
        const named = !/-\d+$/.test(a);
        const q = anchorPoint(e, a);
        circle(ctx, q.x, q.y, (named ? 4 : 3) / zoom);
        ctx.fillStyle = a === hovered ? primary : "#FFFFFF";
        ctx.fill();
        ctx.strokeStyle = primary;
        ctx.lineWidth = (named ? 1.5 : 1) / zoom;
        ctx.stroke();
      }
    }
  }
  if (state.preview) {
    ctx.save();
    ctx.strokeStyle = rgba(primary, 0.6);
    ctx.lineWidth = 2 / zoom;
    ctx.setLineDash([6 / zoom, 4 / zoom]);
    ctx.lineCap = "round";
    ctx.beginPath();
    ctx.moveTo(state.preview.from.x, state.preview.from.y);
    ctx.lineTo(state.preview.to.x, state.preview.to.y);
    ctx.stroke();
    ctx.restore();
  }
  for (const e of selected) {
    if (e.type !== "connector") continue;
    const c: ConnectorElement =
      state.controlDrag && state.controlDrag.id === e.id ? { ...e, controlPoint: { x: state.controlDrag.x, y: state.controlDrag.y } } : e;
    const pts = connectorPoints(c, all);
    if (!pts) continue;
    const handle = (p: Point, fill: string) => {
      circle(ctx, p.x, p.y, 5 / zoom);
      ctx.fillStyle = fill;
      ctx.fill();
      ctx.strokeStyle = primary;
      ctx.lineWidth = 2 / zoom;
      ctx.stroke();
    };
    if (pts.control) {
      ctx.save();
      ctx.strokeStyle = primary;
      ctx.lineWidth = 1 / zoom;
      ctx.setLineDash([4 / zoom, 4 / zoom]);
      ctx.beginPath();
      ctx.moveTo(pts.start.x, pts.start.y);
      ctx.lineTo(pts.control.x, pts.control.y);
      ctx.lineTo(pts.end.x, pts.end.y);
      ctx.stroke();
      ctx.restore();
      handle(pts.control, theme === "light" ? "#F59E0B" : "#FBBF24");
    }
    handle(pts.start, "#FFFFFF");
    handle(pts.end, "#FFFFFF");
  }
}

// Drawn only when the host passed interaction hooks (an editable canvas).
export function drawOverlays(
  ctx: Ctx,
  state: OverlayState,
  elements: readonly BoardElement[],
  byId: ElementIndex,
  visible: readonly BoardElement[],
  selectedIds: ReadonlySet<string>,
  zoom: number,
  theme: ThemeName,
  colors: CanvasThemeColors,
  connectorDrawing = true,
): void {
  const selected = selectedIds.size > 0 ? elements.filter((e) => selectedIds.has(e.id)) : [];
  for (const e of visible) {
    if (e.type !== "todo" || e.locked || e.items.length < 2) continue;
    if (selectedIds.has(e.id) || state.todoActiveIds?.has(e.id)) drawTodoGrips(ctx, e, zoom, colors);
  }
  const column = state.columnHighlightId ? byId.get(state.columnHighlightId) : undefined;
  if (column) {
    ctx.fillStyle = colors.primary + "1a";
    ctx.fillRect(column.x, column.y, column.width, column.height);
    ctx.strokeStyle = colors.primary;
    ctx.lineWidth = 3 / zoom;
    ctx.strokeRect(column.x, column.y, column.width, column.height);
  }
  const detach = state.detachBadgeId ? byId.get(state.detachBadgeId) : undefined;
  if (detach) drawDetachBadge(ctx, detach, zoom, theme);
  if (!state.readOnly) {
    for (const e of visible) {
      if (e.type !== "column" || e.locked) continue;
      if (selectedIds.has(e.id) || state.pointerColumnId === e.id) drawPlusButton(ctx, e, state.hoveredPlusColumnId === e.id, zoom, theme, colors);
    }
  }
  const drag = state.todoItemDrag;
  const dragged = drag ? byId.get(drag.todoId) : undefined;
  if (drag && dragged?.type === "todo") drawItemDrag(ctx, dragged, drag.fromIndex, drag.toIndex, zoom, colors);
  if (state.marquee) drawMarquee(ctx, state.marquee, zoom, colors);
  const coarse = !!state.coarsePointer;
  for (const e of selected) drawSelectionHandles(ctx, e, zoom, colors, coarse);
  if (selected.length === 1 && kindOf(selected[0])?.rotatable) drawRotationHandle(ctx, selected[0], zoom, colors, coarse);
  if (connectorDrawing && state.connectors) drawConnectorOverlays(ctx, state.connectors, visible, elements, selected, zoom, theme, colors);
}
