// The board drawn onto an offscreen canvas with the canvas's own element renderers, and that
// picture encoded as PNG or JPEG, or placed on the one page of a PDF. A PDF's picture is drawn in
// bands and compressed band by band, so the whole picture never exists in the page at once.
import type { BoardElement } from "../../board/schema";
import { withoutControlCharacters } from "../../platform/validation";
import { CULL_MARGIN, isVisible } from "../../canvas/culling";
import { rotatedBounds, type Box } from "../../board/geometry";
import { loadCanvasFonts } from "../../canvas/fontLoading";
import { drawGrid } from "../../canvas/grid";
import { drawElement } from "../../canvas/render/elements";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE, type ThemeName } from "../../canvas/render/colors";
import type { ImageMap, RenderOptions } from "../../canvas/render/context";
import { CANVAS_THEMES } from "../../canvas/render/theme";

export type ExportFormat = "png" | "jpeg" | "pdf";
export const EXPORT_PADDING = 20;
export const EXPORT_BATCH = 10;
// WebKitGTK leaves a canvas of more pixels than 16,384 × 16,384 blank without an error.
export const MAX_EXPORT_PIXELS = 16_384 * 16_384;
// A PDF's picture is drawn this many pixels at a time (64 MiB of canvas), each band's pixels
// compressed before the next band is drawn.
export const PDF_BAND_PIXELS = 4096 * 4096;
// Rows read back from the band canvas at a time (a few MiB each).
const READ_ROWS = 128;

export interface ExportOptions {
  format: ExportFormat;
  quality?: number;
  scale: number;
  transparent: boolean;
  includeGrid: boolean;
  padding?: number;
}

export interface RenderInput {
  theme: ThemeName;
  images: ImageMap;
  scale: number;
  padding?: number;
  transparent?: boolean;
  background?: string;
  grid?: { visible: boolean; size: number };
  onProgress?: (percent: number) => void;
  signal?: AbortSignal;
  maxPixels?: number;
}

export type ExportCanvas = HTMLCanvasElement | OffscreenCanvas;

export interface RendererEnv {
  createCanvas(width: number, height: number): ExportCanvas;
  loadFonts(): Promise<void>;
  pause(): Promise<void>;
}

export const BROWSER_RENDERER: RendererEnv = {
  createCanvas(width, height) {
    const c = document.createElement("canvas");
    c.width = width;
    c.height = height;
    return c;
  },
  loadFonts: loadCanvasFonts,
  pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
};

export class ExportTooLargeError extends Error {
  constructor(
    readonly scale: number,
    readonly largest: number,
  ) {
    super(
      largest > 0
        ? `The picture would be too large at ${scale}x. The largest scale that fits is ${largest}x.`
        : "This board is too large to export as one picture.",
    );
    this.name = "ExportTooLargeError";
  }
}

export function exportBounds(elements: readonly BoardElement[], padding = EXPORT_PADDING): Box | null {
  if (elements.length === 0) return null;
  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity;
  for (const e of elements) {
    const b = rotatedBounds(e.rotation === 360 ? { ...e, rotation: 0 } : e);
    minX = Math.min(minX, b.x);
    minY = Math.min(minY, b.y);
    maxX = Math.max(maxX, b.x + b.width);
    maxY = Math.max(maxY, b.y + b.height);
  }
  return { x: minX - padding, y: minY - padding, width: maxX - minX + 2 * padding, height: maxY - minY + 2 * padding };
}

export const pictureSize = (b: Box, scale: number) => ({ width: Math.ceil(b.width * scale), height: Math.ceil(b.height * scale) });

// The largest scale in steps of 0.1 whose picture WebKitGTK still draws; 0 when none does.
export function largestScale(b: Box, maxPixels = MAX_EXPORT_PIXELS): number {
  for (let tenths = 30; tenths >= 1; tenths--) {
    const s = pictureSize(b, tenths / 10);
    if (s.width * s.height <= maxPixels) return tenths / 10;
  }
  return 0;
}

export function exportFileName(name: string | null | undefined, format: ExportFormat): string {
  const base =
    withoutControlCharacters(name && name.length > 0 ? name : "Untitled Board")
      .replace(/[<>:"/\\|?*]/g, "_")
      .trim() || "board";
  return `${base}.${format === "jpeg" ? "jpg" : format}`;
}

interface Scene {
  bounds: Box;
  scale: number;
  size: { width: number; height: number };
  colors: (typeof CANVAS_THEMES)[ThemeName];
  order: BoardElement[];
  base: RenderOptions;
}

// Fonts, bounds and the drawing order; null without elements. Throws when the picture is too large.
async function prepareScene(elements: readonly BoardElement[], input: RenderInput, env: RendererEnv): Promise<Scene | null> {
  await env.loadFonts();
  const bounds = exportBounds(elements, input.padding ?? EXPORT_PADDING);
  if (!bounds) return null;
  const scale = input.scale;
  const size = pictureSize(bounds, scale);
  const maxPixels = Math.min(MAX_EXPORT_PIXELS, input.maxPixels ?? MAX_EXPORT_PIXELS);
  if (size.width * size.height > maxPixels) throw new ExportTooLargeError(scale, largestScale(bounds, maxPixels));
  const colors = CANVAS_THEMES[input.theme];
  const order = [...elements].sort((a, b) => a.zIndex - b.zIndex);
  const byId = new Map(elements.map((e) => [e.id, e]));
  const base: RenderOptions = {
    selected: false,
    zoom: 1,
    ratio: scale,
    theme: input.theme,
    colors,
    images: input.images,
    elements,
    byId,
    palettes: { note: DEFAULT_NOTE_PALETTE, todo: DEFAULT_TODO_PALETTE },
  };
  return { bounds, scale, size, colors, order, base };
}

// Draws the picture's rows from `top` (device pixels) onto the context, whose first row becomes
// that row; only elements that touch those rows (widened as the canvas culls) are drawn. Progress
// runs from `from` to `to` over the batches. False when aborted.
async function drawScene(
  ctx: CanvasRenderingContext2D,
  scene: Scene,
  input: RenderInput,
  env: RendererEnv,
  band: { top: number; rows: number } | null,
  from: number,
  to: number,
): Promise<boolean> {
  const { bounds, scale, colors } = scene;
  const progress = input.onProgress ?? (() => {});
  let order = scene.order;
  if (band) {
    const rect = {
      x: bounds.x - CULL_MARGIN,
      width: bounds.width + 2 * CULL_MARGIN,
      y: bounds.y + band.top / scale - CULL_MARGIN,
      height: band.rows / scale + 2 * CULL_MARGIN,
    };
    order = order.filter((e) => isVisible(e, rect, scene.base.elements, scene.base.byId));
  }
  ctx.save();
  if (band) {
    // The band canvas is reused: the last row and column, only partly covered, must not keep the
    // previous band's pixels.
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, scene.size.width, band.rows);
    ctx.setTransform(1, 0, 0, 1, 0, -band.top);
  }
  ctx.scale(scale, scale);
  if (!input.transparent) {
    ctx.fillStyle = input.background ?? colors.canvasBackground;
    ctx.fillRect(0, 0, bounds.width, bounds.height);
  }
  ctx.translate(-bounds.x, -bounds.y);
  if (input.grid?.visible) {
    drawGrid(ctx, { size: input.grid.size, zoom: 1, minor: colors.grid, major: colors.gridMajor, theme: input.theme }, bounds);
  }
  try {
    for (let i = 0; i < order.length; i += EXPORT_BATCH) {
      if (input.signal?.aborted) return false;
      for (const e of order.slice(i, i + EXPORT_BATCH)) drawElement(ctx, e, scene.base);
      progress(from + Math.round((Math.min(order.length, i + EXPORT_BATCH) / order.length) * (to - from)));
      if (i + EXPORT_BATCH < order.length) await env.pause();
    }
  } finally {
    ctx.restore();
  }
  return !input.signal?.aborted;
}

export async function renderBoard(elements: readonly BoardElement[], input: RenderInput, env: RendererEnv = BROWSER_RENDERER): Promise<ExportCanvas | null> {
  const progress = input.onProgress ?? (() => {});
  progress(0);
  const scene = await prepareScene(elements, input, env);
  if (!scene) return null;
  const canvas = env.createCanvas(scene.size.width, scene.size.height);
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | null;
  if (!ctx) throw new Error("Failed to render board to canvas");
  progress(10);
  if (!(await drawScene(ctx, scene, input, env, null, 10, 60))) return null;
  progress(60);
  return canvas;
}

async function collect(readable: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  let length = 0;
  const reader = readable.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(value);
    length += value.length;
  }
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) (out.set(p, at), (at += p.length));
  return out;
}

// The picture's pixels as one zlib stream of 8-bit RGB rows (a PDF image's FlateDecode data),
// drawn and compressed band by band. The background is always drawn for a PDF, so the picture is
// opaque and its alpha is left out.
export async function renderPdfPixels(
  elements: readonly BoardElement[],
  input: RenderInput,
  env: RendererEnv = BROWSER_RENDERER,
  bandPixels = PDF_BAND_PIXELS,
): Promise<{ width: number; height: number; data: Uint8Array } | null> {
  const progress = input.onProgress ?? (() => {});
  progress(0);
  const scene = await prepareScene(elements, { ...input, transparent: false }, env);
  if (!scene) return null;
  const { width, height } = scene.size;
  const rows = Math.max(1, Math.min(height, Math.floor(bandPixels / width)));
  const canvas = env.createCanvas(width, rows);
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D | null;
  if (!ctx) throw new Error("Failed to render board to canvas");
  progress(10);
  const deflate = new CompressionStream("deflate");
  const writer = deflate.writable.getWriter();
  const compressed = collect(deflate.readable as ReadableStream<Uint8Array>);
  try {
    for (let top = 0; top < height; top += rows) {
      const n = Math.min(rows, height - top);
      const from = 10 + Math.round((top / height) * 50);
      const to = 10 + Math.round(((top + n) / height) * 50);
      if (!(await drawScene(ctx, scene, { ...input, transparent: false }, env, { top, rows: n }, from, to))) {
        await writer.abort().catch(() => {});
        await compressed.catch(() => {});
        return null;
      }
      for (let r = 0; r < n; r += READ_ROWS) {
        const k = Math.min(READ_ROWS, n - r);
        const rgba = ctx.getImageData(0, r, width, k).data;
        const rgb = new Uint8Array(width * k * 3);
        for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
          rgb[o] = rgba[i];
          rgb[o + 1] = rgba[i + 1];
          rgb[o + 2] = rgba[i + 2];
        }
        await writer.write(rgb);
      }
    }
    await writer.close();
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
  const data = await compressed;
  progress(60);
  return { width, height, data };
}

export async function encodeCanvas(canvas: ExportCanvas, format: "png" | "jpeg", quality?: number): Promise<Uint8Array> {
  const type = format === "png" ? "image/png" : "image/jpeg";
  const q = format === "jpeg" ? (typeof quality === "number" && Number.isFinite(quality) ? Math.min(1, Math.max(0, quality)) : 0.92) : undefined;
  let blob: Blob | null;
  if ("convertToBlob" in canvas) blob = await canvas.convertToBlob({ type, quality: q });
  else blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, q));
  if (!blob) throw new Error("Failed to create blob from canvas");
  return new Uint8Array(await blob.arrayBuffer());
}

// One page of (width × 72 / 96) by (height × 72 / 96) points with the picture filling it.
export async function pixelsToPdf(pixels: { width: number; height: number; data: Uint8Array }, progress: (p: number) => void = () => {}): Promise<Uint8Array> {
  progress(65);
  const { PDFDocument, concatTransformationMatrix, drawObject, popGraphicsState, pushGraphicsState } = await import("pdf-lib");
  progress(70);
  const doc = await PDFDocument.create();
  progress(80);
  const { width, height, data } = pixels;
  const w = (width * 72) / 96;
  const h = (height * 72) / 96;
  const page = doc.addPage([w, h]);
  // The pixels are already compressed: the stream carries them as they are.
  const image = doc.context.register(
    doc.context.stream(data, {
      Type: "XObject",
      Subtype: "Image",
      Width: width,
      Height: height,
      ColorSpace: "DeviceRGB",
      BitsPerComponent: 8,
      Filter: "FlateDecode",
    }),
  );
  const name = page.node.newXObject("Image", image);
  page.pushOperators(pushGraphicsState(), concatTransformationMatrix(w, 0, 0, h, 0, 0), drawObject(name), popGraphicsState());
  progress(95);
  const bytes = await doc.save();
  progress(100);
  return bytes;
}

export interface ExportedFile {
  bytes: Uint8Array;
  type: string;
}

export async function exportBoardFile(
  elements: readonly BoardElement[],
  options: ExportOptions,
  input: Omit<RenderInput, "scale" | "transparent" | "grid" | "padding" | "maxPixels"> & { gridSize?: number },
  env: RendererEnv = BROWSER_RENDERER,
  encode: typeof encodeCanvas = encodeCanvas,
): Promise<ExportedFile | null> {
  const transparent = options.format === "png" && options.transparent;
  const renderInput: RenderInput = {
    ...input,
    scale: options.scale,
    padding: options.padding ?? EXPORT_PADDING,
    transparent,
    grid: { visible: options.includeGrid, size: input.gridSize ?? 20 },
    maxPixels: MAX_EXPORT_PIXELS,
  };
  if (options.format === "pdf") {
    const pixels = await renderPdfPixels(elements, renderInput, env);
    return pixels ? { bytes: await pixelsToPdf(pixels, input.onProgress), type: "application/pdf" } : null;
  }
  const canvas = await renderBoard(elements, renderInput, env);
  if (!canvas) return null;
  const bytes = await encode(canvas, options.format, options.quality);
  input.onProgress?.(100);
  return { bytes, type: options.format === "png" ? "image/png" : "image/jpeg" };
}
