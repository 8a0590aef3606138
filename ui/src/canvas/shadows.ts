// Shadows of overlapping elements: nine-slice halo sprites for the rounded kinds, the context's
// own shadow for the rest.
import type { BoardElement } from "../board/schema";
import { makeSurface, type Surface } from "./surfaces";
import { rendererOf } from "./render/kindRenderers";

export const SHADOW_COLOR = "rgba(0, 0, 0, 0.15)";
const SPRITE_LIMIT = 16;
const MAX_SURFACE = 1024;
const UNAVAILABLE_MS = 10_000;

export interface Sprite {
  surface: Surface;
  spread: number;
  slice: number;
  minExtent: number;
  offset: number;
}

export function quarter(v: number): number {
  return Math.round(v * 4) / 4;
}

// Sprite parameters in backing-store pixels, or null where no sprite can be used.
// The shadow belongs to the element: 8 board units of blur and 2 of drop, scaled with it. (Grown as
// the view zoomed out, a board of small overlapping pictures at fit cast halos tens of times their
// size, and blurring those took seconds a frame.)
export function spriteGeometry(radius: number, outset: number, zoom: number, ratio: number) {
  const blur = quarter(8 * zoom * ratio);
  if (!(blur > 0) || !Number.isFinite(blur)) return null;
  const o = zoom * ratio;
  const corner = radius > 0 ? Math.round(radius * o + outset * ratio) : 0;
  const offset = (blur * 2) / 8;
  const spread = Math.ceil(1.5 * blur) + 1;
  const side = 2 * corner + 2 * spread + 1;
  const surface = side + 2 * spread;
  return { blur, corner, offset, spread, side, surface, slice: corner + 2 * spread };
}

// Which elements take a sprite, with their corner radius and outset.
export function spriteShape(e: BoardElement, selected: boolean): { radius: number; outset: number } | null {
  if (selected) return null;
  return rendererOf(e.type)?.shadow(e) ?? null;
}

function roundedSquare(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, x: number, y: number, side: number, r: number) {
  ctx.beginPath();
  if (r > 0 && typeof ctx.roundRect === "function") ctx.roundRect(x, y, side, side, r);
  else ctx.rect(x, y, side, side);
}

export class ShadowSpriteCache {
  private readonly sprites = new Map<string, Sprite>();
  private readonly unavailable = new Map<string, number>();
  constructor(private readonly now: () => number = () => performance.now()) {}

  get size(): number {
    return this.sprites.size;
  }

  clear(): void {
    this.sprites.clear();
  }

  // A sprite for (corner, blur, colour), built once; null while it is marked unavailable.
  sprite(corner: number, blur: number, colour: string): Sprite | null {
    const key = `${corner}|${blur}|${colour}`;
    const hit = this.sprites.get(key);
    if (hit) {
      this.sprites.delete(key);
      this.sprites.set(key, hit);
      return hit;
    }
    const failedAt = this.unavailable.get(key);
    if (failedAt !== undefined && this.now() - failedAt < UNAVAILABLE_MS) return null;
    const built = this.build(corner, blur, colour);
    if (!built) {
      this.unavailable.set(key, this.now());
      return null;
    }
    this.unavailable.delete(key);
    if (this.sprites.size >= SPRITE_LIMIT) this.sprites.delete(this.sprites.keys().next().value as string);
    this.sprites.set(key, built);
    return built;
  }

  private build(corner: number, blur: number, colour: string): Sprite | null {
    const spread = Math.ceil(1.5 * blur) + 1;
    const side = 2 * corner + 2 * spread + 1;
    const total = side + 2 * spread;
    if (total > MAX_SURFACE) return null;
    const made = makeSurface(total, total);
    if (!made) return null;
    const { surface, ctx } = made;
    const offset = (blur * 2) / 8;
    // The square is drawn far off the surface; only its shadow lands at (spread, spread).
    const away = total + side + 10;
    ctx.shadowColor = colour;
    ctx.shadowBlur = blur;
    ctx.shadowOffsetX = away + spread;
    ctx.shadowOffsetY = away + spread;
    ctx.fillStyle = "#000";
    roundedSquare(ctx, -away, -away, side, corner);
    ctx.fill();
    ctx.shadowColor = "transparent";
    // Cut out where the element itself will be (moved up by the offset), leaving the halo.
    ctx.globalCompositeOperation = "destination-out";
    roundedSquare(ctx, spread, spread - offset, side, corner);
    ctx.fill();
    ctx.globalCompositeOperation = "source-over";
    if ("isContextLost" in ctx && typeof ctx.isContextLost === "function" && ctx.isContextLost()) {
      this.clear();
      return null;
    }
    return { surface, spread, slice: corner + 2 * spread, minExtent: side, offset };
  }
}

// Draws the halo around (x, y, w, h) in world units as eight slices; false when the sprite cannot
// serve (the caller then uses the context shadow).
export function drawSpriteShadow(
  ctx: CanvasRenderingContext2D,
  cache: ShadowSpriteCache,
  e: { x: number; y: number; width: number; height: number },
  shape: { radius: number; outset: number },
  zoom: number,
  ratio: number,
): boolean {
  const g = spriteGeometry(shape.radius, shape.outset, zoom, ratio);
  if (!g) return false;
  const s = cache.sprite(g.corner, g.blur, SHADOW_COLOR);
  if (!s) return false;
  const o = zoom * ratio;
  const devW = e.width * o + 2 * shape.outset * ratio;
  const devH = e.height * o + 2 * shape.outset * ratio;
  if (devW < s.minExtent || devH < s.minExtent) return false;
  const total = s.minExtent + 2 * s.spread;
  const ox = e.x - (shape.outset * ratio + s.spread) / o;
  const oy = e.y - (shape.outset * ratio + s.spread) / o + s.offset / o;
  const fullW = devW + 2 * s.spread; // device pixels covered
  const fullH = devH + 2 * s.spread;
  const sl = s.slice;
  const midSrc = sl; // the single middle pixel
  const xs = [
    { sx: 0, sw: sl, dx: 0, dw: sl },
    { sx: midSrc, sw: 1, dx: sl, dw: fullW - 2 * sl },
    { sx: total - sl, sw: sl, dx: fullW - sl, dw: sl },
  ];
  const ys = [
    { sy: 0, sh: sl, dy: 0, dh: sl },
    { sy: midSrc, sh: 1, dy: sl, dh: fullH - 2 * sl },
    { sy: total - sl, sh: sl, dy: fullH - sl, dh: sl },
  ];
  for (let i = 0; i < 3; i++) {
    for (let j = 0; j < 3; j++) {
      if (i === 1 && j === 1) continue;
      const a = xs[i];
      const b = ys[j];
      if (a.dw <= 0 || b.dh <= 0) continue;
      ctx.drawImage(s.surface as CanvasImageSource, a.sx, b.sy, a.sw, b.sh, ox + a.dx / o, oy + b.dy / o, a.dw / o, b.dh / o);
    }
  }
  return true;
}

// Below a device pixel of blur (a drop of a quarter of one) a shadow cannot be seen: a zoomed-out
// board draws none, and its pictures stay plain copies.
export function shadowsShow(zoom: number, ratio: number): boolean {
  return 8 * zoom * ratio >= 1;
}

export function withContextShadow(ctx: CanvasRenderingContext2D, zoom: number, ratio: number, draw: () => void): void {
  ctx.shadowColor = SHADOW_COLOR;
  ctx.shadowBlur = 8 * zoom * ratio;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 2 * zoom * ratio;
  try {
    draw();
  } finally {
    ctx.shadowColor = "transparent";
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }
}
