// Connector geometry: the drawn points, the stored box and the distance used for hit testing (the
// anchors and endpoint resolution are the board's, in board/anchors).
import type { Point } from "../../../board/geometry";
import { resolveEndpoint, type ElementIndex } from "../../../board/anchors";
import type { BoardElement, ConnectorElement } from "../../../board/schema";

export const CONNECTOR_DEFAULTS = { lineThickness: 2, dashStyle: "solid", arrowDirection: "end", lineType: "straight", labelFontSize: 14 } as const;
export const DASH_PATTERNS: Record<string, number[]> = { solid: [], dashed: [8, 4], dotted: [2, 4] };
export const SNAP_DISTANCE = 20;
export const HANDLE_HIT_RADIUS = 8;
export const FACE_ANCHOR_MARGIN = 40;

export const arrowHead = (thickness: number) => ({ length: Math.max(12, 2 * thickness), halfWidth: Math.max(5, 0.75 * thickness) });

export interface ConnectorPoints {
  start: Point;
  end: Point;
  control: Point | null;
}

export function connectorPoints(c: ConnectorElement, elements: readonly BoardElement[], byId?: ElementIndex): ConnectorPoints | null {
  const start = resolveEndpoint(c.startEndpoint, elements, byId);
  const end = resolveEndpoint(c.endEndpoint, elements, byId);
  if (!start || !end) return null;
  const control = c.lineType === "quadratic" && c.controlPoint ? c.controlPoint : null;
  return { start, end, control };
}

// The box controllers store in the connector's x, y, width, height.
export function connectorBox(c: ConnectorElement, elements: readonly BoardElement[], byId?: ElementIndex) {
  const pts = [resolveEndpoint(c.startEndpoint, elements, byId), resolveEndpoint(c.endEndpoint, elements, byId), c.controlPoint ?? null].filter(
    (p): p is Point => p !== null,
  );
  if (pts.length === 0) return { x: 0, y: 0, width: 1, height: 1 };
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const x = Math.min(...xs) - 4;
  const y = Math.min(...ys) - 4;
  return { x, y, width: Math.max(1, Math.max(...xs) + 4 - x), height: Math.max(1, Math.max(...ys) + 4 - y) };
}

export function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  if (len2 === 0) return Math.hypot(p.x - a.x, p.y - a.y);
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function quadPoint(s: Point, c: Point, e: Point, t: number): Point {
  const u = 1 - t;
  return { x: u * u * s.x + 2 * u * t * c.x + t * t * e.x, y: u * u * s.y + 2 * u * t * c.y + t * t * e.y };
}

export function connectorDistance(p: Point, c: ConnectorElement, elements: readonly BoardElement[], byId?: ElementIndex): number {
  const pts = connectorPoints(c, elements, byId);
  if (!pts) return Infinity;
  if (!pts.control) return segmentDistance(p, pts.start, pts.end);
  let best = Infinity;
  let prev = pts.start;
  for (let i = 1; i <= 20; i++) {
    const q = quadPoint(pts.start, pts.control, pts.end, i / 20);
    best = Math.min(best, segmentDistance(p, prev, q));
    prev = q;
  }
  return best;
}

// Where the label sits: the midpoint, or the curve's middle.
export function labelCentre(pts: ConnectorPoints): Point {
  if (!pts.control) return { x: (pts.start.x + pts.end.x) / 2, y: (pts.start.y + pts.end.y) / 2 };
  return quadPoint(pts.start, pts.control, pts.end, 0.5);
}
