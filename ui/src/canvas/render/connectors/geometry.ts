// Connector geometry: anchors, endpoint resolution, snapping, the stored box and the distance used
// for hit testing.
import { anchorPoint } from "../../../board/geometry";
import { NAMED_ANCHORS, type BoardElement, type ConnectorElement, type ConnectorEndpoint } from "../../../board/schema";
import { isPathKind, kindOf } from "../../../board/kinds";

export { anchorPoint };

export interface Point {
  x: number;
  y: number;
}

export const CONNECTOR_DEFAULTS = { lineThickness: 2, dashStyle: "solid", arrowDirection: "end", lineType: "straight", labelFontSize: 14 } as const;
export const DASH_PATTERNS: Record<string, number[]> = { solid: [], dashed: [8, 4], dotted: [2, 4] };
export const SNAP_DISTANCE = 20;
export const HANDLE_HIT_RADIUS = 8;
export const FACE_ANCHOR_MARGIN = 40;

export const arrowHead = (thickness: number) => ({ length: Math.max(12, 2 * thickness), halfWidth: Math.max(5, 0.75 * thickness) });

const SIDES = ["top", "right", "bottom", "left"] as const;
export const SIDE_ANCHORS: readonly string[] = SIDES.flatMap((s) =>
  Array.from({ length: 15 }, (_, i) => i + 1)
    .filter((k) => k % 4 !== 0)
    .map((k) => `${s}-${k}`),
);
export const FACE_ANCHORS: readonly string[] = Array.from({ length: 225 }, (_, n) => `face-${Math.floor(n / 15) + 1}-${(n % 15) + 1}`);

// What an element offers to snap to; connectors offer nothing.
export function anchorsOf(el: BoardElement): readonly string[] {
  const offered = kindOf(el)?.anchors ?? "named";
  if (offered === "none") return [];
  if (offered === "fine") return [...NAMED_ANCHORS, ...SIDE_ANCHORS, ...FACE_ANCHORS];
  return NAMED_ANCHORS;
}
// The anchors drawn as dots.
export function edgeAnchorsOf(el: BoardElement): readonly string[] {
  const offered = kindOf(el)?.anchors ?? "named";
  if (offered === "none") return [];
  return offered === "fine" ? [...NAMED_ANCHORS, ...SIDE_ANCHORS] : NAMED_ANCHORS;
}

// Only looked up by id: a derived list's index layers its changed records over another's.
export type ElementIndex = { get(id: string): BoardElement | undefined };

export function resolveEndpoint(end: ConnectorEndpoint, elements: readonly BoardElement[], byId?: ElementIndex): Point | null {
  if (end.kind === "free") return { x: end.x, y: end.y };
  const el = byId ? byId.get(end.elementId) : elements.find((e) => e.id === end.elementId);
  return el ? anchorPoint(el, end.anchor) : null;
}

export function nearestAnchor(el: BoardElement, p: Point, limit: number): string | null {
  let best: string | null = null;
  let bestD = limit;
  for (const a of anchorsOf(el)) {
    const q = anchorPoint(el, a);
    const d = Math.hypot(q.x - p.x, q.y - p.y);
    if (d < bestD) {
      bestD = d;
      best = a;
    }
  }
  return best;
}

export function snapToAnchor(p: Point, elements: readonly BoardElement[], limit: number): { element: BoardElement; anchor: string } | null {
  let best: { element: BoardElement; anchor: string } | null = null;
  let bestD = Infinity;
  for (const el of elements) {
    if (isPathKind(el)) continue;
    const a = nearestAnchor(el, p, limit);
    if (!a) continue;
    const q = anchorPoint(el, a);
    const d = Math.hypot(q.x - p.x, q.y - p.y);
    if (d < bestD) {
      bestD = d;
      best = { element: el, anchor: a };
    }
  }
  return best;
}

export function endpointFromSnap(p: Point, snap: { element: BoardElement; anchor: string } | null): ConnectorEndpoint {
  return snap ? { kind: "attached", elementId: snap.element.id, anchor: snap.anchor } : { kind: "free", x: p.x, y: p.y };
}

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
