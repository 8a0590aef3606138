// The size a newly added image gets from the "Initial image size" preference. The limit is on
// area, so a long thin image takes about the space of a square one; an image is never enlarged.
import { BOARD_LIMITS } from "../../board/limits";
import type { InitialImageSize } from "../stores/settingsStore";

export const IMAGE_SIZE_FACTORS: Record<Exclude<InitialImageSize, "fit">, number> = { small: 2, medium: 4, large: 8 };
export const IMAGE_SIZE_LABELS: Record<InitialImageSize, string> = {
  small: "Small",
  medium: "Medium",
  large: "Large",
  fit: "Fit to screen",
};
// The side of the square whose area a preset allows (400, 800, 1,600).
export const areaSide = (preset: Exclude<InitialImageSize, "fit">) => 200 * IMAGE_SIZE_FACTORS[preset];

export interface ViewForSize {
  canvasWidth: number;
  canvasHeight: number;
  zoom: number;
}

const EPS = 0.000000001;
const positive = (v: number) => typeof v === "number" && Number.isFinite(v) && v > 0;

function rule(w: number, h: number, preset: InitialImageSize, view?: ViewForSize | null): { width: number; height: number } {
  if (!positive(w) || !positive(h)) return { width: w, height: h };
  const limit = preset === "fit" ? Infinity : areaSide(preset) ** 2;
  const areaScale = preset === "fit" ? 1 : Math.min(1, Math.sqrt(limit / (w * h)));
  let viewScale = 1;
  if (view && positive(view.canvasWidth) && positive(view.canvasHeight) && positive(view.zoom)) {
    const visibleW = view.canvasWidth / view.zoom;
    const visibleH = view.canvasHeight / view.zoom;
    viewScale = Math.min(1, (visibleW * 0.8) / w, (visibleH * 0.8) / h);
  }
  const s = Math.min(areaScale, viewScale);
  if (s >= 1) return { width: w, height: h };
  if (viewScale < areaScale) return { width: Math.max(1, Math.round(w * s)), height: Math.max(1, Math.round(h * s)) };
  let width = Math.floor(w * s + EPS);
  let height = Math.floor(h * s + EPS);
  // A side that would vanish keeps one pixel and the other takes the whole allowed area.
  if (width < 1) {
    width = 1;
    height = Math.max(1, Math.floor(w * h * s * s + EPS));
  } else if (height < 1) {
    height = 1;
    width = Math.max(1, Math.floor(w * h * s * s + EPS));
  }
  return { width, height };
}

// The rule, then the board's own size limit: a side above it scales both sides down (no side
// below 1), so the new element is one a save accepts.
export function initialImageSize(
  naturalWidth: number,
  naturalHeight: number,
  preset: InitialImageSize,
  view?: ViewForSize | null,
): { width: number; height: number } {
  const r = rule(naturalWidth, naturalHeight, preset, view);
  if (!positive(r.width) || !positive(r.height)) return r;
  const max = BOARD_LIMITS.maxSize;
  const over = Math.max(r.width, r.height) / max;
  if (over <= 1) return r;
  return { width: Math.max(1, Math.min(max, Math.round(r.width / over))), height: Math.max(1, Math.min(max, Math.round(r.height / over))) };
}
