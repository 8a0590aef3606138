// What every renderer is given besides the element.
import type { BoardElement } from "../../board/schema";
import type { PaletteSlot, ThemeName } from "./colors";
import type { CanvasThemeColors } from "./theme";
import type { ElementIndex } from "../../board/anchors";

import type { LoadedImage as DecodedImage } from "../images/types";
import type { Framed } from "../images/FramedPictures";

// A decoded image (an image element in the page) or a drawable surface.
export type LoadedImage = DecodedImage | ImageBitmap | HTMLCanvasElement | OffscreenCanvas;
export type ImageMap = ReadonlyMap<string, LoadedImage>;

export interface RenderOptions {
  selected: boolean;
  zoom: number;
  ratio: number; // the backing store's ratio
  theme: ThemeName;
  colors: CanvasThemeColors;
  images: ImageMap;
  editingTodoId?: string | null;
  editingColumnId?: string | null;
  elements: readonly BoardElement[];
  byId?: ElementIndex;
  palettes: { note: readonly PaletteSlot[]; todo: readonly PaletteSlot[] };
  // The bitmap to draw for an image at a needed source width (a smaller copy when one is ready).
  chooseBitmap?: (src: string, image: DecodedImage, neededWidth: number) => DecodedImage | ImageBitmap;
  // Small pictures with their outline drawn in, at the drawn size (pictures drawn in a plain run only).
  framed?: FramedSource | null;
  // Kept bitmaps of upright text-heavy elements, and where world (0, 0) lies in device pixels.
  sprites?: SpriteDrawer | null;
  origin?: { x: number; y: number };
}

export type Ctx = CanvasRenderingContext2D;

// Framed copies of small pictures (images/FramedPictures.ts).
export interface FramedSource {
  get(source: CanvasImageSource, drawnWidth: number, drawnHeight: number, line: number, color: string): Framed | undefined;
}

// The kept bitmaps (the element sprite cache): draws the element from its bitmap and answers true,
// or answers false and the renderer draws it itself.
export interface SpriteDrawer {
  draw(ctx: Ctx, e: BoardElement, o: RenderOptions, origin: { x: number; y: number }, draw: (ctx: Ctx, e: BoardElement, o: RenderOptions) => void): boolean;
}

export function roundRectPath(ctx: Ctx, x: number, y: number, w: number, h: number, r: number | [number, number, number, number]): void {
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, r);
    return;
  }
  const [tl, tr, br, bl] = typeof r === "number" ? [r, r, r, r] : r;
  ctx.moveTo(x + tl, y);
  ctx.lineTo(x + w - tr, y);
  ctx.arcTo(x + w, y, x + w, y + tr, tr);
  ctx.lineTo(x + w, y + h - br);
  ctx.arcTo(x + w, y + h, x + w - br, y + h, br);
  ctx.lineTo(x + bl, y + h);
  ctx.arcTo(x, y + h, x, y + h - bl, bl);
  ctx.lineTo(x, y + tl);
  ctx.arcTo(x, y, x + tl, y, tl);
  ctx.closePath();
}

export function naturalWidth(img: LoadedImage): number {
  return "naturalWidth" in img ? img.naturalWidth : img.width;
}
export function naturalHeight(img: LoadedImage): number {
  return "naturalHeight" in img ? img.naturalHeight : img.height;
}
export const drawable = (img: unknown) => img as CanvasImageSource;

export function isReady(img: LoadedImage | undefined): img is LoadedImage {
  if (!img) return false;
  if ("complete" in img && !img.complete) return false;
  return naturalWidth(img) > 0;
}
