// Columns: a rounded panel with a title bar, the title and the count of what it holds.
import type { ColumnElement } from "../../board/schema";
import { roundRectPath, type Ctx, type RenderOptions } from "./context";
import { DISPLAY_FONT } from "./fonts";
import { baseDirection, measureIn, truncate } from "../text";

export function drawColumn(ctx: Ctx, e: ColumnElement, o: RenderOptions): void {
  const light = o.theme === "light";
  const z = o.zoom;
  const bar = 2 * e.titleFontSize;
  const line = light ? "#D4D4D4" : "#404040";
  const g = ctx.createLinearGradient(0, e.y, 0, e.y + e.height);
  g.addColorStop(0, light ? "#FAFAFA" : "#1E211B");
  g.addColorStop(1, light ? "#F5F5F5" : "#1A1C17");
  roundRectPath(ctx, e.x, e.y, e.width, e.height, 8);
  ctx.fillStyle = g;
  ctx.fill();
  roundRectPath(ctx, e.x, e.y, e.width, Math.min(bar, e.height), [8, 8, 0, 0]);
  ctx.fillStyle = light ? "#E8E8E8" : "#2A2A2A";
  ctx.fill();
  roundRectPath(ctx, e.x, e.y, e.width, e.height, 8);
  ctx.strokeStyle = line;
  ctx.lineWidth = 2 / z;
  ctx.stroke();
  ctx.beginPath();
  ctx.moveTo(e.x, e.y + bar);
  ctx.lineTo(e.x + e.width, e.y + bar);
  ctx.lineWidth = 1 / z;
  ctx.stroke();
  if (o.editingColumnId === e.id) return;
  ctx.textBaseline = "middle";
  const n = e.children.length;
  const countFont = `12px ${DISPLAY_FONT}`;
  // The title stays inside its bar, centred between the count's room on either side, and ends in
  // "..." when it is wider; the bar clips what is left (a title narrower than the ellipsis).
  const countRoom = n > 0 ? measureIn(ctx, countFont, columnCountText(n)) + COUNT_GAP : 0;
  const titleFont = `${e.titleFontSize}px ${DISPLAY_FONT}`;
  const room = Math.max(0, e.width - 2 * e.padding - 2 * countRoom);
  ctx.save();
  ctx.beginPath();
  ctx.rect(e.x, e.y, e.width, Math.min(bar, e.height));
  ctx.clip();
  ctx.font = titleFont;
  ctx.fillStyle = light ? "#1A1A1A" : "#EDEEEB";
  ctx.textAlign = "center";
  ctx.direction = baseDirection(e.title);
  ctx.fillText(truncate(ctx, e.title, room, titleFont), e.x + e.width / 2, e.y + bar / 2);
  ctx.direction = "ltr";
  if (n > 0) {
    ctx.font = countFont;
    ctx.fillStyle = light ? "#62626c" : "#9a9c95";
    ctx.textAlign = "right";
    ctx.fillText(columnCountText(n), e.x + e.width - e.padding, e.y + bar / 2);
  }
  ctx.restore();
  ctx.textAlign = "left";
}

// Space between the title's room and the item count.
const COUNT_GAP = 8;

export const columnCountText = (n: number) => `${n} ${n === 1 ? "item" : "items"}`;
