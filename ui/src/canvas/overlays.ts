// The interaction overlays, fed by the hosts' controllers: the marquee, selection handles and the
// rotation handle. Sizes divided by zoom stay constant on screen.
import type { BoardElement } from "../editing/schema";
import { withRotation } from "./render/elements";
import type { CanvasThemeColors } from "./render/theme";

export interface OverlayState {
  marquee?: { x: number; y: number; width: number; height: number } | null;
  coarsePointer?: boolean;
}

export function drawMarquee(ctx: CanvasRenderingContext2D, m: { x: number; y: number; width: number; height: number }, zoom: number, colors: CanvasThemeColors): void {
  ctx.save();
  ctx.fillStyle = colors.selectionBackground;
  ctx.fillRect(m.x, m.y, m.width, m.height);
  ctx.strokeStyle = colors.selection;
  ctx.lineWidth = 2 / zoom;
  ctx.setLineDash([5 / zoom, 3 / zoom]);
  ctx.strokeRect(m.x, m.y, m.width, m.height);
  ctx.restore();
}

export function drawSelectionHandles(ctx: CanvasRenderingContext2D, e: BoardElement, zoom: number, colors: CanvasThemeColors, coarse: boolean): void {
  if (e.type === "connector") return;
  const side = (coarse ? 20 : 8) / zoom;
  const x0 = e.x - 2;
  const y0 = e.y - 2;
  const x1 = e.x + e.width + 2;
  const y1 = e.y + e.height + 2;
  const xm = (x0 + x1) / 2;
  const ym = (y0 + y1) / 2;
  withRotation(ctx, e, () => {
    ctx.fillStyle = "#FFFFFF";
    ctx.strokeStyle = colors.selection;
    ctx.lineWidth = 1 / zoom;
    for (const [hx, hy] of [[x0, y0], [xm, y0], [x1, y0], [x1, ym], [x1, y1], [xm, y1], [x0, y1], [x0, ym]]) {
      ctx.fillRect(hx - side / 2, hy - side / 2, side, side);
      ctx.strokeRect(hx - side / 2, hy - side / 2, side, side);
    }
  });
}

export function drawRotationHandle(ctx: CanvasRenderingContext2D, e: BoardElement, zoom: number, colors: CanvasThemeColors, coarse: boolean): void {
  withRotation(ctx, e, () => {
    const cx = e.x + e.width / 2;
    const top = e.y;
    const stem = 30 / zoom;
    ctx.strokeStyle = colors.selection;
    ctx.lineWidth = 1 / zoom;
    ctx.beginPath();
    ctx.moveTo(cx, top);
    ctx.lineTo(cx, top - stem);
    ctx.stroke();
    const r = (coarse ? 20 : 10) / zoom / 2;
    ctx.beginPath();
    ctx.arc(cx, top - stem - r, r, 0, Math.PI * 2);
    ctx.fillStyle = colors.rotationHandle;
    ctx.fill();
    ctx.strokeStyle = "#FFFFFF";
    ctx.lineWidth = 2 / zoom;
    ctx.stroke();
  });
}

// Drawn only when the host passed interaction hooks (an editable canvas).
export function drawOverlays(
  ctx: CanvasRenderingContext2D,
  state: OverlayState,
  elements: readonly BoardElement[],
  selected: ReadonlySet<string>,
  zoom: number,
  colors: CanvasThemeColors,
): void {
  if (state.marquee) drawMarquee(ctx, state.marquee, zoom, colors);
  const coarse = !!state.coarsePointer;
  const picked = elements.filter((e) => selected.has(e.id));
  for (const e of picked) drawSelectionHandles(ctx, e, zoom, colors, coarse);
  if (picked.length === 1 && picked[0].type === "image") drawRotationHandle(ctx, picked[0], zoom, colors, coarse);
}
