// Image elements: rotated and mirrored about the centre, the bitmap (or its crop) in the
// rectangle, a dark rectangle until it loads, and the empty-image placeholder.
import type { ImageElement } from "../../board/schema";
import { drawable, isReady, naturalHeight, naturalWidth, type Ctx, type RenderOptions } from "./context";
import { drawTitleLabel } from "./labels";
import type { Framed } from "../images/FramedPictures";

export function drawImagePlaceholder(ctx: Ctx, e: { x: number; y: number; width: number; height: number }, o: RenderOptions): void {
  const light = o.theme === "light";
  const z = o.zoom;
  ctx.fillStyle = light ? "rgba(0, 0, 0, 0.03)" : "rgba(255, 255, 255, 0.04)";
  ctx.fillRect(e.x, e.y, e.width, e.height);
  ctx.setLineDash([6 / z, 4 / z]);
  ctx.lineWidth = 1.5 / z;
  ctx.strokeStyle = light ? "#B4B4B4" : "#5A5A5A";
  ctx.strokeRect(e.x, e.y, e.width, e.height);
  ctx.setLineDash([]);
  const size = Math.min(48, 0.3 * Math.min(e.width, e.height));
  const gx = e.x + (e.width - size) / 2;
  const gy = e.y + (e.height - size) / 2;
  const glyph = light ? "#9A9A9A" : "#6E6E6E";
  ctx.strokeStyle = glyph;
  ctx.fillStyle = glyph;
  ctx.lineWidth = 1.5 / z;
  ctx.strokeRect(gx + 0.04 * size, gy + 0.12 * size, 0.92 * size, 0.76 * size);
  ctx.beginPath();
  ctx.arc(gx + 0.28 * size, gy + 0.34 * size, 0.08 * size, 0, Math.PI * 2);
  ctx.fill();
  ctx.beginPath();
  const hill: [number, number][] = [
    [0.12, 0.78],
    [0.4, 0.46],
    [0.56, 0.62],
    [0.66, 0.54],
    [0.88, 0.78],
  ];
  hill.forEach(([hx, hy], i) => (i === 0 ? ctx.moveTo(gx + hx * size, gy + hy * size) : ctx.lineTo(gx + hx * size, gy + hy * size)));
  ctx.stroke();
}

export function drawImage(ctx: Ctx, e: ImageElement, o: RenderOptions): void {
  const cx = e.x + e.width / 2;
  const cy = e.y + e.height / 2;
  const sx = e.mirroredX ? -1 : 1;
  const sy = e.mirroredY ? -1 : 1;
  // The label stays upright and unmirrored: drawn before rotation and mirroring apply.
  if (e.title) drawTitleLabel(ctx, e.title, e.x, e.y, e.width, o);
  if (e.rotation || sx < 0 || sy < 0) {
    ctx.translate(cx, cy);
    if (e.rotation) ctx.rotate((e.rotation * Math.PI) / 180);
    ctx.scale(sx, sy);
    ctx.translate(-cx, -cy);
  }
  if (e.isPlaceholder) {
    drawImagePlaceholder(ctx, e, o);
    return;
  }
  setImageOutline(ctx, o);
  drawImageContent(ctx, e, o);
}

const IMAGE_OUTLINE = "#404040";

export function setImageOutline(ctx: Ctx, o: RenderOptions): void {
  ctx.strokeStyle = IMAGE_OUTLINE;
  ctx.lineWidth = 1 / o.zoom;
}

// The copy with its outline drawn in that a plain picture is drawn from, when one is ready.
export function framedCopy(e: ImageElement, o: RenderOptions): Framed | undefined {
  if (e.crop || !o.framed) return undefined;
  const img = o.images.get(e.src);
  if (!isReady(img) || "naturalWidth" in img) return undefined;
  // The outline is one device pixel per ratio, as the stroke of `drawImageContent` draws it.
  const s = o.zoom * o.ratio;
  return o.framed.get(drawable(img), e.width * s, e.height * s, o.ratio, IMAGE_OUTLINE);
}

// Draws a framed copy pixel for pixel at whole device pixels, as the kept element bitmaps are
// drawn: the context must carry no transform. A bitmap drawn unscaled at whole pixels is a plain
// copy for the engine, several times cheaper than one resampled through the view's transform.
export function drawFramed(ctx: Ctx, e: ImageElement, f: Framed, o: RenderOptions, origin: { x: number; y: number }): void {
  const s = o.zoom * o.ratio;
  ctx.drawImage(f.bitmap, Math.round(e.x * s + origin.x) - f.pad, Math.round(e.y * s + origin.y) - f.pad);
}

// The bitmap (or its crop) in the rectangle, or the dark rectangle until it loads, then the
// outline in the stroke style `setImageOutline` set.
export function drawImageContent(ctx: Ctx, e: ImageElement, o: RenderOptions): void {
  const img = o.images.get(e.src);
  if (isReady(img)) {
    const crop = e.crop;
    const fraction = crop && crop.width > 0 ? crop.width : 1;
    const needed = (e.width * o.zoom * o.ratio) / fraction;
    const chosen = o.chooseBitmap && "naturalWidth" in img ? o.chooseBitmap(e.src, img, needed) : img;
    const bitmap = drawable(chosen);
    if (crop) {
      const bw = chosen === img ? naturalWidth(img) : (chosen as { width: number }).width;
      const bh = chosen === img ? naturalHeight(img) : (chosen as { height: number }).height;
      ctx.drawImage(bitmap, crop.x * bw, crop.y * bh, crop.width * bw, crop.height * bh, e.x, e.y, e.width, e.height);
    } else ctx.drawImage(bitmap, e.x, e.y, e.width, e.height);
  } else {
    ctx.fillStyle = "#2D2D2D";
    ctx.fillRect(e.x, e.y, e.width, e.height);
  }
  ctx.strokeRect(e.x, e.y, e.width, e.height);
}
