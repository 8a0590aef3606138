// One frame of the board canvas, steps 2 to 12: backing-store size, background, view transform,
// grid, the visible elements in zIndex order with their shadows, upload placeholders, overlays.
import type { BoardElement } from "../editing/schema";
import type { View } from "./viewport/viewport";
import { isVisible, viewRect, CULL_MARGIN } from "./culling";
import { drawGrid } from "./grid";
import { drawOverlays, type OverlayState } from "./overlays";
import { drawUploadPlaceholder } from "./placeholders";
import { drawElement } from "./render/elements";
import type { ImageMap, RenderOptions } from "./render/context";
import type { PaletteSlot, ThemeName } from "./render/colors";
import type { CanvasThemeColors } from "./render/theme";
import { drawSpriteShadow, spriteShape, withContextShadow, type ShadowSpriteCache } from "./shadows";

export interface FrameInput {
  cssWidth: number;
  cssHeight: number;
  ratio: number;
  view: View;
  theme: ThemeName;
  colors: CanvasThemeColors;
  // The board's colour for the theme, else the settings' canvas colour; empty means transparent.
  background: string;
  grid: { visible: boolean; size: number };
  elements: readonly BoardElement[];
  selectedIds: ReadonlySet<string>;
  images: ImageMap;
  palettes: { note: readonly PaletteSlot[]; todo: readonly PaletteSlot[] };
  uploading?: ReadonlyMap<string, { x: number; y: number; width: number; height: number }>;
  editingTodoId?: string | null;
  editingColumnId?: string | null;
  chooseBitmap?: RenderOptions["chooseBitmap"];
  // While the selection is dragged it is drawn above everything; a dragged control point.
  selectionDragging?: boolean;
  controlPointDrag?: { id: string; x: number; y: number } | null;
  shadows?: { overlap: ReadonlySet<string>; sprites: ShadowSpriteCache } | null;
  overlays?: OverlayState | null;
  connectorDrawing?: boolean;
  nowMs?: number;
}

export interface FrameStats {
  drawn: number;
  visible: number;
}

// The board's own colour for the theme (from its loosely typed settings), else the fallback.
export function backgroundOf(settings: unknown, theme: ThemeName, fallback: string | null | undefined): string {
  const colors = settings && typeof settings === "object" ? (settings as { backgroundColor?: unknown }).backgroundColor : undefined;
  const own = colors && typeof colors === "object" ? (colors as Record<string, unknown>)[theme] : undefined;
  if (typeof own === "string" && own) return own;
  return fallback ?? "";
}

// The list to draw: a dragged control point substituted, and a dragged selection lifted.
export function drawList(input: FrameInput): BoardElement[] {
  let list = input.elements as BoardElement[];
  const cp = input.controlPointDrag;
  if (cp) list = list.map((e) => (e.id === cp.id && e.type === "connector" ? { ...e, controlPoint: { x: cp.x, y: cp.y } } : e));
  if (input.selectionDragging && input.selectedIds.size > 0) {
    let top = -Infinity;
    for (const e of list) top = Math.max(top, e.zIndex);
    list = list.map((e) =>
      input.selectedIds.has(e.id) && e.type !== "column" ? { ...e, zIndex: top + 1 + Math.max(e.zIndex, 0) } : e,
    );
  }
  return list;
}

// The id index of an element list, kept while the list object is the same (frames between edits).
const indexes = new WeakMap<readonly BoardElement[], Map<string, BoardElement>>();
function indexOf(list: readonly BoardElement[]): Map<string, BoardElement> {
  let m = indexes.get(list);
  if (!m) {
    m = new Map();
    for (const e of list) m.set(e.id, e);
    indexes.set(list, m);
  }
  return m;
}

export function drawFrame(canvas: { width: number; height: number }, ctx: CanvasRenderingContext2D, input: FrameInput): FrameStats {
  const r = input.ratio;
  const W = Math.round(input.cssWidth * r);
  const H = Math.round(input.cssHeight * r);
  if (canvas.width !== W) canvas.width = W;
  if (canvas.height !== H) canvas.height = H;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  if (input.background) {
    ctx.fillStyle = input.background;
    ctx.fillRect(0, 0, W, H);
  } else ctx.clearRect(0, 0, W, H);

  const { zoom, panX, panY } = input.view;
  const s = zoom * r;
  ctx.save();
  ctx.setTransform(s, 0, 0, s, W / 2 - panX * s, H / 2 - panY * s);
  if (input.grid.visible) {
    const rect = viewRect(input.cssWidth, input.cssHeight, input.view);
    if (rect) drawGrid(ctx, { size: input.grid.size, zoom, minor: input.colors.grid, major: input.colors.gridMajor, theme: input.theme }, rect);
  }

  const list = drawList(input);
  const byId = indexOf(list);
  const rect = viewRect(input.cssWidth, input.cssHeight, input.view, CULL_MARGIN);
  const order = list.filter((e) => isVisible(e, rect, list, byId));
  // A stable sort: equal zIndex keeps list order.
  order.sort((a, b) => a.zIndex - b.zIndex);
  const base: Omit<RenderOptions, "selected"> = {
    zoom,
    ratio: r,
    theme: input.theme,
    colors: input.colors,
    images: input.images,
    editingTodoId: input.editingTodoId,
    editingColumnId: input.editingColumnId,
    elements: list,
    byId,
    palettes: input.palettes,
    chooseBitmap: input.chooseBitmap,
  };
  const shadows = input.shadows;
  for (const e of order) {
    const o: RenderOptions = { ...base, selected: input.selectedIds.has(e.id) };
    if (shadows && shadows.overlap.has(e.id)) {
      const shape = spriteShape(e, o.selected);
      let done = false;
      if (shape) {
        ctx.save();
        ctx.globalAlpha *= typeof e.opacity === "number" && Number.isFinite(e.opacity) ? Math.min(1, Math.max(0, e.opacity)) : 1;
        done = drawSpriteShadow(ctx, shadows.sprites, e, shape, zoom, r);
        ctx.restore();
      }
      if (done) drawElement(ctx, e, o);
      else withContextShadow(ctx, zoom, r, () => drawElement(ctx, e, o));
    } else drawElement(ctx, e, o);
  }

  if (input.uploading) {
    for (const u of input.uploading.values()) drawUploadPlaceholder(ctx, u, zoom, input.theme === "light", input.colors, input.nowMs ?? Date.now());
  }
  if (input.overlays) drawOverlays(ctx, input.overlays, list, order, input.selectedIds, zoom, input.theme, input.colors, input.connectorDrawing ?? true);
  ctx.restore();
  return { drawn: order.length, visible: order.length };
}
