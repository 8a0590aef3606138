// One frame of the board canvas, steps 2 to 12: backing-store size, background, view transform,
// grid, the visible elements in zIndex order with their shadows, upload placeholders, overlays.
import type { BoardElement, ImageElement } from "../board/schema";
import type { View } from "./viewport/viewport";
import { elementBounds, isVisible, viewRect, CULL_MARGIN } from "./culling";
import type { Box } from "../board/geometry";
import { drawGrid } from "./grid";
import { drawOverlays, type OverlayState } from "./overlays";
import { drawUploadPlaceholder } from "./placeholders";
import { drawElement, drawKind, opacityOf } from "./render/elements";
import { drawFramed, drawImageContent, framedCopy, setImageOutline } from "./render/image";
import type { FramedSource, ImageMap, RenderOptions } from "./render/context";
import type { ElementIndex } from "../board/anchors";
import type { PaletteSlot, ThemeName } from "./render/colors";
import type { CanvasThemeColors } from "./render/theme";
import { drawSpriteShadow, shadowsShow, spriteShape, withContextShadow, type ShadowSpriteCache } from "./shadows";
import { spriteKind, type ElementSpriteCache } from "./elementSprites";
import { kindOf } from "../board/kinds";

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
  // Kept bitmaps of upright notes, to-do lists, columns, links and swatches (none: all drawn).
  sprites?: ElementSpriteCache | null;
  // Small pictures with their outline drawn in (none: each picture and its outline drawn).
  framed?: FramedSource | null;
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
    list = list.map((e) => (input.selectedIds.has(e.id) && kindOf(e)?.liftedWhileDragged !== false ? { ...e, zIndex: top + 1 + Math.max(e.zIndex, 0) } : e));
  }
  return list;
}

// What a frame needs of an element list, kept while the list object is the same (frames between
// edits): the id index, and once the list is drawn a second time the list sorted by zIndex with
// each element's bounds in flat arrays, so that a frame culls by comparing numbers and sorts
// nothing. A new list that differs from the last one drawn in a few elements at the same places
// (each move of a drag) takes the last one's order and bounds with only those elements (and the
// connectors attached to them) updated; any other list drawn once is culled and sorted directly.
interface Scene {
  byId: ElementIndex;
  // The full index the list's was derived from, and the changed records laid over it (none for a
  // list indexed afresh).
  root: ReadonlyMap<string, BoardElement>;
  top: ReadonlyMap<string, BoardElement> | null;
  drawn: number;
  order?: BoardElement[];
  // x0, y0, x1, y1 per entry of `order`; NaN for an element that is always visible.
  boxes?: Float64Array;
  // The place in `order` of each entry of the list.
  rank?: Int32Array;
}
const scenes = new WeakMap<readonly BoardElement[], Scene>();
function sceneOf(list: readonly BoardElement[]): Scene {
  let scene = scenes.get(list);
  if (!scene) {
    const prev = last;
    scene = (prev && derivedScene(prev.list, prev.scene, list)) || undefined;
    if (!scene) {
      const byId = new Map<string, BoardElement>();
      for (const e of list) byId.set(e.id, e);
      scene = { byId, root: byId, top: null, drawn: 0 };
    }
    scenes.set(list, scene);
  }
  return scene;
}

// The last list drawn with its kept order (replaced by the next list drawn).
let last: { list: readonly BoardElement[]; scene: Scene } | null = null;

// Beyond this share of changed elements a fresh sort is as cheap as the update.
const DERIVE_MAX_SHARE = 0.25;

function writeBox(boxes: Float64Array, i: number, e: BoardElement, list: readonly BoardElement[], byId: ElementIndex): void {
  const b = elementBounds(e, list, byId);
  if (b) {
    boxes[i * 4] = b.x;
    boxes[i * 4 + 1] = b.y;
    boxes[i * 4 + 2] = b.x + b.width;
    boxes[i * 4 + 3] = b.y + b.height;
  } else boxes.fill(NaN, i * 4, i * 4 + 4);
}

function attachedTo(e: BoardElement, ids: ReadonlySet<string>): boolean {
  if (e.type !== "connector") return false;
  const a = e.startEndpoint;
  const b = e.endEndpoint;
  return (a.kind === "attached" && ids.has(a.elementId)) || (b.kind === "attached" && ids.has(b.elementId));
}

function derivedScene(prevList: readonly BoardElement[], prev: Scene, list: readonly BoardElement[]): Scene | null {
  if (!prev.order || !prev.boxes || !prev.rank || prevList.length !== list.length || list.length === 0) return null;
  const limit = Math.max(1, Math.floor(list.length * DERIVE_MAX_SHARE));
  const changed: number[] = [];
  let resort = false;
  for (let i = 0; i < list.length; i++) {
    const e = list[i];
    const p = prevList[i];
    if (e === p) continue;
    if (e.id !== p.id || changed.length >= limit) return null;
    if (e.zIndex !== p.zIndex) resort = true;
    changed.push(i);
  }
  // Only the changed records are copied (a drag's moved elements), laid over the full index; once
  // the layer grows past the share above, the index is made whole again.
  const top = new Map(prev.top ?? []);
  const ids = new Set<string>();
  for (const i of changed) {
    top.set(list[i].id, list[i]);
    ids.add(list[i].id);
  }
  let root = prev.root;
  let layer: Map<string, BoardElement> | null = top;
  if (top.size > limit) {
    const whole = new Map(root);
    for (const [id, e] of top) whole.set(id, e);
    root = whole;
    layer = null;
  }
  const byId: ElementIndex = layer ? layered(root, layer) : root;
  let order: BoardElement[];
  let boxes: Float64Array;
  let rank: Int32Array;
  if (resort) {
    // The sort is redone (a stable one: equal zIndex keeps list order); the bounds of unchanged
    // elements are carried over through their old places.
    const places = Array.from(list.keys()).sort((a, b) => list[a].zIndex - list[b].zIndex || a - b);
    order = places.map((i) => list[i]);
    boxes = new Float64Array(order.length * 4);
    rank = new Int32Array(list.length);
    places.forEach((i, k) => {
      rank[i] = k;
      boxes.set(prev.boxes!.subarray(prev.rank![i] * 4, prev.rank![i] * 4 + 4), k * 4);
    });
  } else {
    order = prev.order.slice();
    boxes = prev.boxes.slice();
    rank = prev.rank;
    for (const i of changed) order[rank[i]] = list[i];
  }
  for (const i of changed) writeBox(boxes, rank[i], list[i], list, byId);
  if (ids.size > 0) {
    for (let k = 0; k < order.length; k++) if (attachedTo(order[k], ids)) writeBox(boxes, k, order[k], list, byId);
  }
  return { byId, root, top: layer, drawn: 1, order, boxes, rank };
}

function layered(root: ReadonlyMap<string, BoardElement>, top: ReadonlyMap<string, BoardElement>): ElementIndex {
  return { get: (id) => top.get(id) ?? root.get(id) };
}

// A stable sort: equal zIndex keeps list order.
const byZ = (a: BoardElement, b: BoardElement) => a.zIndex - b.zIndex;

function visibleInOrder(list: readonly BoardElement[], scene: Scene, rect: Box | null): BoardElement[] {
  if (++scene.drawn < 2 && !scene.order) return list.filter((e) => isVisible(e, rect, list, scene.byId)).sort(byZ);
  if (!scene.order) {
    const places = Array.from(list.keys()).sort((a, b) => list[a].zIndex - list[b].zIndex || a - b);
    const order = places.map((i) => list[i]);
    const boxes = new Float64Array(order.length * 4);
    const rank = new Int32Array(list.length);
    places.forEach((i, k) => (rank[i] = k));
    order.forEach((e, i) => writeBox(boxes, i, e, list, scene.byId));
    scene.order = order;
    scene.boxes = boxes;
    scene.rank = rank;
  }
  last = { list, scene };
  const order = scene.order;
  if (!rect) return order.slice();
  const boxes = scene.boxes!;
  const rx0 = rect.x;
  const ry0 = rect.y;
  const rx1 = rect.x + rect.width;
  const ry1 = rect.y + rect.height;
  const out: BoardElement[] = [];
  for (let i = 0, k = 0; i < order.length; i++, k += 4) {
    const x0 = boxes[k];
    // NaN fails every comparison: an element without bounds is always drawn.
    if (x0 !== x0 || (x0 <= rx1 && rx0 <= boxes[k + 2] && boxes[k + 1] <= ry1 && ry0 <= boxes[k + 3])) out.push(order[i]);
  }
  return out;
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
  // Where world (0, 0) lies in device pixels.
  const origin = { x: W / 2 - panX * s, y: H / 2 - panY * s };
  ctx.save();
  ctx.setTransform(s, 0, 0, s, origin.x, origin.y);
  if (input.grid.visible) {
    const rect = viewRect(input.cssWidth, input.cssHeight, input.view);
    if (rect) drawGrid(ctx, { size: input.grid.size, zoom, minor: input.colors.grid, major: input.colors.gridMajor, theme: input.theme }, rect);
  }

  const list = drawList(input);
  const scene = sceneOf(list);
  const byId = scene.byId;
  const rect = viewRect(input.cssWidth, input.cssHeight, input.view, CULL_MARGIN);
  const order = visibleInOrder(list, scene, rect);
  const base: RenderOptions = {
    selected: false,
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
    sprites: input.sprites,
    origin,
  };
  input.sprites?.beginFrame({ zoom, ratio: r });
  const selectedBase: RenderOptions = { ...base, selected: true };
  // Under the context's own shadow every drawing casts its shadow, so those are drawn directly.
  const direct: RenderOptions = { ...base, sprites: null };
  const directSelected: RenderOptions = { ...selectedBase, sprites: null };
  const shadows = input.shadows && shadowsShow(zoom, r) ? input.shadows : null;
  const selectedIds = input.selectedIds;
  // An upright, unmirrored, untitled, opaque image that is neither selected, locked nor shadowed
  // changes only the fill and stroke state: a run of them shares one save, restore and stroke
  // style (boards of thousands of images are mostly such runs).
  const plainImage = (e: BoardElement): e is ImageElement =>
    e.type === "image" &&
    !e.title &&
    !e.rotation &&
    !e.mirroredX &&
    !e.mirroredY &&
    !e.isPlaceholder &&
    !e.locked &&
    opacityOf(e) === 1 &&
    !(selectedIds.size > 0 && selectedIds.has(e.id)) &&
    !(shadows && shadows.overlap.has(e.id));
  const plain: RenderOptions = input.framed ? { ...base, framed: input.framed } : base;
  // An upright, opaque card that is neither selected, locked nor shadowed and may have a kept
  // bitmap: a run of them shares one save and restore, and the device transform the bitmaps are
  // copied in (a zoomed-out board is thousands of such cards).
  const sprites = input.sprites;
  const plainCard = (e: BoardElement): boolean =>
    !!sprites &&
    !e.locked &&
    spriteKind(e) &&
    opacityOf(e) === 1 &&
    !(selectedIds.size > 0 && selectedIds.has(e.id)) &&
    !(shadows && shadows.overlap.has(e.id));
  for (let i = 0; i < order.length; i++) {
    const e = order[i];
    if (sprites && plainCard(e)) {
      ctx.save();
      let device = false;
      for (;;) {
        const c = order[i];
        if (sprites.draw(ctx, c, base, origin, drawKind)) device = true;
        else {
          if (device) ctx.setTransform(s, 0, 0, s, origin.x, origin.y);
          device = false;
          ctx.save();
          drawKind(ctx, c, base);
          ctx.restore();
        }
        if (!(i + 1 < order.length && plainCard(order[i + 1]))) break;
        i++;
      }
      ctx.restore();
      continue;
    }
    if (plainImage(e)) {
      ctx.save();
      setImageOutline(ctx, base);
      // Framed copies are drawn in device pixels, the others through the view's transform; the
      // transform changes only where the run switches between the two.
      let device = false;
      for (;;) {
        const p = order[i] as ImageElement;
        const f = framedCopy(p, plain);
        if (f) {
          if (!device) ctx.setTransform(1, 0, 0, 1, 0, 0);
          device = true;
          drawFramed(ctx, p, f, plain, origin);
        } else {
          if (device) ctx.setTransform(s, 0, 0, s, origin.x, origin.y);
          device = false;
          drawImageContent(ctx, p, plain);
        }
        if (!(i + 1 < order.length && plainImage(order[i + 1]))) break;
        i++;
      }
      ctx.restore();
      continue;
    }
    const o = selectedIds.size > 0 && selectedIds.has(e.id) ? selectedBase : base;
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
      else withContextShadow(ctx, zoom, r, () => drawElement(ctx, e, o.selected ? directSelected : direct));
    } else drawElement(ctx, e, o);
  }

  if (input.uploading) {
    for (const u of input.uploading.values()) drawUploadPlaceholder(ctx, u, zoom, input.theme === "light", input.colors, input.nowMs ?? Date.now());
  }
  if (input.overlays) drawOverlays(ctx, input.overlays, list, byId, order, input.selectedIds, zoom, input.theme, input.colors, input.connectorDrawing ?? true);
  ctx.restore();
  return { drawn: order.length, visible: order.length };
}
