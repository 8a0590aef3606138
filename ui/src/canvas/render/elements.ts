// One element: the common frame (opacity, lock badge, selection outline) around its kind's
// renderer.
import type { BoardElement } from "../../board/schema";
import type { Ctx, RenderOptions } from "./context";
import { drawLockBadge } from "./labels";
import { rendererOf } from "./kindRenderers";
import { kindOfType } from "../../board/kinds";
import { spriteKind } from "../elementSprites";

export function opacityOf(e: BoardElement): number {
  const v = e.opacity;
  if (typeof v !== "number" || !Number.isFinite(v)) return 1;
  return Math.min(1, Math.max(0, v));
}

export function drawKind(ctx: Ctx, e: BoardElement, o: RenderOptions): void {
  rendererOf(e.type)?.draw(ctx, e, o);
}

// The kind from its kept bitmap where there is one, else drawn; turned by its rotation unless its
// renderer turns it (a rotated element never has a kept bitmap).
function drawKindOnce(ctx: Ctx, e: BoardElement, o: RenderOptions, opacity: number): void {
  if (e.rotation && !rendererOf(e.type)?.turnsItself) return withRotation(ctx, e, () => drawKind(ctx, e, o));
  const sprites = o.sprites;
  if (sprites && o.origin && opacity === 1 && spriteKind(e) && sprites.draw(ctx, e, o, o.origin, drawKind)) return;
  drawKind(ctx, e, o);
}

// In the element's rotated frame.
export function withRotation(ctx: Ctx, e: BoardElement, draw: () => void): void {
  if (!e.rotation) return draw();
  const cx = e.x + e.width / 2;
  const cy = e.y + e.height / 2;
  ctx.save();
  ctx.translate(cx, cy);
  ctx.rotate((e.rotation * Math.PI) / 180);
  ctx.translate(-cx, -cy);
  draw();
  ctx.restore();
}

export function drawElement(ctx: Ctx, e: BoardElement, o: RenderOptions): void {
  ctx.save();
  const opacity = opacityOf(e);
  const outlined = o.selected && kindOfType(e.type)?.shape !== "path";
  const plain = !e.locked && !outlined;
  // Read back only when needed: each read is a call into the browser.
  const alpha = opacity !== 1 || !plain ? ctx.globalAlpha : 1;
  if (opacity !== 1) ctx.globalAlpha = alpha * opacity;
  try {
    // Without a badge or an outline after it, the kind's state changes end with the outer restore.
    if (plain) return drawKindOnce(ctx, e, o, opacity);
    ctx.save();
    drawKindOnce(ctx, e, o, opacity);
    ctx.restore();
    ctx.globalAlpha = alpha;
    if (e.locked) drawLockBadge(ctx, e.x, e.y, e.width, o.zoom);
    if (outlined) {
      withRotation(ctx, e, () => {
        ctx.strokeStyle = o.colors.selection;
        ctx.lineWidth = 1 / o.zoom;
        ctx.setLineDash([]);
        ctx.strokeRect(e.x - 2, e.y - 2, e.width + 4, e.height + 4);
      });
    }
  } finally {
    ctx.restore();
  }
}
