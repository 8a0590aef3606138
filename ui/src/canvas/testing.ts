// Canvas pieces the end-to-end tests and benchmarks drive in the real window: the mounted canvas,
// its pixels, its counters, and single-kind renders through the same frame path.
import { boardStore } from "../board/boardStore";
import { settingsStore } from "../frame/stores/settingsStore";
import type { BoardElement } from "../board/schema";
import { canvasCounters, type BoardCanvasHandle } from "./BoardCanvas";
import { drawFrame, type FrameInput } from "./paint";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE, type ThemeName } from "./render/colors";
import { CANVAS_THEMES } from "./render/theme";
import { ShadowSpriteCache } from "./shadows";
import { ElementSpriteCache } from "./elementSprites";
import { overlapSet } from "./spatialGrid";
import type { OverlayState } from "./overlays";

let handle: BoardCanvasHandle | null = null;
let viewportWrites = 0;
let stopCounting: (() => void) | null = null;
export function registerCanvasTestHooks(h: BoardCanvasHandle | null): void {
  handle = h;
}

const canvas = () => handle?.getCanvasElement() ?? null;

// One element of each kind, laid out for a 400 x 300 view at zoom 1 centred on (200, 150).
const base = { rotation: 0, zIndex: 1 };
export const SAMPLE_KINDS: Record<string, BoardElement[]> = {
  image: [
    { ...base, id: "img", type: "image", x: 40, y: 60, width: 150, height: 100, src: "missing.png", originalWidth: 150, originalHeight: 100, title: "Unloaded photo" },
    { ...base, id: "ph", type: "image", x: 220, y: 60, width: 150, height: 100, src: "", originalWidth: 150, originalHeight: 100, isPlaceholder: true, rotation: 10 },
    { ...base, id: "loaded", type: "image", x: 120, y: 190, width: 160, height: 90, src: "sample://gradient", originalWidth: 160, originalHeight: 90, mirroredX: true, locked: true },
  ] as BoardElement[],
  note: [
    { ...base, id: "n1", type: "note", x: 20, y: 20, width: 170, height: 200, title: "Groceries", content: "# Plan\n- **eggs** and *milk*\n- bread\nplain text that wraps over lines" },
    { ...base, zIndex: 2, id: "n2", type: "note", x: 210, y: 60, width: 170, height: 120, title: "", content: "Selected sky note", color: "#A6E8FF" },
    { ...base, id: "n3", type: "note", x: 210, y: 200, width: 170, height: 80, title: "Own colour", content: "", color: "#123456" },
  ] as BoardElement[],
  todo: [
    { ...base, id: "t1", type: "todo", x: 30, y: 20, width: 220, height: 160, title: "Tasks", items: [
      { id: "a", text: "Buy paint", completed: true }, { id: "b", text: "Sketch the layout for the hall", completed: false },
      { id: "c", text: "Indented step", completed: false, indent: 1 }] },
    { ...base, id: "t2", type: "todo", x: 270, y: 20, width: 110, height: 108, colorSlotIndex: 4, items: [
      { id: "d", text: "Supercalifragilistic", completed: false }, { id: "e", text: "Done", completed: true }] },
  ] as BoardElement[],
  swatch: [
    { ...base, id: "s1", type: "swatch", x: 40, y: 80, width: 100, height: 100, color: "#ffff00", title: "Yellow" },
    { ...base, id: "s2", type: "swatch", x: 160, y: 80, width: 100, height: 100, color: "#0000ff" },
    { ...base, zIndex: 2, id: "s3", type: "swatch", x: 230, y: 150, width: 120, height: 100, color: "#2c7a7b", locked: true },
  ] as BoardElement[],
  column: [
    { ...base, id: "c1", type: "column", x: 30, y: 20, width: 160, height: 260, title: "Ideas", children: ["x"], padding: 16, titleFontSize: 18 },
    { ...base, id: "c2", type: "column", x: 210, y: 20, width: 160, height: 200, title: "Later", children: ["x", "y"], padding: 16, titleFontSize: 18 },
  ] as BoardElement[],
  link: [
    { ...base, id: "l1", type: "link", x: 20, y: 30, width: 360, height: 72, linkType: "url", label: "Reference site", url: "https://example.com/gallery/paintings/2026" },
    { ...base, id: "l2", type: "link", x: 20, y: 120, width: 360, height: 72, linkType: "board", label: "Kitchen board", targetBoardId: "b2", previewImageSrc: "icon:board" },
    { ...base, id: "l3", type: "link", x: 20, y: 210, width: 200, height: 72, linkType: "url", label: "A label far too long to fit on the card", url: "not a url" },
  ] as BoardElement[],
  connector: [
    { ...base, id: "a", type: "note", x: 20, y: 40, width: 120, height: 80, title: "", content: "From" },
    { ...base, id: "b", type: "note", x: 260, y: 180, width: 120, height: 80, title: "", content: "To" },
    { ...base, zIndex: 2, id: "k1", type: "connector", x: 0, y: 0, width: 1, height: 1, startEndpoint: { kind: "attached", elementId: "a", anchor: "right-center" },
      endEndpoint: { kind: "attached", elementId: "b", anchor: "left-center" }, label: "leads to", arrowDirection: "both", lineThickness: 3 },
    { ...base, zIndex: 2, id: "k2", type: "connector", x: 0, y: 0, width: 1, height: 1, startEndpoint: { kind: "free", x: 30, y: 260 },
      endEndpoint: { kind: "free", x: 200, y: 280 }, lineType: "quadratic", controlPoint: { x: 120, y: 140 }, dashStyle: "dashed", lineColor: "#EF4444" },
  ] as BoardElement[],
  overlays: [
    { ...base, id: "oi", type: "image", x: 30, y: 70, width: 120, height: 90, src: "missing.png", originalWidth: 120, originalHeight: 90, rotation: 15 },
    { ...base, id: "ot", type: "todo", x: 180, y: 20, width: 200, height: 120, items: [{ id: "a", text: "One", completed: false }, { id: "b", text: "Two", completed: false }, { id: "c", text: "Three", completed: false }] },
    { ...base, id: "oc", type: "column", x: 180, y: 160, width: 200, height: 130, title: "Drop here", children: [], padding: 16, titleFontSize: 18 },
    { ...base, zIndex: 2, id: "ok", type: "connector", x: 0, y: 0, width: 1, height: 1, startEndpoint: { kind: "attached", elementId: "oi", anchor: "bottom-center" },
      endEndpoint: { kind: "free", x: 150, y: 280 }, lineType: "quadratic", controlPoint: { x: 40, y: 280 } },
  ] as BoardElement[],
};
const SAMPLE_OVERLAYS: Record<string, OverlayState> = {
  overlays: {
    marquee: { x: 10, y: 200, width: 60, height: 40 },
    todoActiveIds: new Set(["ot"]),
    columnHighlightId: "oc",
    pointerColumnId: "oc",
    hoveredPlusColumnId: "oc",
    todoItemDrag: { todoId: "ot", fromIndex: 0, toIndex: 2 },
    connectors: { showAnchors: true, hovered: { elementId: "oi", anchor: "right-center" }, pointer: { x: 90, y: 110 } },
  },
};
const SAMPLE_SELECTED: Record<string, string[]> = {
  overlays: ["oi", "ok"], note: ["n2"], todo: [], column: ["c2"], link: [], image: [], swatch: ["s2"], connector: [] };

function sampleImage(): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = 160;
  c.height = 90;
  const g = c.getContext("2d")!;
  const grad = g.createLinearGradient(0, 0, 160, 0);
  grad.addColorStop(0, "#d94f30");
  grad.addColorStop(1, "#3060d0");
  g.fillStyle = grad;
  g.fillRect(0, 0, 160, 90);
  g.fillStyle = "#ffffff";
  g.fillRect(10, 10, 30, 30);
  return c;
}

// Drawn once directly, or (fromSprites) a third time, from the element bitmaps the second made.
function renderKind(kind: string, theme: ThemeName, fromSprites = false): HTMLCanvasElement {
  const c = document.createElement("canvas");
  const ctx = c.getContext("2d")!;
  const elements = SAMPLE_KINDS[kind] ?? [];
  const input: FrameInput = {
    cssWidth: 400,
    cssHeight: 300,
    ratio: 1,
    view: { zoom: 1, panX: 200, panY: 150 },
    theme,
    colors: CANVAS_THEMES[theme],
    background: CANVAS_THEMES[theme].canvasBackground,
    grid: { visible: true, size: 20 },
    elements,
    selectedIds: new Set(SAMPLE_SELECTED[kind] ?? []),
    images: new Map([["sample://gradient", sampleImage()]]),
    palettes: { note: DEFAULT_NOTE_PALETTE, todo: DEFAULT_TODO_PALETTE },
    shadows: { overlap: overlapSet(elements), sprites: new ShadowSpriteCache() },
    overlays: SAMPLE_OVERLAYS[kind] ?? null,
    sprites: fromSprites ? new ElementSpriteCache() : null,
  };
  for (let i = 0; i < (fromSprites ? 3 : 1); i++) drawFrame(c, ctx, input);
  return c;
}

async function decodePng(base64: string): Promise<ImageData> {
  const bytes = Uint8Array.from(atob(base64), (ch) => ch.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  const c = document.createElement("canvas");
  c.width = bitmap.width;
  c.height = bitmap.height;
  const ctx = c.getContext("2d")!;
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, c.width, c.height);
}

export const canvasTestApi = {
  mounted: () => canvas() !== null,
  counters: () => ({ ...canvasCounters, drawMs: undefined }),
  drawTimes: (clear = false) => {
    const out = canvasCounters.drawMs.slice();
    if (clear) canvasCounters.drawMs.length = 0;
    return out;
  },
  forceRender: () => handle?.forceRender(),
  // A pixel of the backing store at CSS point (x, y) of the canvas, as [r, g, b, a].
  pixel: (x: number, y: number) => {
    const c = canvas();
    if (!c) return null;
    const r = c.getBoundingClientRect();
    const sx = c.width / Math.max(1, r.width);
    const d = c.getContext("2d")!.getImageData(Math.floor(x * sx), Math.floor(y * sx), 1, 1).data;
    return [d[0], d[1], d[2], d[3]];
  },
  size: () => {
    const c = canvas();
    return c ? { width: c.width, height: c.height, cssWidth: c.getBoundingClientRect().width, cssHeight: c.getBoundingClientRect().height } : null;
  },
  // The mounted canvas's backing store as PNG (base64).
  snapshot: () => canvas()?.toDataURL("image/png").split(",")[1] ?? null,
  // Pixels of one backing-store row from CSS x0 to x1 (exclusive) at CSS y, as [r, g, b, a].
  row: (y: number, x0: number, x1: number) => {
    const c = canvas();
    if (!c) return null;
    const sx = c.width / Math.max(1, c.getBoundingClientRect().width);
    const d = c.getContext("2d")!.getImageData(Math.floor(x0 * sx), Math.floor(y * sx), Math.max(1, Math.floor((x1 - x0) * sx)), 1).data;
    const out: number[][] = [];
    for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2], d[i + 3]]);
    return out;
  },
  // The settings' canvas colour for both themes, set as it is (the settings refuse an empty one,
  // which older stored settings can still hold).
  setStoredCanvasBackground: (value: string) => {
    const st = settingsStore.getState();
    settingsStore.setState({ settings: { ...st.settings, canvasBackground: { light: value, dark: value } } });
  },
  kinds: () => Object.keys(SAMPLE_KINDS),
  renderKind: (kind: string, theme: ThemeName, fromSprites = false) => renderKind(kind, theme, fromSprites).toDataURL("image/png").split(",")[1],
  // Share of pixels whose channels differ by more than 8 from the golden image.
  compareKind: async (kind: string, theme: ThemeName, goldenBase64: string, fromSprites = false) => {
    const golden = await decodePng(goldenBase64);
    const c = renderKind(kind, theme, fromSprites);
    if (golden.width !== c.width || golden.height !== c.height) return 1;
    const now = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let differ = 0;
    for (let i = 0; i < now.length; i += 4) {
      for (let k = 0; k < 4; k++) {
        if (Math.abs(now[i + k] - golden.data[i + k]) > 8) {
          differ++;
          break;
        }
      }
    }
    return differ / (c.width * c.height);
  },
  // Counts the store's viewport writes from now on; read with viewportWrites.
  countViewportWrites: () => {
    stopCounting?.();
    viewportWrites = 0;
    stopCounting = boardStore.subscribe((s, p) => {
      if (s.viewport.zoom !== p.viewport.zoom || s.viewport.panX !== p.viewport.panX || s.viewport.panY !== p.viewport.panY) viewportWrites++;
    });
  },
  viewportWrites: () => viewportWrites,
};
