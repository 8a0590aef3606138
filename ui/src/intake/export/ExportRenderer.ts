// The board drawn once onto an offscreen canvas with the canvas's own element renderers, and that
// picture encoded as PNG or JPEG, or placed on the one page of a PDF.
import type { BoardElement } from "../../editing/schema";
import { rotatedBounds, type Box } from "../../canvas/culling";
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
// The PDF writer decodes the PNG again and re-compresses it on the page's thread: a 92.5 M pixel
// picture took 32 s and 2 GiB here, one near the canvas limit blocked the page for over two minutes.
export const MAX_PDF_PIXELS = 92_600_000;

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
  let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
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
  const base = (name && name.length > 0 ? name : "Untitled Board").replace(/[<>:"/\\|?*]/g, "_").trim() || "board";
  return `${base}.${format === "jpeg" ? "jpg" : format}`;
}

class Aborted extends Error {}

export async function renderBoard(elements: readonly BoardElement[], input: RenderInput, env: RendererEnv = BROWSER_RENDERER): Promise<ExportCanvas | null> {
  const progress = input.onProgress ?? (() => {});
  progress(0);
  await env.loadFonts();
  const bounds = exportBounds(elements, input.padding ?? EXPORT_PADDING);
  if (!bounds) return null;
  const scale = input.scale;
  const size = pictureSize(bounds, scale);
  const maxPixels = Math.min(MAX_EXPORT_PIXELS, input.maxPixels ?? MAX_EXPORT_PIXELS);
  if (size.width * size.height > maxPixels) throw new ExportTooLargeError(scale, largestScale(bounds, maxPixels));
  const canvas = env.createCanvas(size.width, size.height);
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | null;
  if (!ctx) throw new Error("Failed to render board to canvas");
  const colors = CANVAS_THEMES[input.theme];
  progress(10);
  ctx.save();
  ctx.scale(scale, scale);
  if (!input.transparent) {
    ctx.fillStyle = input.background ?? colors.canvasBackground;
    ctx.fillRect(0, 0, bounds.width, bounds.height);
  }
  ctx.translate(-bounds.x, -bounds.y);
  if (input.grid?.visible) {
    drawGrid(ctx, { size: input.grid.size, zoom: 1, minor: colors.grid, major: colors.gridMajor, theme: input.theme }, bounds);
  }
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
  try {
    for (let i = 0; i < order.length; i += EXPORT_BATCH) {
      if (input.signal?.aborted) throw new Aborted();
      for (const e of order.slice(i, i + EXPORT_BATCH)) drawElement(ctx, e, base);
      progress(10 + Math.round((Math.min(order.length, i + EXPORT_BATCH) / order.length) * 50));
      if (i + EXPORT_BATCH < order.length) await env.pause();
    }
  } catch (e) {
    if (e instanceof Aborted) return null;
    throw e;
  } finally {
    ctx.restore();
  }
  if (input.signal?.aborted) return null;
  progress(60);
  return canvas;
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

// One page of (width × 72 / 96) by (height × 72 / 96) points with the PNG filling it.
export async function pngToPdf(png: Uint8Array, width: number, height: number, progress: (p: number) => void = () => {}): Promise<Uint8Array> {
  progress(65);
  const { PDFDocument } = await import("pdf-lib");
  progress(70);
  const doc = await PDFDocument.create();
  progress(80);
  const w = (width * 72) / 96;
  const h = (height * 72) / 96;
  const page = doc.addPage([w, h]);
  const image = await doc.embedPng(png);
  page.drawImage(image, { x: 0, y: 0, width: w, height: h });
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
  const canvas = await renderBoard(
    elements,
    {
      ...input,
      scale: options.scale,
      padding: options.padding ?? EXPORT_PADDING,
      transparent,
      grid: { visible: options.includeGrid, size: input.gridSize ?? 20 },
      maxPixels: options.format === "pdf" ? MAX_PDF_PIXELS : MAX_EXPORT_PIXELS,
    },
    env,
  );
  if (!canvas) return null;
  if (options.format === "pdf") {
    const png = await encode(canvas, "png");
    return { bytes: await pngToPdf(png, canvas.width, canvas.height, input.onProgress), type: "application/pdf" };
  }
  const bytes = await encode(canvas, options.format, options.quality);
  input.onProgress?.(100);
  return { bytes, type: options.format === "png" ? "image/png" : "image/jpeg" };
}
