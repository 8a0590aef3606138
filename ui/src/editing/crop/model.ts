// The crop of an image element: a rectangle in fractions of the natural picture, its presets, the
// fitting to a ratio, the drags of the crop dialog, and what applying a crop does to the element.
import type { ImageElement } from "../../board/schema";

export interface Crop { x: number; y: number; width: number; height: number }
export const WHOLE: Crop = { x: 0, y: 0, width: 1, height: 1 };
export const MIN_CROP = 0.01;
export const CENTRED: Crop = { x: 0.125, y: 0.125, width: 0.75, height: 0.75 };

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function normalizeCrop(c: unknown): Crop {
  const r = c as Partial<Crop> | null;
  if (!r || typeof r !== "object" || !finite(r.x) || !finite(r.y) || !finite(r.width) || !finite(r.height)) return { ...WHOLE };
  const x = clamp(r.x, 0, 0.99);
  const y = clamp(r.y, 0, 0.99);
  return { x, y, width: clamp(r.width, MIN_CROP, 1 - x), height: clamp(r.height, MIN_CROP, 1 - y) };
}

export const isCropped = (c: unknown) => {
  const n = normalizeCrop(c);
  return n.x !== 0 || n.y !== 0 || n.width !== 1 || n.height !== 1;
};

export type PresetId = "free" | "original" | "1:1" | "4:5" | "3:2" | "4:3" | "16:9" | "a-series" | "2.39:1" | "21:9" | "custom";
export type Orientation = "landscape" | "portrait";
export interface Preset { id: PresetId; ratio: number | null; landscape: string; portrait: string }

export const PRESETS: readonly Preset[] = [
  { id: "free", ratio: null, landscape: "Free", portrait: "Free" },
  { id: "original", ratio: null, landscape: "Original", portrait: "Original" },
  { id: "1:1", ratio: 1, landscape: "1:1", portrait: "1:1" },
  { id: "4:5", ratio: 5 / 4, landscape: "5:4", portrait: "4:5" },
  { id: "3:2", ratio: 3 / 2, landscape: "3:2", portrait: "2:3" },
  { id: "4:3", ratio: 4 / 3, landscape: "4:3", portrait: "3:4" },
  { id: "16:9", ratio: 16 / 9, landscape: "16:9", portrait: "9:16" },
  { id: "a-series", ratio: Math.SQRT2, landscape: "√2:1", portrait: "1:√2" },
  { id: "2.39:1", ratio: 2.39, landscape: "2.39:1", portrait: "1:2.39" },
  { id: "21:9", ratio: 21 / 9, landscape: "21:9", portrait: "9:21" },
  { id: "custom", ratio: null, landscape: "Custom", portrait: "Custom" },
];
export const presetOf = (id: PresetId) => PRESETS.find((p) => p.id === id)!;

// The custom ratio, kept between dialogs.
export interface Ratio { width: number; height: number }
export const CUSTOM_KEY = "tobrel-crop-custom-ratio";
export const DEFAULT_CUSTOM: Ratio = { width: 5, height: 7 };
export const validRatio = (r: Partial<Ratio> | null | undefined): r is Ratio =>
  !!r && finite(r.width) && finite(r.height) && r.width > 0 && r.height > 0 && r.width <= 10_000 && r.height <= 10_000;

export function loadCustomRatio(storage: Pick<Storage, "getItem"> | null): Ratio {
  try {
    const raw = storage?.getItem(CUSTOM_KEY);
    const parsed = raw ? (JSON.parse(raw) as Partial<Ratio>) : null;
    return validRatio(parsed) ? { width: parsed.width, height: parsed.height } : { ...DEFAULT_CUSTOM };
  } catch {
    return { ...DEFAULT_CUSTOM };
  }
}
export function storeCustomRatio(storage: Pick<Storage, "setItem"> | null, r: Ratio): void {
  if (!validRatio(r)) return;
  try {
    storage?.setItem(CUSTOM_KEY, JSON.stringify({ width: r.width, height: r.height }));
  } catch {
    // A full or refused storage only loses the remembered ratio.
  }
}

// A typed custom value: trimmed, the first comma read as the decimal point.
export function parseRatioField(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

// The picture's size as the dialog measures it.
export function pictureSize(e: Pick<ImageElement, "originalWidth" | "originalHeight">, natural?: { width: number; height: number } | null): { W: number; H: number } {
  const pick = (own: number | undefined, loaded: number | undefined) => (own && own > 0 ? own : loaded && loaded > 0 ? loaded : 1);
  return { W: pick(e.originalWidth, natural?.width), H: pick(e.originalHeight, natural?.height) };
}

// Width over height of the visible pixels the choice asks for, or null for none.
export function targetRatio(id: PresetId, orientation: Orientation, custom: Ratio | null, W: number, H: number): number | null {
  if (id === "free") return null;
  if (id === "custom") return custom && validRatio(custom) ? custom.width / custom.height : null;
  let r: number | null;
  if (id === "original") {
    const P = W / H;
    r = Number.isFinite(P) && P > 0 ? Math.max(P, 1 / P) : null;
  } else r = presetOf(id).ratio;
  if (r === null) return null;
  return orientation === "portrait" ? 1 / r : r;
}

// Pixel ratio to the ratio of crop fractions.
export const fractionRatio = (pixelRatio: number, W: number, H: number) => (pixelRatio * H) / W;

// Keeps the area and the centre, takes the fraction ratio t, stays inside the picture.
export function fitCrop(c: Crop, t: number): Crop {
  if (!(t > 0) || !Number.isFinite(t)) return normalizeCrop(c);
  const area = c.width * c.height;
  const cx = c.x + c.width / 2;
  const cy = c.y + c.height / 2;
  let h = Math.sqrt(area / t);
  let w = t * h;
  const k = Math.min(1, 1 / w, 1 / h);
  w *= k;
  h *= k;
  return normalizeCrop({ x: Math.min(Math.max(0, cx - w / 2), 1 - w), y: Math.min(Math.max(0, cy - h / 2), 1 - h), width: w, height: h });
}

export type DragTarget = "move" | "nw" | "ne" | "sw" | "se";

// One drag step from the crop at the press; dx, dy in fractions of the frame; t the locked
// fraction ratio or null.
export function dragCrop(start: Crop, target: DragTarget, dx: number, dy: number, t: number | null): Crop {
  const c = start;
  if (target === "move") return normalizeCrop({ ...c, x: clamp(c.x + dx, 0, 1 - c.width), y: clamp(c.y + dy, 0, 1 - c.height) });
  const left = target === "nw" || target === "sw";
  const top = target === "nw" || target === "ne";
  const right = c.x + c.width;
  const bottom = c.y + c.height;
  if (t === null || !(t > 0)) {
    let { x, y, width, height } = c;
    if (left) {
      x = Math.min(Math.max(0, c.x + dx), right - MIN_CROP);
      width = right - x;
    } else width = Math.min(1 - c.x, Math.max(MIN_CROP, c.width + dx));
    if (top) {
      y = Math.min(Math.max(0, c.y + dy), bottom - MIN_CROP);
      height = bottom - y;
    } else height = Math.min(1 - c.y, Math.max(MIN_CROP, c.height + dy));
    return normalizeCrop({ x, y, width, height });
  }
  // The opposite corner stays; the larger of the dragged width and the dragged height × t wins.
  const fx = left ? right : c.x;
  const fy = top ? bottom : c.y;
  const draggedW = left ? c.width - dx : c.width + dx;
  const draggedH = top ? c.height - dy : c.height + dy;
  const roomX = left ? fx : 1 - fx;
  const roomY = top ? fy : 1 - fy;
  let width = Math.max(draggedW, draggedH * t, MIN_CROP, MIN_CROP * t);
  width = Math.min(width, roomX, roomY * t);
  const height = width / t;
  return normalizeCrop({ x: left ? fx - width : fx, y: top ? fy - height : fy, width, height });
}

// The crop's pixel ratio as the dialog labels it.
export function ratioLabel(c: Crop, W: number, H: number): string {
  const r = (c.width * W) / (c.height * H);
  for (const p of PRESETS) {
    if (p.ratio === null) continue;
    if (Math.abs(r - p.ratio) <= p.ratio * 0.005) return p.landscape;
    if (Math.abs(r - 1 / p.ratio) <= (1 / p.ratio) * 0.005) return p.portrait;
  }
  return r >= 1 ? `${r.toFixed(2)}:1` : `1:${(1 / r).toFixed(2)}`;
}

// The geometry that shows crop C of the element with the visible pixels kept in size and place.
export function applyCropGeometry(e: ImageElement, crop: Crop): { x: number; y: number; width: number; height: number; crop?: Crop } {
  const C = normalizeCrop(crop);
  const O = normalizeCrop(e.crop ?? WHOLE);
  const ow = e.originalWidth ?? 0;
  const oh = e.originalHeight ?? 0;
  const sx = e.width / (ow * O.width);
  const sy = e.height / (oh * O.height);
  const keep = isCropped(C) ? { crop: C } : {};
  if (!Number.isFinite(sx) || !Number.isFinite(sy) || sx <= 0 || sy <= 0) return { x: e.x, y: e.y, width: e.width, height: e.height, ...keep };
  return {
    x: e.x + (C.x - O.x) * ow * sx,
    y: e.y + (C.y - O.y) * oh * sy,
    width: C.width * ow * sx,
    height: C.height * oh * sy,
    ...keep,
  };
}
