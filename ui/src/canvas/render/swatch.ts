// Colour swatches: the colour, its outline and inner line, and the colour's text at the bottom.
import type { SwatchElement } from "../../board/schema";
import { swatchLabelColor } from "./colors";
import type { Ctx, RenderOptions } from "./context";
import { MONO_FONT } from "./fonts";
import { drawTitleLabel } from "./labels";

export function drawSwatch(ctx: Ctx, e: SwatchElement, o: RenderOptions): void {
  const z = o.zoom;
  if (e.title) drawTitleLabel(ctx, e.title, e.x, e.y, e.width, o);
  ctx.fillStyle = e.color;
  ctx.fillRect(e.x, e.y, e.width, e.height);
  ctx.strokeStyle = "#404040";
  ctx.lineWidth = 2 / z;
  ctx.strokeRect(e.x, e.y, e.width, e.height);
  ctx.strokeStyle = "rgba(0, 0, 0, 0.2)";
  ctx.lineWidth = 1 / z;
  ctx.strokeRect(e.x + 2, e.y + 2, e.width - 4, e.height - 4);
  ctx.font = `${12 / z}px ${MONO_FONT}`;
  const label = e.color.toUpperCase();
  // The colour's text keeps its screen size, so at a low zoom it would spill past the swatch onto
  // its neighbours: it is drawn only while it fits inside with a margin.
  if (ctx.measureText(label).width > e.width - 8 / z || 12 / z + 12 / z > e.height) return;
  ctx.fillStyle = swatchLabelColor(e.color);
  ctx.textAlign = "center";
  ctx.textBaseline = "bottom";
  ctx.fillText(label, e.x + e.width / 2, e.y + e.height - 8 / z);
  ctx.textAlign = "left";
}
