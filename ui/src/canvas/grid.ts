// The board grid: one repeating tile per major cell, cached, with a per-line fallback where a
// tile would not land on whole device pixels. The tile is made at the size a major cell has on
// screen, so it is laid down pixel for pixel: a tile scaled by the view loses its one-pixel
// lines wherever the resampling steps over them (whole cells of grid missing when zoomed out).
import type { Box } from "../board/geometry";
import { makeSurface, type Surface } from "./surfaces";

export interface GridSpec {
  size: number;
  zoom: number;
  minor: string;
  major: string;
  theme: string;
  multiplier?: number;
}

const TILE_LIMIT = 10;
const TILE_MAX_PIXELS = 2048;
const tiles = new Map<string, CanvasPattern | null>();
const tileSurfaces = new Map<string, Surface>();

// What the tile would be at pixel ratio p and zoom, or null when the fallback must draw the lines.
export function tilePlan(size: number, multiplier: number, p: number, zoom = 1): { pixels: number; lineWidth: number } | null {
  if (!(Number.isInteger(multiplier) && multiplier >= 1 && size > 0)) return null;
  const t = size * multiplier * p * zoom;
  // Zoomed far in, a cell is larger than a surface should be; its few lines are drawn singly.
  if (Math.abs(t - Math.round(t)) > 0.000001 || t > TILE_MAX_PIXELS) return null;
  return { pixels: Math.max(1, Math.round(t)), lineWidth: Math.max(1, Math.round(p)) };
}

function buildTile(pixels: number, lineWidth: number, multiplier: number, showMinor: boolean, minor: string, major: string): Surface | null {
  const made = makeSurface(pixels, pixels);
  if (!made) return null;
  const { surface, ctx } = made;
  const line = (pos: number, color: string) => {
    const at = Math.round(pos) + lineWidth / 2;
    ctx.strokeStyle = color;
    ctx.lineWidth = lineWidth;
    ctx.beginPath();
    ctx.moveTo(at, 0);
    ctx.lineTo(at, pixels);
    ctx.moveTo(0, at);
    ctx.lineTo(pixels, at);
    ctx.stroke();
  };
  if (showMinor) for (let k = 1; k < multiplier; k++) line((k * pixels) / multiplier, minor);
  line(0, major);
  return surface;
}

function tilePattern(ctx: CanvasRenderingContext2D, spec: GridSpec, p: number, multiplier: number): { pattern: CanvasPattern; pixels: number } | null {
  const plan = tilePlan(spec.size, multiplier, p, spec.zoom);
  if (!plan) return null;
  const showMinor = spec.zoom >= 0.5;
  const key = [spec.size, spec.theme, spec.minor, spec.major, multiplier, showMinor ? 1 : 0, plan.pixels, plan.lineWidth].join("|");
  let pattern = tiles.get(key);
  if (pattern === undefined) {
    const surface = buildTile(plan.pixels, plan.lineWidth, multiplier, showMinor, spec.minor, spec.major);
    pattern = surface ? ctx.createPattern(surface as CanvasImageSource, "repeat") : null;
    if (tiles.size >= TILE_LIMIT) {
      const oldest = tiles.keys().next().value as string;
      tiles.delete(oldest);
      tileSurfaces.delete(oldest);
    }
    tiles.set(key, pattern);
    if (surface) tileSurfaces.set(key, surface);
  }
  return pattern ? { pattern, pixels: plan.pixels } : null;
}

// Draws the grid over `rect` (world units) into a context that carries the view transform.
export function drawGrid(ctx: CanvasRenderingContext2D, spec: GridSpec, rect: Box): void {
  if (!(spec.size > 0) || !(spec.zoom > 0)) return;
  const multiplier = spec.multiplier !== undefined && spec.multiplier > 0 ? spec.multiplier : 5;
  const m = ctx.getTransform();
  const a = m.a;
  const pRaw = a / spec.zoom;
  const p = Number.isFinite(pRaw) && pRaw > 0 ? pRaw : 1;
  const tile = tilePattern(ctx, spec, p, multiplier);
  if (tile && typeof tile.pattern.setTransform === "function") {
    const T = spec.size * multiplier;
    const startX = Math.floor(rect.x / T) * T;
    const startY = Math.floor(rect.y / T) * T;
    const endX = Math.ceil((rect.x + rect.width) / T) * T + T;
    const endY = Math.ceil((rect.y + rect.height) / T) * T + T;
    // The tile's origin lands on a whole device pixel; the pattern is scaled back to world units.
    const devX = m.a * startX + m.e;
    const devY = m.d * startY + m.f;
    const snapX = (Math.round(devX) - m.e) / m.a;
    const snapY = (Math.round(devY) - m.f) / m.d;
    const unit = tile.pixels / T; // pixels per world unit of the tile
    tile.pattern.setTransform(new DOMMatrix([1 / unit, 0, 0, 1 / unit, snapX, snapY]));
    ctx.fillStyle = tile.pattern;
    ctx.fillRect(startX, startY, endX - startX, endY - startY);
    return;
  }
  drawGridLines(ctx, spec, rect, multiplier, a);
}

function drawGridLines(ctx: CanvasRenderingContext2D, spec: GridSpec, rect: Box, multiplier: number, a: number): void {
  const scale = Number.isFinite(a) && a > 0 ? a : spec.zoom;
  const width = Math.max(1, Math.round(Math.min(10, 1 / spec.zoom) * scale)) / scale;
  const devWidth = width * scale;
  const m = ctx.getTransform();
  const snap = (pos: number, origin: number) => {
    const dev = pos * scale + origin;
    const snapped = Math.round(dev - devWidth / 2) + devWidth / 2;
    return (snapped - origin) / scale;
  };
  const step = spec.size;
  const majorStep = step * multiplier;
  const x0 = rect.x;
  const x1 = rect.x + rect.width;
  const y0 = rect.y;
  const y1 = rect.y + rect.height;
  // Too many lines to be seen apart: draw none rather than millions.
  if ((x1 - x0) / step > 20000 || (y1 - y0) / step > 20000) return;
  ctx.lineWidth = width;
  const isMajor = (k: number) => Math.abs(k % multiplier) < 1e-9;
  const pass = (major: boolean) => {
    ctx.strokeStyle = major ? spec.major : spec.minor;
    ctx.beginPath();
    for (let k = Math.ceil(x0 / step); k * step <= x1; k++) {
      if (isMajor(k) !== major) continue;
      const x = snap(k * step, m.e);
      ctx.moveTo(x, y0);
      ctx.lineTo(x, y1);
    }
    for (let k = Math.ceil(y0 / step); k * step <= y1; k++) {
      if (isMajor(k) !== major) continue;
      const y = snap(k * step, m.f);
      ctx.moveTo(x0, y);
      ctx.lineTo(x1, y);
    }
    ctx.stroke();
  };
  if (spec.zoom >= 0.5) pass(false);
  void majorStep;
  pass(true);
}
