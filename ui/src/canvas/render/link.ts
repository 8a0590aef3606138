// Links to a board or a web address: a card with a preview circle or glyph, the label and, for a
// web link, its host and the start of its path.
import type { LinkElement } from "../../board/schema";
import { drawable, isReady, roundRectPath, type Ctx, type LoadedImage, type RenderOptions } from "./context";
import { BODY_FONT, weightedFont } from "./fonts";
import { truncateLine } from "./labels";

const PAD = 12;
const PREVIEW = 48;
const ICON = 24;
const LABEL = 16;
const URL_SIZE = 13;

// Preview images of data: and asset:// sources, loaded once per source.
const previews = new Map<string, HTMLImageElement>();
let onPreviewLoad: (() => void) | null = null;
export function setPreviewLoadListener(cb: (() => void) | null): void {
  onPreviewLoad = cb;
}
function previewImage(src: string): LoadedImage | undefined {
  let img = previews.get(src);
  if (!img && typeof Image !== "undefined") {
    if (previews.size >= 200) previews.delete(previews.keys().next().value as string);
    img = new Image();
    img.onload = () => onPreviewLoad?.();
    img.src = src;
    previews.set(src, img);
  }
  return img;
}

export function linkUrlText(url: string): string {
  try {
    const u = new URL(url);
    return u.pathname.length > 1 ? u.host + u.pathname.slice(0, 20) : u.host;
  } catch {
    return url.slice(0, 30);
  }
}

function boardGlyph(ctx: Ctx, cx: number, cy: number, s: number): void {
  ctx.lineWidth = 0.1 * s;
  roundRectPath(ctx, cx - 0.3 * s, cy - 0.35 * s + 0.1 * s, 0.6 * s, 0.7 * s, 0.08 * s);
  ctx.stroke();
  roundRectPath(ctx, cx - 0.15 * s, cy - 0.35 * s + 0.1 * s - 0.075 * s, 0.3 * s, 0.15 * s, 0.04 * s);
  ctx.stroke();
}
function chainGlyph(ctx: Ctx, cx: number, cy: number, s: number): void {
  ctx.lineWidth = 0.12 * s;
  for (const dx of [-0.14, 0.14]) {
    roundRectPath(ctx, cx + dx * s - 0.13 * s, cy - 0.32 * s + (dx < 0 ? -0.06 : 0.06) * s, 0.26 * s, 0.52 * s, 0.13 * s);
    ctx.stroke();
  }
}

export function drawLink(ctx: Ctx, e: LinkElement, o: RenderOptions): void {
  const light = o.theme === "light";
  const z = o.zoom;
  roundRectPath(ctx, e.x, e.y, e.width, e.height, 8);
  ctx.fillStyle = light ? "#FFFFFF" : "#1E211B";
  ctx.fill();
  ctx.strokeStyle = e.linkType === "board" ? "#8B5CF6" : "#3B82F6";
  ctx.lineWidth = 2 / z;
  ctx.stroke();

  const src = e.previewImageSrc ?? "";
  const hasPreview = src.length > 0;
  const d = hasPreview ? PREVIEW : ICON;
  const r = d / 2;
  const cx = e.x + PAD + r;
  const cy = e.y + PAD + r;
  ctx.strokeStyle = o.colors.textPrimary;
  const glyph = () => (e.linkType === "board" ? boardGlyph(ctx, cx, cy, ICON) : chainGlyph(ctx, cx, cy, ICON));
  if (src.startsWith("data:") || src.startsWith("asset://")) {
    const img = previewImage(src);
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    if (isReady(img)) {
      ctx.save();
      ctx.clip();
      ctx.drawImage(drawable(img), cx - r, cy - r, d, d);
      ctx.restore();
    } else {
      ctx.fillStyle = light ? "#E5E5E5" : "#2A2A2A";
      ctx.fill();
    }
  } else if (src.startsWith("icon:")) {
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fillStyle = light ? "#F5F5F5" : "#2A2A2A";
    ctx.fill();
    glyph();
  } else {
    glyph();
  }

  const textX = e.x + PAD + d + 6;
  const room = e.x + e.width - PAD - textX;
  const labelTop = e.y + PAD + (hasPreview ? (PREVIEW - LABEL) / 2 - 6 : 0);
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  ctx.font = weightedFont(LABEL, 600);
  ctx.fillStyle = o.colors.textPrimary;
  ctx.fillText(truncateLine(ctx, e.label, room), textX, labelTop);
  if (e.linkType === "url" && e.url) {
    const top = labelTop + LABEL + 6;
    if (top + 4 < e.y + e.height - PAD) {
      ctx.font = `${URL_SIZE}px ${BODY_FONT}`;
      ctx.fillStyle = o.colors.textSecondary;
      ctx.fillText(truncateLine(ctx, linkUrlText(e.url), room), textX, top);
    }
  }
}
