// The element under a world point: topmost first, a connector within 5 / zoom of its path winning
// over the element it is drawn above.
import type { BoardElement } from "../board/schema";
import { insideElement } from "../board/geometry";
import { connectorDistance } from "./render/connectors/geometry";

// Topmost first: zIndex descending, the later one in the list first among equals.
export function hitOrder(elements: readonly BoardElement[]): BoardElement[] {
  return elements
    .map((e, i) => [e, i] as const)
    .sort((a, b) => b[0].zIndex - a[0].zIndex || b[1] - a[1])
    .map(([e]) => e);
}

export function elementAt(
  x: number,
  y: number,
  zoom: number,
  order: readonly BoardElement[],
  elements: readonly BoardElement[],
  byId?: ReadonlyMap<string, BoardElement>,
): BoardElement | null {
  if (order.length === 0) return null;
  const t = 5 / zoom;
  let best: BoardElement | null = null;
  let bestD = Infinity;
  for (const e of order) {
    if (e.type === "connector") {
      const d = connectorDistance({ x, y }, e, elements, byId);
      if (d <= t && (best === null || d < bestD - 0.001)) {
        best = e;
        bestD = d;
      }
      continue;
    }
    if (insideElement(x, y, e)) return best ?? e;
  }
  return best;
}
