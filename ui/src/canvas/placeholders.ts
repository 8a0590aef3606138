// Upload placeholders: a dashed box with a spinner that turns once a second while frames come.
import type { CanvasThemeColors } from "./render/theme";

export function drawUploadPlaceholder(
  ctx: CanvasRenderingContext2D,
  r: { x: number; y: number; width: number; height: number },
  zoom: number,
  light: boolean,
  colors: CanvasThemeColors,
  nowMs: number,
): void {
  ctx.save();
  ctx.fillStyle = light ? "#E5E5E5" : "#2D2D2D";
  ctx.fillRect(r.x, r.y, r.width, r.height);
  ctx.strokeStyle = colors.selection;
  ctx.setLineDash([8 / zoom, 8 / zoom]);
  ctx.lineWidth = 2 / zoom;
  ctx.strokeRect(r.x, r.y, r.width, r.height);
  ctx.setLineDash([]);
  const radius = Math.min(32, Math.min(r.width, r.height) / 4) / zoom;
  const start = ((nowMs % 1000) / 1000) * Math.PI * 2;
  ctx.lineWidth = 3 / zoom;
  ctx.lineCap = "round";
  ctx.beginPath();
  ctx.arc(r.x + r.width / 2, r.y + r.height / 2, radius, start, start + Math.PI * 1.5);
  ctx.stroke();
  ctx.restore();
}
