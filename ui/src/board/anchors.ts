// Where connectors attach: the anchors each element offers, an endpoint's world position, and
// snapping a point to the nearest anchor.
import { anchorPoint, type Point } from "./geometry";
import { NAMED_ANCHORS, type BoardElement, type ConnectorEndpoint } from "./schema";
import { isPathKind, kindOf } from "./kinds";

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
