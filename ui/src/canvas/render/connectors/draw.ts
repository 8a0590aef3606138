// Drawing a connector: its line or curve, arrow heads, and a label that keeps its screen size.
import type { ConnectorElement } from "../../../board/schema";
import { roundRectPath, type Ctx, type RenderOptions } from "../context";
import { BODY_FONT } from "../fonts";
import type { Point } from "../../../board/geometry";
import { arrowHead, connectorPoints, CONNECTOR_DEFAULTS, DASH_PATTERNS, labelCentre } from "./geometry";

function head(ctx: Ctx, tip: Point, from: Point, length: number, half: number): void {
  const dx = tip.x - from.x;
  const dy = tip.y - from.y;
  const len = Math.hypot(dx, dy);
  if (len === 0) return;
  const ux = dx / len;
  const uy = dy / len;
  const bx = tip.x - ux * length;
  const by = tip.y - uy * length;
  ctx.beginPath();
  ctx.moveTo(tip.x, tip.y);
  ctx.lineTo(bx - uy * half, by + ux * half);
  ctx.lineTo(bx + uy * half, by - ux * half);
  ctx.closePath();
  ctx.fill();
}

export function drawConnector(ctx: Ctx, c: ConnectorElement, o: RenderOptions): void {
  const pts = connectorPoints(c, o.elements, o.byId);
  if (!pts) return;
  const z = o.zoom;
  const colour = c.lineColor ?? o.colors.textPrimary;
  const thickness = c.lineThickness ?? CONNECTOR_DEFAULTS.lineThickness;
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = thickness / z;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.setLineDash((DASH_PATTERNS[c.dashStyle ?? "solid"] ?? []).map((v) => v / z));
  ctx.beginPath();
  ctx.moveTo(pts.start.x, pts.start.y);
  if (pts.control) ctx.quadraticCurveTo(pts.control.x, pts.control.y, pts.end.x, pts.end.y);
  else ctx.lineTo(pts.end.x, pts.end.y);
  ctx.stroke();
  ctx.setLineDash([]);
  const dir = c.arrowDirection ?? CONNECTOR_DEFAULTS.arrowDirection;
  const { length, halfWidth } = arrowHead(thickness);
  if (dir === "end" || dir === "both") head(ctx, pts.end, pts.control ?? pts.start, length / z, halfWidth / z);
  if (dir === "start" || dir === "both") head(ctx, pts.start, pts.control ?? pts.end, length / z, halfWidth / z);
  if (c.label) {
    const at = labelCentre(pts);
    const size = (c.labelFontSize ?? CONNECTOR_DEFAULTS.labelFontSize) / z;
    ctx.font = `${size}px ${BODY_FONT}`;
    const w = ctx.measureText(c.label).width;
    const px = 6 / z;
    const py = 3 / z;
    roundRectPath(ctx, at.x - w / 2 - px, at.y - size / 2 - py, w + 2 * px, size + 2 * py, 4 / z);
    ctx.fillStyle = o.theme === "light" ? "rgba(255, 255, 255, 0.9)" : "rgba(30, 33, 27, 0.9)";
    ctx.fill();
    ctx.fillStyle = o.colors.textPrimary;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(c.label, at.x, at.y);
    ctx.textAlign = "left";
  }
}
