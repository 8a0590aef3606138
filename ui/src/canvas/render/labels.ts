// Title labels above images and swatches, the lock badge, and "..." truncation for single lines.
import type { Ctx, RenderOptions } from "./context";
import { roundRectPath } from "./context";
import { BODY_FONT } from "./fonts";
import { truncate } from "../text";

export const TITLE_LABEL = { height: 24, gap: 4, padding: 8, size: 14, radius: 4 } as const;

// One line cut with "..." to the width, in the context's current font (cached by the layout).
export function truncateLine(ctx: Ctx, text: string, width: number): string {
  return truncate(ctx, text, width, ctx.font);
}

export function drawTitleLabel(ctx: Ctx, title: string, x: number, y: number, width: number, o: RenderOptions): void {
  const top = y - TITLE_LABEL.gap - TITLE_LABEL.height;
  roundRectPath(ctx, x, top, width, TITLE_LABEL.height, TITLE_LABEL.radius);
  ctx.fillStyle = o.theme === "light" ? "rgba(255, 255, 255, 0.95)" : "rgba(30, 33, 27, 0.95)";
  ctx.fill();
  ctx.strokeStyle = o.colors.borderMedium;
  ctx.lineWidth = 1 / o.zoom;
  ctx.stroke();
  ctx.font = `${TITLE_LABEL.size}px ${BODY_FONT}`;
  ctx.fillStyle = o.colors.textPrimary;
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillText(truncateLine(ctx, title, width - 2 * TITLE_LABEL.padding), x + width / 2, top + TITLE_LABEL.height / 2);
  ctx.textAlign = "left";
}

// A white padlock on a dark square, 8 / zoom inside the top-right corner, constant on screen.
export function drawLockBadge(ctx: Ctx, x: number, y: number, width: number, zoom: number): void {
  const side = 20 / zoom;
  const pad = 4 / zoom;
  const ix = x + width - 8 / zoom - side;
  const iy = y + 8 / zoom;
  ctx.fillStyle = "rgba(0, 0, 0, 0.6)";
  ctx.fillRect(ix - pad, iy - pad, side + 2 * pad, side + 2 * pad);
  const bodyW = side * 0.6;
  const bodyH = side * 0.5;
  const bx = ix + (side - bodyW) / 2;
  const by = iy + side - bodyH - side * 0.08;
  ctx.fillStyle = "#FFFFFF";
  ctx.strokeStyle = "#FFFFFF";
  ctx.lineWidth = side * 0.08;
  ctx.fillRect(bx, by, bodyW, bodyH);
  ctx.beginPath();
  ctx.arc(ix + side / 2, by, side * 0.2, Math.PI, 0);
  ctx.stroke();
}
